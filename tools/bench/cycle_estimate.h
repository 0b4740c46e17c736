// Cycle estimate of code run under QEMU, for the budgets that are set in
// core cycles while QEMU counts instructions. It reads QEMU's log of every
// block QEMU translates (-d in_asm: the block's instructions) and of every
// block it runs (-d exec,nochain), and weighs each instruction of the
// measured steps by its Cortex-M4 timing:
//
//   integer data processing, moves, compares, IT, MUL           1
//   MLA, MLS                                                    2
//   SDIV, UDIV                                                  12 (the upper end of 2 to 12)
//   LDR and STR of any width, VLDR, VSTR                        2
//   LDRD, STRD                                                  3
//   LDM, STM, PUSH, POP, VLDM, VSTM, VPUSH, VPOP                1 + N (N words)
//   VADD, VSUB, VMUL, VNMUL, VNEG, VABS, VCVT, VCMP, VMOV, VMRS 1
//   VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS                        3
//   VDIV, VSQRT                                                 14
//   a branch: 1 not taken, 1 + P taken; a load into PC adds P; TBB, TBH 2 + P
//
// with P = 2, the middle of the pipeline refill's 1 to 3. No wait states and
// no credit for neighbouring loads and stores that pipeline: an estimate on
// the high side. A block's last instruction is taken when the next block run
// does not start right behind it.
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

constexpr uint32_t kRefill = 2;  // P

enum kind : uint8_t { k_fdiv, k_fmac, k_float, k_memory, k_branch, k_integer, k_kinds };
extern const char* const kKindNames[k_kinds];

struct insn {
  uint32_t cost = 1;         // not taken, for a branch
  uint32_t taken_extra = 0;  // added when the branch is taken
  kind k = k_integer;
};

// One instruction as QEMU's disassembly names it ("vaddmi.f32", "s0, s1").
insn classify(std::string mnemonic, const std::string& operands);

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
