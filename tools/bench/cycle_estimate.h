// The cores' timing table, and a cycle estimate of code run under QEMU for
// the budgets that are set in core cycles while QEMU counts instructions.
//
// The table (classify) gives each instruction, as the disassembler names it,
// its cost in core cycles with no wait states on each of the two cores:
//
//                                                           Cortex-M4   Cortex-M0+
//   integer data processing, moves, compares, IT, CPS, NOP      1           1
//   MUL                                                          1           1
//   MLA, MLS                                                     2           -
//   SDIV, UDIV                                                   12          -
//   LDR and STR of any width, VLDR, VSTR                         2           2
//   LDRD, STRD                                                   3           -
//   LDM, STM, PUSH, POP, VLDM, VSTM, VPUSH, VPOP                 1 + N       1 + N
//   VADD, VSUB, VMUL, VNMUL, VNEG, VABS, VCVT, VCMP, VMOV, VMRS  1           -
//   VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS                         3           -
//   VDIV, VSQRT                                                  14          -
//   DMB, DSB                                                     3           3
//   ISB                                                          1 + P       3
//   MRS, MSR                                                     2           3
//   WFI (up to the sleep)                                        1           2
//   a branch: not taken                                          1           1
//             taken (B, BX, BLX, CBZ, a write of PC)             1 + P       1 + P
//             BL                                                 1 + P       2 + P
//   a load into PC (LDR, POP, LDM) adds                          P           2 P
//   TBB, TBH                                                     2 + P       -
//   exception entry (8-word frame, vector read)                  12          15
//   exception return                                             10          13
//
// with N the words moved and P the pipeline refill: 2 on the M4 (the middle
// of its 1 to 3), 1 on the M0+ (its two-stage pipeline). The M0+ column takes
// the single-cycle multiplier that STM32 parts build in. The M4 column gives
// no credit for neighbouring loads and stores that pipeline and charges each
// barrier two cycles of draining: an estimate on the high side. The M0+'s
// exception return is taken as its entry less the two cycles by which the
// M4's return undercuts its entry. Wait states of the memory and the bus are
// the caller's to add (tools/timed).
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

enum class core : uint8_t { m4, m0plus };

enum kind : uint8_t { k_fdiv, k_fmac, k_float, k_memory, k_branch, k_integer, k_kinds };
extern const char* const kKindNames[k_kinds];

struct insn {
  uint32_t cost = 1;         // not taken, for a branch
  uint32_t taken_extra = 0;  // added when the branch is taken
  kind k = k_integer;
};

constexpr uint32_t exception_entry_cycles(core c) { return c == core::m4 ? 12u : 15u; }
constexpr uint32_t exception_return_cycles(core c) { return c == core::m4 ? 10u : 13u; }

// One instruction as the disassembler names it ("vaddmi.f32", "s0, s1") on
// core `c`. An instruction the core does not have costs as on the M4.
insn classify(core c, std::string mnemonic, const std::string& operands);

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
  estimator(std::string harness, std::vector<std::string> symbols, core c = core::m4);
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
    uint32_t end = 0;  // address right behind the last instruction
    std::string fn;
  };
  void charge(const block& b, uint32_t next_pc);
  void close_part();
  void close_step();

  std::string harness_;
  std::vector<std::string> symbols_;
  core core_;
  std::regex insn_line_;
  std::unordered_map<uint32_t, block> blocks_;
  block building_;
  uint32_t building_start_ = 0;
  bool in_block_ = false;
  const block* pending_ = nullptr;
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
