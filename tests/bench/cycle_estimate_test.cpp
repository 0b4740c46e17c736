// The cycle estimator on its timings and on a small QEMU block log.
#include "tools/bench/cycle_estimate.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

struct timing_row {
  const char* mnemonic;
  const char* operands;
  uint32_t cost;
  uint32_t taken_extra;
  cycles::kind k;
};

void expect_timings(cycles::cpu_kind c, const std::vector<timing_row>& rows) {
  for (const timing_row& r : rows) {
    const cycles::insn i = cycles::classify(c, r.mnemonic, r.operands);
    EXPECT_EQ(i.cost, r.cost) << r.mnemonic << " " << r.operands;
    EXPECT_EQ(i.taken_extra, r.taken_extra) << r.mnemonic << " " << r.operands;
    EXPECT_EQ(i.k, r.k) << r.mnemonic << " " << r.operands;
  }
}

TEST(CycleEstimate, WeighsEachInstructionByItsCortexM4Timing) {
  expect_timings(cycles::cpu_kind::m4,
                 {
                     {"vdiv.f32", "s0, s0, s1", 14, 0, cycles::k_fdiv},
                     {"vmlsgt.f32", "s0, s1, s2", 3, 0, cycles::k_fmac},  // conditional, inside an IT block
                     {"vcmpe.f32", "s14, #0", 1, 0, cycles::k_float},
                     {"vmrs", "apsr_nzcv, fpscr", 1, 0, cycles::k_float},
                     {"vldr", "s15, [pc, #0x24]", 2, 0, cycles::k_memory},
                     {"vstr", "d8, [sp, #8]", 3, 0, cycles::k_memory},
                     {"vmov", "r0, s15", 2, 0, cycles::k_float},
                     {"vmov.f32", "s0, #1.000000e+00", 1, 0, cycles::k_float},
                     {"vpush", "{d8, d9}", 5, 0, cycles::k_memory},
                     {"ldr.w", "r3, [r2, #0x88]", 2, 0, cycles::k_memory},
                     {"ldr", "r2, [pc, #0x2c]", 3, 0, cycles::k_memory},
                     {"strhs", "r1, [r0]", 2, 0, cycles::k_memory},
                     {"ldrd", "r0, r1, [r2]", 3, 0, cycles::k_memory},
                     {"push", "{r4, r5, r6, lr}", 5, 0, cycles::k_memory},
                     {"pop", "{r4, r5, r6, pc}", 5, 2, cycles::k_memory},
                     {"ldr", "pc, [sp], #4", 2, 3, cycles::k_memory},
                     {"tbb", "[pc, r0]", 6, 0, cycles::k_branch},
                     {"bls", "#0x10", 1, 2, cycles::k_branch},
                     {"bl", "#0x200", 1, 2, cycles::k_branch},
                     {"cbnz", "r0, #0x20", 1, 2, cycles::k_branch},
                     {"udiv", "r0, r0, r1", 12, 0, cycles::k_integer},
                     {"mla", "r0, r1, r2, r3", 1, 0, cycles::k_integer},
                     {"cpsid", "i", 2, 0, cycles::k_integer},
                     {"movs", "r0, #1", 1, 0, cycles::k_integer},
                     {"mov", "pc, lr", 1, 2, cycles::k_branch},
                     {"cmp", "pc, r0", 1, 0, cycles::k_integer},
                     {"dmb", "sy", 3, 0, cycles::k_integer},
                     {"isb", "sy", 3, 0, cycles::k_integer},
                     {"wfi", "", 1, 0, cycles::k_integer},
                 });
}

// The M0+ column: a two-stage pipeline (P = 1), BL three cycles, a pop into
// PC 3 + N, barriers and special-register moves three.
TEST(CycleEstimate, WeighsEachInstructionByItsCortexM0PlusTiming) {
  expect_timings(cycles::cpu_kind::m0plus, {
                                               {"ldr", "r2, [pc, #0x2c]", 2, 0, cycles::k_memory},
                                               {"strb", "r1, [r0, #3]", 2, 0, cycles::k_memory},
                                               {"push", "{r4, r5, r6, lr}", 5, 0, cycles::k_memory},
                                               {"pop", "{r4, pc}", 3, 2, cycles::k_memory},
                                               {"ldm", "r0!, {r1, r2, r3}", 4, 0, cycles::k_memory},
                                               {"bne", "#0x10", 1, 1, cycles::k_branch},
                                               {"b", "#0x10", 1, 1, cycles::k_branch},
                                               {"bl", "#0x200", 2, 1, cycles::k_branch},
                                               {"bx", "lr", 1, 1, cycles::k_branch},
                                               {"muls", "r0, r1, r0", 1, 0, cycles::k_integer},
                                               {"dsb", "sy", 3, 0, cycles::k_integer},
                                               {"isb", "sy", 3, 0, cycles::k_integer},
                                               {"mrs", "r0, primask", 3, 0, cycles::k_integer},
                                               {"cpsid", "i", 1, 0, cycles::k_integer},
                                               {"wfi", "", 2, 0, cycles::k_integer},
                                           });
}

// Two steps of a tiny program: the first with its branch not taken and a
// controller part, the second with the branch taken and no controller. Calls
// from the harness to other functions between the steps count for nothing.
constexpr const char* kLog = R"(----------------
IN: cycle_run
0x00000100:  f000 f87e  bl       #0x200

Trace 0: 0x7f0000000100 [00000000/00000100/00000110/ff000200] cycle_run
----------------
IN: _Z14drill_smo_stepv
0x00000200:  b510       push     {r4, lr}
0x00000202:  ee80 0a01  vdiv.f32 s0, s0, s2
0x00000206:  2800       cmp      r0, #0
0x00000208:  d001       beq      #0x20e

Trace 0: 0x7f0000000200 [00000000/00000200/00000110/ff000200] _Z14drill_smo_stepv
----------------
IN: _Z14drill_smo_stepv
0x0000020a:  6800       ldr      r0, [r0]
0x0000020c:  bd10       pop      {r4, pc}

Trace 0: 0x7f0000000300 [00000000/0000020a/00000110/ff000200] _Z14drill_smo_stepv
----------------
IN: cycle_run
0x00000104:  f000 f900  bl       #0x400

Trace 0: 0x7f0000000400 [00000000/00000104/00000110/ff000200] cycle_run
----------------
IN: _Z9mfoc_stepv
0x00000400:  ee00 0a01  vmla.f32 s0, s0, s2
0x00000404:  4770       bx       lr

Trace 0: 0x7f0000000500 [00000000/00000400/00000110/ff000200] _Z9mfoc_stepv
----------------
IN: cycle_run
0x00000108:  f000 f900  bl       #0x600

Trace 0: 0x7f0000000600 [00000000/00000108/00000110/ff000200] cycle_run
----------------
IN: _Z16drill_smo_sincosfPfS_
0x00000600:  ee80 0a01  vdiv.f32 s0, s0, s2
0x00000604:  4770       bx       lr

Trace 0: 0x7f0000000700 [00000000/00000600/00000110/ff000200] _Z16drill_smo_sincosfPfS_
Trace 0: 0x7f0000000100 [00000000/00000100/00000110/ff000200] cycle_run
Trace 0: 0x7f0000000200 [00000000/00000200/00000110/ff000200] _Z14drill_smo_stepv
----------------
IN: _Z14drill_smo_stepv
0x0000020e:  4770       bx       lr

Trace 0: 0x7f0000000800 [00000000/0000020e/00000110/ff000200] _Z14drill_smo_stepv
Trace 0: 0x7f0000000400 [00000000/00000104/00000110/ff000200] cycle_run
)";

TEST(CycleEstimate, SplitsTheLogIntoStepsAndChargesTakenBranches) {
  cycles::estimator e("cycle_run", {"drill_smo_step", "mfoc_step"});
  std::istringstream log(kLog);
  std::string line;
  while (std::getline(log, line)) {
    ASSERT_TRUE(e.feed(line)) << line;
  }
  e.finish();
  // First observer part: push 3, vdiv 14, cmp 1, beq not taken 1; ldr 2,
  // pop into pc 3 + 2. Second: the same head with beq taken (3), bx lr 3.
  ASSERT_EQ(e.parts()[0].steps, 2u);
  EXPECT_EQ(e.parts()[0].cycles, 26u + 24u);
  EXPECT_EQ(e.parts()[0].worst_cycles, 26u);
  EXPECT_EQ(e.parts()[0].insns, 6u + 5u);
  // The controller ran once: vmla 3, bx lr 3.
  EXPECT_EQ(e.parts()[1].steps, 1u);
  EXPECT_EQ(e.parts()[1].cycles, 6u);
  EXPECT_EQ(e.whole().steps, 2u);
  EXPECT_EQ(e.whole().worst_cycles, 32u);
  EXPECT_EQ(e.worst().by_kind[cycles::k_fdiv], 14u);
  EXPECT_EQ(e.worst().by_kind[cycles::k_branch], 1u + 2u + 3u);  // beq not taken, the pop's refill, bx lr
  EXPECT_EQ(e.worst().by_fn.at("drill_smo_step"), 26u);
  EXPECT_EQ(e.worst().by_fn.at("mfoc_step"), 6u);
  EXPECT_EQ(e.all().by_fn.count("drill_smo_sincos"), 0u);
}

// The M4's pairs: a load pipelines into the next load or store unless its
// result forms that one's address; a load or store waits a cycle for an
// address the instruction before computed. The M0+ has neither.
TEST(CycleEstimate, PairsOfInstructionsOnTheM4) {
  struct row {
    const char* before[2];
    const char* next[2];
    int m4;
  };
  const row rows[] = {
      {{"ldr", "r0, [r1]"}, {"ldr", "r1, [r2]"}, -1},
      {{"ldrb", "r0, [r1, #1]"}, {"str", "r0, [r3, #20]"}, -1},
      {{"ldr", "r0, [r1, r5]"}, {"ldr", "r2, [pc, #8]"}, -1},
      {{"ldr", "r0, [r1]"}, {"ldr", "r2, [r0, #4]"}, 0},   // its result is the address
      {{"ldr", "r0, [r1], #4"}, {"ldr", "r2, [r1]"}, 0},   // and so is a base written back
      {{"str", "r0, [r1]"}, {"ldr", "r2, [r3]"}, 0},       // nothing after a store
      {{"ldr", "r0, [r1]"}, {"ldrd", "r2, r3, [r4]"}, 0},  // nor into a doubleword
      {{"ldr", "pc, [r1]"}, {"ldr", "r2, [r3]"}, 0},
      {{"adds", "r1, r3, #4"}, {"ldr", "r0, [r1]"}, 1},
      {{"sub", "sp, #8"}, {"push", "{r4, lr}"}, 1},
      {{"mov", "ip, r0"}, {"str", "r1, [ip, #4]"}, 1},
      {{"adds", "r1, r3, #4"}, {"str", "r1, [r0]"}, 0},  // the data, not the address
      {{"cmp", "r1, #4"}, {"ldr", "r0, [r1]"}, 0},
  };
  for (const row& r : rows) {
    const cycles::insn before_m4 = cycles::classify(cycles::cpu_kind::m4, r.before[0], r.before[1]);
    const cycles::insn next_m4 = cycles::classify(cycles::cpu_kind::m4, r.next[0], r.next[1]);
    EXPECT_EQ(cycles::follow_cycles(cycles::cpu_kind::m4, before_m4, next_m4), r.m4)
        << r.before[1] << "; " << r.next[1];
    const cycles::insn before_m0 = cycles::classify(cycles::cpu_kind::m0plus, r.before[0], r.before[1]);
    const cycles::insn next_m0 = cycles::classify(cycles::cpu_kind::m0plus, r.next[0], r.next[1]);
    EXPECT_EQ(cycles::follow_cycles(cycles::cpu_kind::m0plus, before_m0, next_m0), 0)
        << r.before[1] << "; " << r.next[1];
  }
}

// The estimator applies the pairs inside a block and across a block that
// falls through into the next (here at a page's end).
TEST(CycleEstimate, PairsCountInsideABlockAndAcrossAFallThrough) {
  cycles::estimator e("cycle_run", {"drill_smo_step"});
  const char* const log[] = {
      "IN: cycle_run",
      "0x00000100:  f000 f87e  bl       #0x3f8",
      "",
      "Trace 0: 0x7f0000000100 [00000000/00000100/00000110/ff000200] cycle_run",
      "IN: _Z14drill_smo_stepv",
      "0x000003f8:  1d19       adds     r1, r3, #4",
      "0x000003fa:  6808       ldr      r0, [r1]",
      "0x000003fc:  6859       ldr      r1, [r3, #4]",
      "0x000003fe:  689a       ldr      r2, [r3, #8]",
      "",
      "Trace 0: 0x7f0000000200 [00000000/000003f8/00000110/ff000200] _Z14drill_smo_stepv",
      "IN: _Z14drill_smo_stepv",
      "0x00000400:  6098       str      r0, [r3, #8]",
      "0x00000402:  4770       bx       lr",
      "",
      "Trace 0: 0x7f0000000300 [00000000/00000400/00000110/ff000200] _Z14drill_smo_stepv",
      "Trace 0: 0x7f0000000100 [00000000/00000104/00000110/ff000200] cycle_run",
  };
  for (const char* line : log) {
    ASSERT_TRUE(e.feed(line)) << line;
  }
  e.finish();
  // adds 1, ldr 2 + 1 (its address), two pipelined loads 1 + 1; the store
  // pipelined behind the last load 1, bx lr 3.
  EXPECT_EQ(e.whole().worst_cycles, 1u + 3u + 1u + 1u + 1u + 3u);
}

TEST(CycleEstimate, ABlockRunWithoutItsTranslationIsAnError) {
  cycles::estimator e("cycle_run", {"drill_smo_step"});
  EXPECT_FALSE(e.feed("Trace 0: 0x7f0000000200 [00000000/00000200/00000110/ff000200] _Z14drill_smo_stepv"));
}

}  // namespace
