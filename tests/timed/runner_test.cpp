// The timed core's clock: the probe's known loops take their table's cycles
// on each core and setting, SysTick and the DWT counter agree with the
// machine's clock, an exception's entry and return give back every
// register, and a debugger's stops cost the core no cycle.
#include "tools/timed/runner.h"

#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "stm32_shared/include/stm32g431.h"
#include "tools/timed/chips.h"

namespace {

constexpr uint32_t kSysTickVal = 0xE000E018u;
constexpr uint32_t kCyccnt = 0xE0001004u;

// Machine times of the core's reads of `address`, in order.
std::vector<sim::cycles> reads_of(const sim::machine& m, uint32_t address) {
  std::vector<sim::cycles> t;
  for (const sim::access& a : m.log()) {
    if (a.kind == sim::op::read && a.address == address) {
      t.push_back(a.time);
    }
  }
  return t;
}

template <typename Chip>
struct probe {
  probe(const char* elf, timed::setting s, std::function<void(timed::runner&)> before = {})
      : image(timed::firmware_elf(elf)), runner(chip, chip.core, image, timed::facts_of(chip), s) {
    if (before) {
      before(runner);
    }
    chip.start_log();
    runner.run_for(chip.ms(2));
  }
  // The probe's words are an assembly program's arrays, declared by no
  // record: read by index.
  uint32_t word(const char* symbol, uint32_t index = 0) const {
    uint32_t v = 0;
    runner.read(runner.address_of(symbol) + 4u * index, &v, 4);
    return v;
  }
  Chip chip;
  timed::elf_image image;
  timed::runner runner;
};

// From the first read to the second: the read itself (2), then n - 1 taken
// loops of SUBS and BNE, the last BNE not taken.
TEST(TimedCore, AKnownLoopTakesItsTableCyclesOnTheM0Plus) {
  for (timed::setting s : {timed::setting::optimistic, timed::setting::pessimistic}) {
    probe<sim::stm32g030> p("timed/timed_clock_probe_m0plus", s);
    ASSERT_FALSE(p.runner.faulted()) << p.runner.fault();
    const std::vector<sim::cycles> t = reads_of(p.chip, kSysTickVal);
    ASSERT_GE(t.size(), 6u);  // then the sequences' reads
    EXPECT_EQ(t[1] - t[0], 2u + 99u * 3u + 2u) << timed::name_of(s);
    EXPECT_EQ(t[3] - t[2], 2u + 199u * 3u + 2u) << timed::name_of(s);
    // SysTick counts the same cycles down.
    EXPECT_EQ(p.word("probe_ticks", 0) - p.word("probe_ticks", 1), t[1] - t[0]);
    EXPECT_EQ(p.word("probe_ticks", 2) - p.word("probe_ticks", 3), t[3] - t[2]);
    // A load from the single-cycle I/O port takes one cycle, not the table's
    // two, and waits for no bus.
    EXPECT_EQ(t[5] - t[4], 2u + 1u) << timed::name_of(s);
  }
}

// The M4 runs at 16 MHz out of reset, 8 machine cycles of 128 MHz per core
// cycle, then at 128 MHz from the PLL. A loop costs SUBS 1 and BNE 1 + 2;
// pessimistic, each branch into the loop's line adds the flash's LATENCY (no
// prefetch): 1 wait state out of reset, the 4 the probe sets for 128 MHz.
// SysTick on the processor clock and the DWT counter count core cycles at
// both clocks, as on the chip.
TEST(TimedCore, AKnownLoopTakesItsTableCyclesOnTheM4AtBothClocks) {
  for (timed::setting s : {timed::setting::optimistic, timed::setting::pessimistic}) {
    probe<sim::stm32g431> p("timed/timed_clock_probe_m4soft", s);
    ASSERT_FALSE(p.runner.faulted()) << p.runner.fault();
    const bool pessimistic = s == timed::setting::pessimistic;
    struct clock {
      const char* ticks;
      const char* cycles;
      uint64_t machine_per_core;
      uint64_t waits;
    };
    const clock clocks[] = {{"probe_ticks", "probe_cycles", 8, pessimistic ? 1u : 0u},
                            {"probe_ticks_pll", "probe_cycles_pll", 1, pessimistic ? 4u : 0u}};
    size_t first_read = 0;
    for (const clock& k : clocks) {
      for (uint32_t n : {0u, 1u}) {
        const uint32_t loops = 100u * (n + 1u);
        const uint32_t core_cycles = 2u + (loops - 1u) * (4u + static_cast<uint32_t>(k.waits)) + 2u;
        EXPECT_EQ(p.word(k.ticks, 2u * n) - p.word(k.ticks, 2u * n + 1u), core_cycles) << timed::name_of(s);
        EXPECT_EQ(p.word(k.cycles, 2u * n + 1u) - p.word(k.cycles, 2u * n), core_cycles) << timed::name_of(s);
        // The machine's clock between the two reads agrees.
        const std::vector<sim::cycles> t = reads_of(p.chip, kCyccnt);
        ASSERT_GT(t.size(), first_read + 2u * n + 1u);
        EXPECT_EQ(t[first_read + 2u * n + 1u] - t[first_read + 2u * n], k.machine_per_core * core_cycles);
      }
      first_read += 6u;  // the fall-through's two reads follow the first clock's
    }
    // CMP 1, BNE not taken 1, LDR 2, and no wait state for the fall-through
    // into the middle of a line the core has fetched already.
    const std::vector<sim::cycles> c = reads_of(p.chip, kCyccnt);
    EXPECT_EQ(c[5] - c[4], 8u * (1u + 1u + 2u)) << timed::name_of(s);
  }
}

// Sequences of instructions between two counter reads (the first read 2 and
// a no-op either side, 4 cycles), each at its cost from Arm's published
// timings (tools/bench/cycle_estimate.h), in the probe's order. The M4 runs
// them from the CCM SRAM at 128 MHz, with no wait state in either setting.
TEST(TimedCore, SequencesTakeTheirPublishedCyclesOnBothCores) {
  struct row {
    const char* sequence;
    uint32_t m4;
    uint32_t m0plus;  // 0: the M0+ has no such instruction
  };
  const row rows[] = {
      {"four loads: each after the first pipelines on the M4", 2 + 1 + 1 + 1, 8},
      {"a load from the address the load before loaded: no pipelining", 4, 4},
      {"a store of what the load before loaded: pipelined on the M4", 3, 4},
      {"two stores: nothing pipelines after a store", 4, 4},
      {"a store, then a load", 4, 4},
      {"a load from an address computed right before: no forwarding on the M4", 1 + 2 + 1, 3},
      {"four multiplies", 4, 4},
      {"CPSID, CPSIE: 1 or 2 each on the M4, 1 on the M0+", 4, 2},
      {"four multiply-accumulates", 4, 0},
      {"LDRD 3, then a load it does not pipeline into", 3 + 2, 0},
      {"a load from the literal pool: the fetch unit's cycle", 3, 0},
      {"CMP, an If-Then not folded, two moves", 4, 0},
  };
  constexpr uint32_t kRows = sizeof rows / sizeof rows[0];
  for (timed::setting s : {timed::setting::optimistic, timed::setting::pessimistic}) {
    {
      probe<sim::stm32g431> p("timed/timed_clock_probe_m4soft", s);
      ASSERT_FALSE(p.runner.faulted()) << p.runner.fault();
      for (uint32_t n = 0; n < kRows; ++n) {
        EXPECT_EQ(p.word("probe_sequences", 2u * n + 1u) - p.word("probe_sequences", 2u * n), 4u + rows[n].m4)
            << rows[n].sequence << ", M4 " << timed::name_of(s);
      }
    }
    probe<sim::stm32g030> p("timed/timed_clock_probe_m0plus", s);
    ASSERT_FALSE(p.runner.faulted()) << p.runner.fault();
    for (uint32_t n = 0; n < kRows && rows[n].m0plus != 0u; ++n) {
      // SysTick counts down.
      EXPECT_EQ(p.word("probe_sequences", 2u * n) - p.word("probe_sequences", 2u * n + 1u), 4u + rows[n].m0plus)
          << rows[n].sequence << ", M0+ " << timed::name_of(s);
    }
  }
}

// PendSV pended with every register and the flags at known values: the
// probe checks them after the handler clobbered r0-r3, r12 and the flags,
// once with SP on each 4-byte phase (one frame realigned), and parks.
template <typename Chip>
void expect_registers_back(const char* elf) {
  probe<Chip> p(elf, timed::setting::pessimistic);
  ASSERT_FALSE(p.runner.faulted()) << p.runner.fault();
  EXPECT_EQ(p.word("probe_result"), 3u) << elf;
  EXPECT_EQ(p.word("probe_pendsv"), 2u) << elf;
  EXPECT_EQ(p.word("probe_ipsr"), 14u) << elf;
  EXPECT_EQ(p.word("probe_sp", 0), p.word("probe_sp", 1)) << elf;
  EXPECT_EQ(p.chip.core.exceptions_taken(14), 2u) << elf;
  EXPECT_EQ(p.chip.core.active_exception(), 0u) << elf;
}

TEST(TimedCore, AnExceptionGivesBackEveryRegister) {
  expect_registers_back<sim::stm32g030>("timed/timed_clock_probe_m0plus");
  expect_registers_back<sim::stm32g431>("timed/timed_clock_probe_m4soft");
}

// A debugger stopping the core before an instruction inside a block, at
// each of `loops` turns of the probe's loops, and stepping it once, costs
// the core no cycle: every counter read falls where it does without them.
template <typename Chip>
void expect_stops_cost_nothing(const char* elf, uint32_t loops) {
  for (timed::setting s : {timed::setting::optimistic, timed::setting::pessimistic}) {
    std::vector<sim::cycles> plain;
    {
      probe<Chip> p(elf, s);
      plain = reads_of(p.chip, kSysTickVal);
    }
    // The probe's run stops at the loop's first BNE, the second instruction
    // of the loop's block; a step takes the branch back to SUBS.
    uint32_t bne = 0;
    probe<Chip> p(elf, s, [&bne](timed::runner& c) {
      bne = c.address_of("measure") + 4u;
      c.set_breakpoints({bne});
    });
    ASSERT_EQ(p.runner.pc(), bne) << p.runner.fault();
    const sim::cycles end = p.chip.ms(2);
    p.runner.resume(true);
    EXPECT_TRUE(p.runner.run_debug(end));
    EXPECT_EQ(p.runner.pc(), bne - 2u);
    uint32_t stops = 0;
    for (;;) {
      p.runner.resume(false);
      if (!p.runner.run_debug(end)) {
        break;
      }
      ASSERT_EQ(p.runner.pc(), bne);
      ++stops;
    }
    EXPECT_EQ(stops, loops - 1u) << timed::name_of(s);
    EXPECT_FALSE(p.runner.faulted()) << p.runner.fault();
    EXPECT_EQ(reads_of(p.chip, kSysTickVal), plain) << timed::name_of(s);
  }
}

TEST(TimedCore, ADebuggersStopsCostTheCoreNoCycle) {
  expect_stops_cost_nothing<sim::stm32g030>("timed/timed_clock_probe_m0plus", 300u);
  // The M4's probe runs its loops at both of its clocks.
  expect_stops_cost_nothing<sim::stm32g431>("timed/timed_clock_probe_m4soft", 1200u);
}

// Stopped in the probe's first loop, before its BNE (r0 the turns left
// after SUBS, r4 where the reads go, r5 SysTick's current value), a debugger
// reads the registers by name; its write of r0 ends the loop at the next
// turn, the next stop then in the 200 loops.
template <typename Chip>
void expect_registers_by_name(const char* elf) {
  uint32_t bne = 0;
  probe<Chip> p(elf, timed::setting::optimistic, [&bne](timed::runner& c) {
    bne = c.address_of("measure") + 4u;
    c.set_breakpoints({bne});
  });
  ASSERT_EQ(p.runner.pc(), bne) << p.runner.fault();
  uint32_t initial_sp = 0;
  p.runner.read(0x08000000u, &initial_sp, 4);  // the vector table's first word
  struct row {
    timed::cpu_reg r;
    uint32_t value;
  };
  const row rows[] = {
      {timed::cpu_reg::r0, 99},
      {timed::cpu_reg::r4, p.runner.address_of("probe_ticks")},
      {timed::cpu_reg::r5, kSysTickVal},
      {timed::cpu_reg::sp, initial_sp},
      {timed::cpu_reg::pc, bne},
      {timed::cpu_reg::xpsr, 0x21000000u},  // carry (no borrow) and the Thumb bit, in thread mode
  };
  for (const row& r : rows) {
    EXPECT_EQ(p.runner.reg(r.r), r.value) << elf << ", register " << static_cast<int>(r.r);
  }
  EXPECT_EQ(p.runner.reg(timed::cpu_reg::lr) & 1u, 1u) << elf;  // a return into Thumb code
  p.runner.set_reg(timed::cpu_reg::r0, 1);
  for (uint32_t left : {0u, 199u}) {
    p.runner.resume(false);
    ASSERT_TRUE(p.runner.run_debug(p.chip.ms(2)));
    EXPECT_EQ(p.runner.reg(timed::cpu_reg::r0), left) << elf;
  }
}

TEST(TimedCore, ADebuggerReadsAndWritesTheRegistersByName) {
  expect_registers_by_name<sim::stm32g030>("timed/timed_clock_probe_m0plus");
  expect_registers_by_name<sim::stm32g431>("timed/timed_clock_probe_m4soft");
}

// The CCM SRAM is one memory at its two addresses: code copied in through
// one runs at the other. DMA reaches it only at the system bus's address.
TEST(TimedCore, TheCcmSramIsOneMemoryAtBothItsAddresses) {
  probe<sim::stm32g431> p("timed/timed_clock_probe_m4soft", timed::setting::pessimistic);
  const uint32_t base = ::stm32g431::CCMSRAM_BASE;
  const uint32_t alias = ::stm32g431::CCMSRAM_ALIAS;
  const uint32_t last = ::stm32g431::CCMSRAM_SIZE - 4u;
  for (uint32_t offset : {0u, last}) {
    const uint32_t in = 0xC0DE0000u + offset;
    p.runner.write(base + offset, &in, 4);
    uint32_t out = 0;
    p.runner.read(alias + offset, &out, 4);
    EXPECT_EQ(out, in) << offset;
    p.runner.write(alias + offset, &offset, 4);
    p.runner.read(base + offset, &out, 4);
    EXPECT_EQ(out, offset);
  }
  EXPECT_NE(p.chip.ram(alias, ::stm32g431::CCMSRAM_SIZE), nullptr);
  EXPECT_EQ(p.chip.ram(base, 4), nullptr);
}

// Each fault ends the run with what it was, the PC and the instruction.
TEST(TimedCore, AFaultEndsTheRunWithItsPlaceAndInstruction) {
  struct row {
    uint32_t address;  // read at the probe's end; 0: an undefined instruction at the park
    const char* fault;
  };
  const row rows[] = {
      {1u, "unaligned 32-bit read of 0x00000001"},
      {0x40000000u, "bus error: read of 0x40000000"},  // no peripheral there
      {0x400213FCu, "RCC: "},                          // the model refuses the offset
      {0u, "undefined instruction at PC"},
  };
  for (const row& r : rows) {
    probe<sim::stm32g030> p("timed/timed_clock_probe_m0plus", timed::setting::pessimistic, [&r](timed::runner& c) {
      if (r.address != 0u) {
        c.write(c.address_of("probe_fault_address"), &r.address, 4);
      } else {
        const uint16_t udf = 0xDE00u;
        c.write(c.address_of("park"), &udf, 2);
      }
    });
    ASSERT_TRUE(p.runner.faulted()) << r.fault;
    EXPECT_NE(p.runner.fault().find(r.fault), std::string::npos) << p.runner.fault();
    const std::string where = r.address != 0u ? "(ldr r0, [r1])" : "(udf #0)";
    EXPECT_NE(p.runner.fault().find(where), std::string::npos) << p.runner.fault();
    EXPECT_EQ(p.word("probe_result"), 3u);
  }
}

// An ELF file is input: a string table said to lie past the file's end is
// refused, never read.
TEST(TimedCore, AnElfWhoseStringTableLiesPastItsEndIsRefused) {
  std::ifstream in(timed::firmware_elf("timed/timed_clock_probe_m0plus"), std::ios::binary);
  std::vector<char> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(f.size(), 52u);
  const auto field = [&f](size_t at, size_t bytes) {
    uint32_t v = 0;
    memcpy(&v, f.data() + at, bytes);
    return v;
  };
  const uint32_t shoff = field(32, 4);
  const uint32_t shentsize = field(46, 2);
  bool moved = false;
  for (uint32_t n = 0; n < field(48, 2); ++n) {
    const size_t sh = shoff + size_t{n} * shentsize;
    if (field(sh + 4u, 4) == 2u) {  // the symbol table; its link names its string table
      const uint32_t past_end = 0xF0000000u;
      memcpy(&f.at(shoff + size_t{field(sh + 24u, 4)} * shentsize + 16u), &past_end, 4);
      moved = true;
    }
  }
  ASSERT_TRUE(moved);
  const std::string path = testing::TempDir() + "string_table_past_end.elf";
  std::ofstream(path, std::ios::binary).write(f.data(), static_cast<std::streamsize>(f.size()));
  EXPECT_THROW(timed::elf_image{path}, std::runtime_error);
}

}  // namespace
