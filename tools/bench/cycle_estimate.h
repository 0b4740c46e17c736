// The cores' timing table, and a cycle estimate of code run under QEMU for
// the budgets that are set in core cycles while QEMU counts instructions.
//
// The table (classify, follow_cycles) gives each instruction, as the
// disassembler names it, its cost in core cycles with no wait states on each
// of the two cores. Every instruction's row was checked against Arm's
// published timings: [M4] the Cortex-M4 Technical Reference Manual (ARM DDI
// 0439), table "Processor instruction set summary", [M4 l/s] its section
// "Load/store timings", [M4 FPU] its table "FPU instruction set"; [M0+] the
// Cortex-M0+ Technical Reference Manual (ARM DDI 0484), table "Cortex-M0+
// instruction summary". Where a source gives a range, or two of them differ,
// the table takes the higher figure, but for the M4's refill P.
//
//                                                           Cortex-M4   Cortex-M0+
//   integer data processing, moves, compares, NOP                1           1
//   IT ([M4] 1, or 0 when folded onto a 16-bit instruction)      1           -
//   CPSID, CPSIE ([M4] 1 or 2)                                   2           1
//   MUL                                                          1           1
//   MLA, MLS ([M4])                                              1           -
//   SDIV, UDIV ([M4] 2 to 12)                                    12          -
//   LDR and STR of any width                                     2           2
//     STR with an immediate offset: [M4] 2, [M4 l/s] one
//     cycle unless a load or store follows it
//   a single LDR or STR right after a single LDR whose result
//     forms no part of its address ([M4 l/s]: loads pipeline
//     into the next load or store; nothing pipelines after a
//     store)                                                     1           2
//   LDR from the literal pool ([M4 l/s]: may add a cycle for
//     the fetch unit)                                            3           2
//   a load or store whose address uses a register that the
//     data processing just before it wrote ([M4 l/s]: no
//     forwarding path) adds                                      1           -
//   LDRD, STRD ([M4] 1 + N, [M4 l/s] three)                      3           -
//   LDM, STM, PUSH, POP                                          1 + N       1 + N
//   VLDR, VSTR of a single, of a double ([M4 FPU])               2, 3        -
//   VLDM, VSTM, VPUSH, VPOP ([M4 FPU]; a double two words)       1 + N       -
//   VADD, VSUB, VMUL, VNMUL, VNEG, VABS, VCVT, VCMP, VMRS,
//     VMSR, VMOV between float registers or of an immediate      1           -
//   VMOV to or from core registers ([M4 FPU])                    2           -
//   VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS                         3           -
//   VDIV, VSQRT                                                  14          -
//   DMB, DSB ([M4] 1 + B, B from 0)                              3           3
//   ISB ([M4] 1 + B, B at least P)                               1 + P       3
//   MRS, MSR ([M4] 1 or 2)                                       2           3
//   WFI (up to the sleep)                                        1           2
//   a branch: not taken                                          1           1
//             taken (B, BX, BLX, CBZ, a write of PC)             1 + P       1 + P
//             BL                                                 1 + P       2 + P
//   POP or LDM into PC adds                                      P           2 P
//   LDR into PC ([M4] 2 + P, [M4 l/s] at least five)             5           -
//   TBB, TBH ([M4] 2 + P, [M4 l/s] at least six)                 6           -
//   exception entry (8-word frame, vector read)                  12          15
//   exception return                                             10          13
//
// with N the words moved and P the pipeline refill: 2 on the M4 (the middle
// of its 1 to 3), 1 on the M0+ (its two-stage pipeline). The M0+ column takes
// the single-cycle multiplier that STM32 parts build in; its loads and stores
// take 1 at the single-cycle I/O port ([M0+] "2 or 1"), which the caller
// credits (tools/timed). The M4's unaligned accesses (a cycle more per
// split) are not charged. The M0+'s exception return is taken as its entry
// less the two cycles by which the M4's return undercuts its entry. Wait
// states of the memory and the bus are the caller's to add (tools/timed).
//
// The estimate reads QEMU's log of every block QEMU translates (-d in_asm:
// the block's instructions) and of every block it runs (-d exec,nochain), and
// weighs each instruction of the measured steps by the table. A block's last
// instruction is taken when the next block run does not start right behind
// it.
//
// A step opens when, outside a step, a block of the first symbol runs; each
// of the other symbols, entered the same way, adds its part to the open
// step. A part ends at the next block run in the harness, the one function
// that calls the steps. Symbols match as substrings of the (mangled) names
// QEMU prints; the harness's name matches whole.
#ifndef TOOLS_BENCH_CYCLE_ESTIMATE_H
#define TOOLS_BENCH_CYCLE_ESTIMATE_H

#include <stdint.h>

#include <map>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

namespace cycles {

// The CPU an image runs on: its column of the table.
enum class cpu_kind : uint8_t { m4, m0plus };

enum kind : uint8_t { k_fdiv, k_fmac, k_float, k_memory, k_branch, k_integer, k_kinds };
extern const char* const kKindNames[k_kinds];

// What an instruction is to the next one's timing on the M4.
enum class pairing : uint8_t {
  none,
  writer,        // data processing that writes a core register
  single_load,   // LDR of any width, not into PC
  single_store,  // STR of any width
  memory,        // any other load or store
};

struct insn {
  uint32_t cost = 1;         // not taken, for a branch
  uint32_t taken_extra = 0;  // added when the branch is taken
  kind k = k_integer;
  pairing role = pairing::none;
  uint16_t writes = 0;   // core registers written (bit n: rn)
  uint16_t address = 0;  // core registers a load's or store's address is formed from
};

constexpr uint32_t exception_entry_cycles(cpu_kind c) { return c == cpu_kind::m4 ? 12u : 15u; }
constexpr uint32_t exception_return_cycles(cpu_kind c) { return c == cpu_kind::m4 ? 10u : 13u; }

// One instruction as the disassembler names it ("vaddmi.f32", "s0, s1") on
// core `c`. An instruction the core does not have costs as on the M4.
insn classify(cpu_kind c, std::string mnemonic, const std::string& operands);

// What `next` costs more (+1) or less (-1) than its own cost for following
// `before` straight on core `c`. A caller adds it to `next`'s cost.
int follow_cycles(cpu_kind c, const insn& before, const insn& next);

// A symbol's name as a reader wants it: demangled, without its parameters
// and without "(anonymous namespace)::".
std::string demangle(const std::string& name);

// What a step, or a part of one, costs and where.
struct tally {
  uint64_t cycles = 0;
  uint64_t insns = 0;
  uint64_t by_kind[k_kinds] = {};
  std::map<std::string, uint64_t> by_fn;  // demangled function names
  void add(const tally& t);
};

struct figures {
  uint64_t steps = 0;
  uint64_t cycles = 0;
  uint64_t insns = 0;
  uint64_t worst_cycles = 0;
  uint64_t worst_insns = 0;
  void add(const tally& t);
};

class estimator {
 public:
  estimator(std::string harness, std::vector<std::string> symbols);
  // One line of the log; false on a block run that was never translated.
  bool feed(const std::string& line);
  void finish();

  const std::vector<figures>& parts() const { return parts_; }  // per symbol
  const figures& whole() const { return whole_; }               // whole steps
  const tally& worst() const { return worst_; }                 // the costliest step
  const tally& all() const { return all_; }                     // every step together

 private:
  struct block {
    std::vector<insn> insns;
    uint32_t start = 0;
    uint32_t end = 0;  // address right behind the last instruction
    std::string fn;
  };
  void charge(const block& b, uint32_t next_pc);
  void close_part();
  void close_step();

  std::string harness_;
  std::vector<std::string> symbols_;
  std::regex insn_line_;
  std::unordered_map<uint32_t, block> blocks_;
  block building_;
  bool in_block_ = false;
  const block* pending_ = nullptr;
  const block* fell_from_ = nullptr;  // the part's last block charged, when it fell through
  int open_part_ = -1;
  bool step_open_ = false;
  tally part_;
  tally step_;
  std::vector<figures> parts_;
  figures whole_;
  tally worst_;
  tally all_;
};

}  // namespace cycles

#endif
