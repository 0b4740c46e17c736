/*
 * Turns QEMU's translation and execution logs into core-cycle estimates. classify gives one
 * disassembled instruction its cost, kind and pairing role, and follow_cycles adjusts that cost by
 * the instruction just before it. estimator::feed stores each translated block under its start
 * address, with the within-block pairing already folded into the costs. On each executed block it
 * charges the block run before, because only the next pc shows whether that block's last branch
 * was taken. Charges build a part, parts build a step, and finish must be called after the last
 * line to flush the pending block, part and step.
 */
#include "tools/bench/cycle_estimate.h"

#include <ctype.h>
#include <cxxabi.h>
#include <stdlib.h>

#include <algorithm>

namespace cycles {

// Indexed by the kind enum, so the order must follow k_fdiv through k_integer.
const char* const kKindNames[k_kinds] = {"float division and square root",
                                         "float multiply-accumulate",
                                         "other float",
                                         "loads and stores",
                                         "branches",
                                         "integer and other"};

namespace {

// "cs"/"hs" and "cc"/"lo" are alias pairs; "al" is accepted too.
const char* const kConditions[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl", "vs",
                                   "vc", "hi", "ls", "ge", "lt", "gt", "le", "al"};

// `mnemonic` is `base`, possibly with a condition (inside an IT block).
bool is(const std::string& mnemonic, const char* base) {
  const std::string b(base);
  if (mnemonic == b) {
    return true;
  }
  // A conditional form is exactly two characters longer than the base and starts with it: "addeq"
  // for "add" leaves "eq", found in kConditions, while "adds" for "add" is too short to match.
  // "blt" therefore counts as "b" with "lt", not as "bl".
  if (mnemonic.size() != b.size() + 2u || mnemonic.compare(0, b.size(), b) != 0) {
    return false;
  }
  const std::string cond = mnemonic.substr(b.size());
  return std::find(std::begin(kConditions), std::end(kConditions), cond) != std::end(kConditions);
}

bool is_any(const std::string& m, std::initializer_list<const char*> bases) {
  for (const char* b : bases) {
    if (is(m, b)) {
      return true;
    }
  }
  return false;
}

// Words moved by a register list such as "{r4, r5, lr}" or "{d8, d9}".
uint32_t list_words(const std::string& operands) {
  const size_t open = operands.find('{');
  const size_t close = operands.find('}');
  // Without a brace list, one word is assumed.
  if (open == std::string::npos || close == std::string::npos) {
    return 1;
  }
  uint32_t words = 0;
  size_t at = open + 1;
  while (at < close) {
    size_t comma = operands.find(',', at);
    if (comma == std::string::npos || comma > close) {
      comma = close;
    }
    std::string item = operands.substr(at, comma - at);
    item.erase(0, item.find_first_not_of(' '));
    // A d register moves two words; any other register moves one.
    const uint32_t width = !item.empty() && item[0] == 'd' ? 2u : 1u;
    const size_t dash = item.find('-');
    uint32_t count = 1;
    if (dash != std::string::npos) {
      const uint32_t first = static_cast<uint32_t>(atoi(item.c_str() + 1));
      const uint32_t last = static_cast<uint32_t>(atoi(item.c_str() + dash + 2));
      // A range "r4-r7" reads 4 after its first letter and 7 two characters past the dash, giving
      // 4 registers; a reversed range counts as 1. "{d8-d11}" gives 2 × 4 = 8 words.
      count = last >= first ? last - first + 1u : 1u;
    }
    words += width * count;
    at = comma + 1;
  }
  return words;
}

// Every core register that `text` names (bit n: rn), by either of the
// names the disassembler gives r9 to r15.
uint16_t registers_in(const std::string& text) {
  static const char* const kNamed[] = {"sb", "sl", "fp", "ip", "sp", "lr", "pc"};
  uint16_t regs = 0;
  size_t at = 0;
  while (at < text.size()) {
    // Words are runs starting with a lowercase letter, so "#0x2c" yields "x2c", which matches
    // nothing.
    const size_t begin = text.find_first_of("abcdefghijklmnopqrstuvwxyz", at);
    if (begin == std::string::npos) {
      break;
    }
    size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_", begin);
    end = end == std::string::npos ? text.size() : end;
    const std::string word = text.substr(begin, end - begin);
    if (word.size() >= 2u && word.size() <= 3u && word[0] == 'r' && isdigit(static_cast<unsigned char>(word[1])) &&
        (word.size() == 2u || isdigit(static_cast<unsigned char>(word[2])))) {
      const int n = atoi(word.c_str() + 1);
      // Registers r16 and above set no bit.
      regs = static_cast<uint16_t>(regs | (n < 16 ? 1u << n : 0u));
    }
    for (size_t n = 0; n < sizeof kNamed / sizeof kNamed[0]; ++n) {
      if (word == kNamed[n]) {
        // kNamed's index n maps to bit 9 + n: sb r9, sl r10, fp r11, ip r12, sp r13, lr r14, pc
        // r15.
        regs = static_cast<uint16_t>(regs | 1u << (9u + n));
      }
    }
    at = end;
  }
  return regs;
}

}  // namespace

insn classify(cpu_kind c, std::string mnemonic, const std::string& operands) {
  mnemonic = mnemonic.substr(0, mnemonic.find('.'));  // no ".f32", ".w", ...
  const bool m0 = c == cpu_kind::m0plus;
  const uint32_t refill = m0 ? 1u : 2u;  // P
  // The first operand names the register written, but for stores.
  const bool pc_first = operands.compare(0, 2, "pc") == 0;
  const bool list_has_pc = operands.find("pc}") != std::string::npos;
  // Only the text before the first comma: for "r0!, {r4, r5}" this is r0, the base that LDM/STM
  // use as their address below.
  const uint16_t first = registers_in(operands.substr(0, operands.find(',')));
  // What a load or store names between its brackets: "r1, #4", "pc, #0x2c".
  const size_t open = operands.find('[');
  // Empty when there are no brackets, so registers_in(address) is then 0.
  const std::string address =
      open == std::string::npos ? std::string() : operands.substr(open + 1u, operands.find(']', open) - open - 1u);
  insn i;
  if (is_any(mnemonic, {"vdiv", "vsqrt"})) {
    i.cost = 14;
    i.k = k_fdiv;
  } else if (is_any(mnemonic, {"vmla", "vmls", "vnmla", "vnmls", "vfma", "vfms", "vfnma", "vfnms"})) {
    i.cost = 3;
    i.k = k_fmac;
  } else if (is_any(mnemonic, {"vldr", "vstr"})) {
    i.cost = operands[0] == 'd' ? 3u : 2u;
    i.k = k_memory;
    i.role = pairing::memory;
    i.address = registers_in(address);
  } else if (is_any(mnemonic, {"vldmia", "vldmdb", "vstmia", "vstmdb", "vpush", "vpop"})) {
    i.cost = 1 + list_words(operands);
    i.k = k_memory;
    i.role = pairing::memory;
    // VPUSH/VPOP (second letter 'p') address through sp.
    i.address = mnemonic[1] == 'p' ? registers_in("sp") : first;
  } else if (mnemonic[0] == 'v') {
    // A move to or from core registers, but for half a double ("d0[1]").
    const bool core_move = registers_in(operands) != 0u && open == std::string::npos;
    i.cost = is(mnemonic, "vmov") && core_move ? 2u : 1u;
    i.k = k_float;
    i.writes = first;
    i.role = first != 0u ? pairing::writer : pairing::none;
  } else if (is_any(mnemonic, {"b", "bx", "blx", "cbz", "cbnz"})) {
    i.taken_extra = refill;
    i.k = k_branch;
  } else if (is(mnemonic, "bl")) {
    // On the M0+, BL costs 2 not taken.
    i.cost = m0 ? 2u : 1u;
    i.taken_extra = refill;
    i.k = k_branch;
  } else if (is_any(mnemonic, {"tbb", "tbh"})) {
    i.cost = 6;  // it always branches, if only to the next instruction
    i.k = k_branch;
  } else if (is_any(mnemonic, {"ldm", "ldmia", "ldmdb", "stm", "stmia", "stmdb", "push", "pop"})) {
    i.cost = 1 + list_words(operands);
    i.k = k_memory;
    i.role = pairing::memory;
    i.address = mnemonic[0] == 'p' ? registers_in("sp") : first;
    if (list_has_pc && !is_any(mnemonic, {"stm", "stmia", "stmdb", "push"})) {
      // Only loads that list pc pay the refill: P on the M4, 2P on the M0+.
      i.taken_extra = m0 ? 2u * refill : refill;
    }
  } else if (is_any(mnemonic, {"ldrd", "strd"})) {
    i.cost = 3;
    i.k = k_memory;
    i.role = pairing::memory;
    i.address = registers_in(address);
  } else if (mnemonic.compare(0, 3, "ldr") == 0 || mnemonic.compare(0, 3, "str") == 0) {
    const bool load = mnemonic[0] == 'l';
    i.cost = 2;
    i.k = k_memory;
    i.address = registers_in(address);
    if (load && pc_first) {
      // LDR into pc: on the M4, 2 + (2 + 1) = 5 cycles; on the M0+, 2 + 2 × 1 = 4.
      i.taken_extra = m0 ? 2u * refill : refill + 1u;
      i.role = pairing::memory;
    } else {
      i.role = load ? pairing::single_load : pairing::single_store;
      // A base written back ("[r1], #4", "[r1, #4]!") is a result too.
      const bool writeback = operands.find_first_of("!,", operands.find(']')) != std::string::npos;
      i.writes = static_cast<uint16_t>((load ? first : 0u) |
                                       (writeback ? registers_in(address.substr(0, address.find(','))) : 0u));
      // Literal-pool loads cost 3 on the M4 only.
      if (!m0 && load && address.compare(0, 2, "pc") == 0) {
        i.cost = 3;
      }
    }
  } else if (is_any(mnemonic, {"dmb", "dsb"})) {
    i.cost = 3;
  } else if (is(mnemonic, "isb")) {
    i.cost = m0 ? 3u : 1u + refill;
  } else if (is_any(mnemonic, {"mrs", "msr"})) {
    i.cost = m0 ? 3u : 2u;
  } else if (is_any(mnemonic, {"cpsid", "cpsie"})) {
    i.cost = m0 ? 1u : 2u;
  } else if (is(mnemonic, "wfi")) {
    i.cost = m0 ? 2u : 1u;
  } else if (is_any(mnemonic, {"sdiv", "udiv"})) {
    i.cost = 12;
  } else if (pc_first && !is_any(mnemonic, {"cmp", "cmn", "tst", "teq"})) {
    i.taken_extra = refill;  // MOV PC, ADD PC: a branch
    i.k = k_branch;
  }
  // Everything still k_integer, including DMB, MRS and SDIV, becomes a writer if its first operand
  // names a core register.
  if (i.k == k_integer && !is_any(mnemonic, {"cmp", "cmn", "tst", "teq"})) {
    // A long multiply writes two registers.
    const bool two = is_any(mnemonic, {"umull", "smull", "umlal", "smlal"});
    // The text up to the second comma ("r0, r1, r2, r3" gives "r0, r1") holds both destinations of
    // the long multiply.
    i.writes = two ? registers_in(operands.substr(0, operands.find(',', operands.find(',') + 1u))) : first;
    i.role = i.writes != 0u ? pairing::writer : i.role;
  }
  return i;
}

int follow_cycles(cpu_kind c, const insn& before, const insn& next) {
  // Pairing effects exist only in the M4 column.
  if (c != cpu_kind::m4) {
    return 0;
  }
  if (before.role == pairing::single_load &&
      (next.role == pairing::single_load || next.role == pairing::single_store) &&
      (before.writes & next.address) == 0u) {
    // The second of two single accesses pipelines and saves a cycle, unless the first load's
    // result feeds its address.
    return -1;
  }
  if (before.role == pairing::writer && next.k == k_memory && (before.writes & next.address) != 0u) {
    // An address formed from a register just written by data processing costs an extra cycle.
    return 1;
  }
  return 0;
}

std::string demangle(const std::string& name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
  std::string out = status == 0 && d != nullptr ? std::string(d) : name;
  // __cxa_demangle returns malloc'd memory, or null on failure, in which case the raw name is
  // kept.
  free(d);
  const std::string anon = "(anonymous namespace)::";
  for (size_t at = out.find(anon); at != std::string::npos; at = out.find(anon)) {
    out.erase(at, anon.size());
  }
  // The anonymous-namespace prefix is removed first, because its own '(' would otherwise end the
  // cut here.
  return out.substr(0, out.find('('));
}

void tally::add(const tally& t) {
  cycles += t.cycles;
  insns += t.insns;
  for (int k = 0; k < k_kinds; ++k) {
    by_kind[k] += t.by_kind[k];
  }
  for (const auto& f : t.by_fn) {
    by_fn[f.first] += f.second;
  }
}

// Each call counts as one step; the two worst figures are tracked independently of each other.
void figures::add(const tally& t) {
  ++steps;
  cycles += t.cycles;
  insns += t.insns;
  worst_cycles = std::max(worst_cycles, t.cycles);
  worst_insns = std::max(worst_insns, t.insns);
}

estimator::estimator(std::string harness, std::vector<std::string> symbols)
    : harness_(std::move(harness)),
      symbols_(std::move(symbols)),
      // 0x00001926:  4a0b       ldr      r2, [pc, #0x2c]
      insn_line_(R"(^0x([0-9a-f]+):\s+([0-9a-f]{4})( [0-9a-f]{4})?\s+(\S+)\s*(.*)$)"),
      parts_(symbols_.size()) {}

void estimator::charge(const block& b, uint32_t next_pc) {
  // A block entered by falling through follows the last instruction before.
  const int follow = fell_from_ != nullptr && fell_from_->end == b.start
                         ? follow_cycles(cpu_kind::m4, fell_from_->insns.back(), b.insns.front())
                         : 0;
  for (size_t n = 0; n < b.insns.size(); ++n) {
    const insn& i = b.insns[n];
    // Only a block's last instruction can be taken, and only if the next block does not start at
    // this block's end.
    const bool taken = n + 1u == b.insns.size() && i.taken_extra != 0u && next_pc != b.end;
    // The fall-through adjustment lands on the first instruction only; pairings inside the block
    // are already in the costs from feed.
    const uint32_t cost = static_cast<uint32_t>(static_cast<int>(i.cost) + (n == 0u ? follow : 0));
    part_.by_kind[i.k] += cost;
    if (taken) {
      part_.by_kind[k_branch] += i.taken_extra;
    }
    const uint32_t c = cost + (taken ? i.taken_extra : 0u);
    part_.cycles += c;
    part_.by_fn[b.fn] += c;
  }
  part_.insns += b.insns.size();
  // The next block gets pairing across the boundary only if this one fell through.
  fell_from_ = next_pc == b.end ? &b : nullptr;
}

void estimator::close_part() {
  // Called only with a part open: open_part_ indexes parts_.
  parts_[static_cast<size_t>(open_part_)].add(part_);
  step_.add(part_);
  all_.add(part_);
  part_ = tally{};
  open_part_ = -1;
  fell_from_ = nullptr;
}

void estimator::close_step() {
  if (!step_open_) {
    return;
  }
  whole_.add(step_);
  // Strictly greater, so among equally costly steps the first one is kept.
  if (step_.cycles > worst_.cycles) {
    worst_ = step_;
  }
  step_ = tally{};
  step_open_ = false;
}

bool estimator::feed(const std::string& line) {
  std::smatch m;
  if (in_block_ && std::regex_match(line, m, insn_line_)) {
    const uint32_t addr = static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
    insn i = classify(cpu_kind::m4, m[4].str(), m[5].str());
    if (building_.insns.empty()) {
      building_.start = addr;
    } else {
      // The pairing with the previous instruction in the same block is folded into this cost.
      i.cost = static_cast<uint32_t>(static_cast<int>(i.cost) + follow_cycles(cpu_kind::m4, building_.insns.back(), i));
    }
    building_.insns.push_back(i);
    building_.end = addr + (m[3].matched ? 4u : 2u);
    return true;
  }
  // The first line that is not an instruction ends the block being built.
  if (in_block_) {
    blocks_[building_.start] = building_;  // a retranslation replaces the block
    in_block_ = false;
  }
  if (line.compare(0, 4, "IN: ") == 0) {
    building_ = block{};
    building_.fn = demangle(line.substr(4));
    in_block_ = true;
    return true;
  }
  // Trace 0: 0x7f3890000100 [00800408/00001924/00000110/ff000200] xc_reset
  if (line.compare(0, 6, "Trace ") != 0) {
    return true;
  }
  const size_t open = line.find('[');
  const size_t slash = line.find('/', open);
  const size_t close = line.find(']', open);
  if (open == std::string::npos || slash == std::string::npos || close == std::string::npos) {
    return true;
  }
  // The pc is the second slash-separated field inside the brackets.
  const uint32_t pc = static_cast<uint32_t>(strtoul(line.c_str() + slash + 1, nullptr, 16));
  const std::string sym = close + 2 <= line.size() ? line.substr(close + 2) : std::string();
  if (pending_ != nullptr) {
    // The block run before is charged only now, once the next pc shows whether its last branch was
    // taken.
    charge(*pending_, pc);
    pending_ = nullptr;
  }
  if (open_part_ >= 0 && sym == harness_) {
    // A harness block ends the part and is not charged itself, since open_part_ is already -1 at
    // the check below.
    close_part();
  }
  if (open_part_ < 0) {
    for (size_t s = 0; s < symbols_.size(); ++s) {
      if (sym.find(symbols_[s]) == std::string::npos) {
        continue;
      }
      // Symbol 0 opens a new step and closes the previous one; other symbols open a part only
      // inside an open step. The first symbol that matches wins.
      if (s == 0u) {
        close_step();
        step_open_ = true;
      }
      if (step_open_) {
        open_part_ = static_cast<int>(s);
      }
      break;
    }
  }
  if (open_part_ >= 0) {
    const auto b = blocks_.find(pc);
    if (b == blocks_.end()) {
      // An executed block never logged as translated cannot be weighed.
      return false;
    }
    pending_ = &b->second;
  }
  return true;
}

void estimator::finish() {
  if (pending_ != nullptr) {
    charge(*pending_, 0u);  // the log ended inside a part: count what ran
    pending_ = nullptr;
  }
  if (open_part_ >= 0) {
    close_part();
  }
  // close_step does nothing if no step was opened.
  close_step();
}

}  // namespace cycles
