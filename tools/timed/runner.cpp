#include "tools/timed/runner.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <stdexcept>

#include <capstone/capstone.h>
#include <unicorn/unicorn.h>

// Unicorn allocates on every store of the emulated core (its check for code
// written by the program), and AddressSanitizer records a stack trace for
// each allocation and holds freed memory back: without both, a simulated
// second of the lamp takes a few host seconds rather than ten. Leaks and
// bad accesses are still found, only without the allocation's stack.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0:quarantine_size_mb=0"; }

namespace timed {

namespace {

constexpr uint32_t kLine = 8;      // bytes per flash line (64 bits)
constexpr uint32_t kPage = 0x400;  // Unicorn's page on this core
constexpr uint32_t kCorePrivate = 0xE0000000u;
constexpr uint32_t kExceptionExit = 8;       // Unicorn's interrupt number for a branch to EXC_RETURN
constexpr uint32_t kCpacrFull = 0xFu << 20;  // CP10 and CP11 fully open
constexpr uint32_t kLatency = 0xFu;          // FLASH ACR fields
constexpr uint32_t kPrften = 1u << 8;
constexpr uint32_t kIcen = 1u << 9;
constexpr uint32_t kDcen = 1u << 10;
// The architecture's values (Armv6-M and Armv7-M alike, the main stack and
// no floating-point frame only). xPSR: the exception number (IPSR) in bits
// 8:0, the Thumb state (EPSR.T) in bit 24; in a stacked xPSR bit 9 says the
// frame was realigned to 8 bytes by a word of padding.
constexpr uint32_t kXpsrException = 0x1FFu;
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kXpsrRealigned = 1u << 9;
// EXC_RETURN: a return to Handler mode or to Thread mode, both on the main
// stack; bit 3 tells which.
constexpr uint32_t kExcReturnToHandler = 0xFFFFFFF1u;
constexpr uint32_t kExcReturnToThread = 0xFFFFFFF9u;
constexpr uint32_t kExcReturnThreadBit = 1u << 3;
// CONTROL: SPSEL (Thread mode on the process stack), FPCA (a floating-point
// context active).
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kControlFpca = 1u << 2;
// An exception frame: r0 to r3, r12, LR, the return address, xPSR.
constexpr size_t kFrameWords = 8;
constexpr uint32_t kFrameBytes = 4u * kFrameWords;
constexpr size_t kFramePc = 6;
constexpr size_t kFrameXpsr = 7;
// The frame's first six words, in stacking order.
constexpr cpu_reg kFrameRegs[] = {cpu_reg::r0, cpu_reg::r1, cpu_reg::r2, cpu_reg::r3, cpu_reg::r12, cpu_reg::lr};

const char* const kExceptionNames[] = {
    "", "undefined instruction", "SVC", "prefetch abort", "data abort", "IRQ", "FIQ", "BKPT"};

std::string hex(uint32_t v) { return sim::hex32(v); }

int unicorn_id(cpu_reg r) {
  const int n = static_cast<int>(r);
  if (r <= cpu_reg::r12) {
    return UC_ARM_REG_R0 + n;
  }
  if (r >= cpu_reg::s0 && r <= cpu_reg::s31) {
    return UC_ARM_REG_S0 + (n - static_cast<int>(cpu_reg::s0));
  }
  switch (r) {
    case cpu_reg::sp: return UC_ARM_REG_SP;
    case cpu_reg::lr: return UC_ARM_REG_LR;
    case cpu_reg::pc: return UC_ARM_REG_PC;
    case cpu_reg::xpsr: return UC_ARM_REG_XPSR;
    default: return UC_ARM_REG_FPSCR;
  }
}

}  // namespace

const char* name_of(setting s) { return s == setting::optimistic ? "optimistic" : "pessimistic"; }

// ---- pieces ------------------------------------------------------------------

struct runner::block {
  uint32_t start = 0;
  uint32_t end = 0;
  uint32_t base = 0;   // core cycles of its instructions, no branch taken, no waits
  uint32_t taken = 0;  // added when its last instruction branches
  int fn = -1;
  bool vfp = false;
  bool wfi = false;  // ends in WFI
  bool in_flash = false;
  std::vector<uint16_t> before;       // by halfword from `start`: cycles of the instructions before
  std::vector<uint16_t> line_cycles;  // cycles executed in each flash line it runs through
  cycles::insn first;                 // its first and last instructions, for the pairs across blocks
  cycles::insn last;
  uint32_t stall_key = ~0u;  // the wait-state setting `stall` was worked out for
  uint32_t stall = 0;        // fetch waits of the lines it enters after its first
};

// Unicorn's CPU and Capstone's disassembler, which only this file sees, and
// the hooks through which Unicorn calls the runner.
struct runner::emulator {
  uc_engine* uc = nullptr;
  csh cs = 0;

  emulator() = default;
  emulator(const emulator&) = delete;
  emulator& operator=(const emulator&) = delete;
  ~emulator() {
    if (uc != nullptr) {
      uc_close(uc);
    }
    if (cs != 0) {
      cs_close(&cs);
    }
  }

  // A 32-bit register by Unicorn's number.
  uint32_t get(int id) const {
    uint32_t v = 0;
    uc_reg_read(uc, id, &v);
    return v;
  }
  void put(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

  static runner& of(void* self) { return *static_cast<runner*>(self); }
  static void block_hook(uc_engine*, uint64_t address, uint32_t size, void* self) {
    of(self).on_block(static_cast<uint32_t>(address), size);
  }
  static void code_hook(uc_engine*, uint64_t address, uint32_t, void* self) {
    of(self).on_instruction(static_cast<uint32_t>(address));
  }
  static void memory_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    of(self).on_data_access(type != UC_MEM_READ, static_cast<uint32_t>(address), static_cast<unsigned>(size));
  }
  // A branch to an EXC_RETURN value, or an exception Unicorn would take.
  static void intr_hook(uc_engine*, uint32_t intno, void* self) {
    runner& c = of(self);
    if (intno == kExceptionExit) {
      c.exception_return(c.pc() | 1u);
      return;
    }
    const std::string what = intno < sizeof kExceptionNames / sizeof kExceptionNames[0]
                                 ? kExceptionNames[intno]
                                 : "exception " + std::to_string(intno);
    c.stop_for_fault(what, c.insn_);
  }
  static bool unmapped_hook(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* self) {
    runner& c = of(self);
    const char* what = type == UC_MEM_WRITE_PROT       ? "write to read-only memory at "
                       : type == UC_MEM_FETCH_UNMAPPED ? "instruction fetch from "
                       : type == UC_MEM_WRITE_UNMAPPED ? "bus error: write to "
                                                       : "bus error: read of ";
    c.stop_for_fault(what + hex(static_cast<uint32_t>(address)) + " (" + std::to_string(8 * size) + "-bit)", c.insn_);
    return false;
  }
  static bool invalid_hook(uc_engine*, void* self) {
    runner& c = of(self);
    c.stop_for_fault("undefined instruction", c.insn_);
    return false;
  }
};

// The System Control Space's model asks for delivery at every access point
// and event; the runner takes the exception at the next block boundary
// instead.
struct runner::scs_link : sim::interrupt_controller {
  scs_link(runner& c, sim::cortex_m_core& n) : owner(c), scs(n) {}
  void deliver() override { owner.run_.exception_due = true; }
  bool wakeup_pending() const override { return scs.wakeup_pending(); }
  void set_primask(bool masked) override { scs.set_primask(masked); }
  void check_sleep() override { scs.check_sleep(); }
  runner& owner;
  sim::cortex_m_core& scs;
};

// Peripherals in whole pages, mapped as Unicorn's MMIO: their accesses go to
// the machine's models through the runner.
struct runner::span {
  runner* owner;
  uint32_t base;
  static uint64_t read(uc_engine*, uint64_t offset, unsigned size, void* self) {
    span* s = static_cast<span*>(self);
    return s->owner->mmio(false, s->base + static_cast<uint32_t>(offset), size, 0);
  }
  static void write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* self) {
    span* s = static_cast<span*>(self);
    s->owner->mmio(true, s->base + static_cast<uint32_t>(offset), size, value);
  }
};

// ---- set-up ------------------------------------------------------------------

runner::runner(sim::machine& m, sim::cortex_m_core& scs, const elf_image& image, const chip_facts& chip, setting s)
    : m_(m),
      scs_(scs),
      image_(image),
      cpu_(chip.cpu),
      setting_(s),
      watches_(
          image, [this] { return reg(cpu_reg::sp); }, [this] { return reg(cpu_reg::lr); }) {
  try {
    open(chip);
  } catch (...) {
    release();
    throw;
  }
}

void runner::open(const chip_facts& chip) {
  emu_ = std::make_unique<emulator>();
  uc_engine*& uc = emu_->uc;
  if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc) != UC_ERR_OK ||
      uc_ctl_set_cpu_model(uc, cpu_ == cycles::cpu_kind::m4 ? UC_CPU_ARM_CORTEX_M4 : UC_CPU_ARM_CORTEX_M0) !=
          UC_ERR_OK) {
    throw std::runtime_error("cannot open the emulated core");
  }
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &emu_->cs) != CS_ERR_OK) {
    throw std::runtime_error("cannot open the disassembler");
  }
  flash_acr_ = chip.flash_acr;
  acr_ = chip.flash_acr_reset;
  io_base_ = chip.single_cycle_io;
  io_size_ = chip.single_cycle_io_size;
  map_memory(chip);
  link_ = std::make_unique<scs_link>(*this, scs_);
  m_.attach_interrupt_controller(*link_);

  uc_hook h;
  uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&emulator::block_hook), this, 1, 0);
  // Unicorn's PC is not brought up to date inside a chain of blocks; this
  // hook, a store per instruction, keeps the address of the one running.
  uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&emulator::code_hook), this, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&emulator::intr_hook), this, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&emulator::invalid_hook), this, 1, 0);
  uc_hook_add(uc, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&emulator::unmapped_hook), this, 1, 0);
  if (cpu_ == cycles::cpu_kind::m0plus) {
    // ARMv6-M faults on every unaligned access; Unicorn's M0 does not.
    uc_hook_add(uc, &h, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&emulator::memory_hook), this, 1,
                0);
  } else if (flash_acr_ != 0u) {
    uc_hook_add(uc, &h, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&emulator::memory_hook), this, flash_base_,
                uint64_t{flash_base_} + flash_size_ - 1u);
  }
  reset();
}

runner::~runner() { release(); }

// What the machine and the libraries hold of this core, given back.
void runner::release() {
  m_.attach_interrupt_controller(scs_);
  for (region& r : memory_) {
    m_.remove_ram(r.bytes.data(), r.bytes.size());
  }
  emu_.reset();
}

void runner::map_memory(const chip_facts& chip) {
  for (const memory_region& r : linker_memory(chip.linker_script)) {
    const bool flash = r.name == "FLASH";
    region reg{r.origin, r.length, std::vector<uint8_t>(r.length, flash ? 0xFFu : 0u)};
    if (flash) {
      flash_base_ = r.origin;
      flash_size_ = r.length;
      memory_.insert(memory_.begin(), std::move(reg));
    } else {
      memory_.push_back(std::move(reg));
    }
  }
  for (const elf_image::segment& seg : image_.segments()) {
    bool placed = false;
    for (region& r : memory_) {
      if (seg.address >= r.base && seg.address - r.base + seg.bytes.size() <= r.size) {
        std::copy(seg.bytes.begin(), seg.bytes.end(), r.bytes.begin() + (seg.address - r.base));
        placed = true;
      }
    }
    if (!placed) {
      throw std::runtime_error(image_.path() + ": a load segment at " + hex(seg.address) + " lies outside memory");
    }
  }
  // Memory seen at two addresses: the linker script's region at one of them
  // shows its bytes at the other too. The system bus's address is the one
  // DMA reaches; the base, on the core's own buses, is not.
  struct view {
    uint32_t at;
    uint32_t size;
    uint8_t* bytes;
  };
  std::vector<view> views;
  for (const memory_alias& a : chip.aliases) {
    const size_t before = views.size();
    for (region& r : memory_) {
      for (const uint32_t at : {a.base, a.alias}) {
        if (at >= r.base && at - r.base + a.size <= r.size) {
          views.push_back({at == a.base ? a.alias : a.base, a.size, r.bytes.data() + (at - r.base)});
        }
      }
    }
    if (views.size() != before + 1u) {
      throw std::runtime_error(chip.linker_script + " lays out the memory at " + hex(a.base) + " and " + hex(a.alias) +
                               " other than once");
    }
  }
  const auto core_only = [&chip](uint32_t base) {
    return std::any_of(chip.aliases.begin(), chip.aliases.end(),
                       [base](const memory_alias& a) { return a.base == base; });
  };
  for (region& r : memory_) {
    const bool flash = r.base == flash_base_;
    const uint32_t perms = flash ? UC_PROT_READ | UC_PROT_EXEC : UC_PROT_ALL;
    if (uc_mem_map_ptr(emu_->uc, r.base, r.size, perms, r.bytes.data()) != UC_ERR_OK) {
      throw std::runtime_error("cannot map memory at " + hex(r.base));
    }
    if (flash) {
      // Booting from main flash aliases it at 0, where the vector table is read.
      uc_mem_map_ptr(emu_->uc, 0, r.size, perms, r.bytes.data());
    } else if (!core_only(r.base)) {
      m_.add_ram(r.base, r.size, r.bytes.data());
    }
  }
  for (const view& v : views) {
    if (uc_mem_map_ptr(emu_->uc, v.at, v.size, UC_PROT_ALL, v.bytes) != UC_ERR_OK) {
      throw std::runtime_error("cannot map memory at " + hex(v.at));
    }
    if (!core_only(v.at)) {
      m_.add_ram(v.at, v.size, v.bytes);
    }
  }
  // The peripherals, in whole pages; an access between two models is still
  // the machine's bus error.
  std::vector<std::pair<uint32_t, uint32_t>> pages;
  for (const sim::machine::range& r : m_.ranges()) {
    const uint32_t first = r.base & ~(kPage - 1u);
    const uint32_t last = (r.base + r.size - 1u) | (kPage - 1u);
    pages.emplace_back(first, last);
  }
  std::sort(pages.begin(), pages.end());
  for (size_t n = 0; n < pages.size();) {
    uint32_t first = pages[n].first;
    uint32_t last = pages[n].second;
    for (++n; n < pages.size() && pages[n].first <= last + 1u; ++n) {
      last = std::max(last, pages[n].second);
    }
    spans_.push_back(std::make_unique<span>(span{this, first}));
    if (uc_mmio_map(emu_->uc, first, uint64_t{last} - first + 1u, &span::read, spans_.back().get(), &span::write,
                    spans_.back().get()) != UC_ERR_OK) {
      throw std::runtime_error("cannot map the peripherals at " + hex(first));
    }
  }
}

void runner::reset() {
  uint32_t vectors[2];
  read(flash_base_, vectors, sizeof vectors);
  set_reg(cpu_reg::sp, vectors[0]);
  set_reg(cpu_reg::xpsr, kXpsrThumb);
  emu_->put(UC_ARM_REG_PRIMASK, 0);
  emu_->put(UC_ARM_REG_CONTROL, 0);
  set_reg(cpu_reg::pc, vectors[1]);
  if ((vectors[1] & 1u) == 0u) {
    run_.fault = "the reset vector " + hex(vectors[1]) + " is not a Thumb address";
  }
}

// ---- memory ------------------------------------------------------------------

void runner::read(uint32_t address, void* out, size_t n) const {
  if (uc_mem_read(emu_->uc, address, out, n) != UC_ERR_OK) {
    throw std::runtime_error("cannot read " + std::to_string(n) + " bytes at " + hex(address));
  }
}

void runner::write(uint32_t address, const void* in, size_t n) {
  if (uc_mem_write(emu_->uc, address, in, n) != UC_ERR_OK) {
    throw std::runtime_error("cannot write " + std::to_string(n) + " bytes at " + hex(address));
  }
}

uint32_t runner::object_of(const std::string& symbol, size_t bytes) const {
  const elf_image::symbol& s = image_.find(symbol);
  if (s.function || s.size != bytes) {
    throw std::runtime_error(symbol + " is " + std::to_string(s.size) + " bytes in the image, not the " +
                             std::to_string(bytes) + " read");
  }
  return s.address;
}

uint32_t runner::pc() const { return reg(cpu_reg::pc); }

uint32_t runner::argument(unsigned n) const {
  if (n > 3u) {
    throw std::runtime_error("a word argument is one of r0 to r3");
  }
  return reg(static_cast<cpu_reg>(n));
}

std::string runner::instruction_at(uint32_t pc) const {
  uint8_t bytes[4] = {};
  if (uc_mem_read(emu_->uc, pc, bytes, sizeof bytes) != UC_ERR_OK) {
    return "(no memory at " + hex(pc) + ")";
  }
  cs_insn* insn = nullptr;
  const size_t n = cs_disasm(emu_->cs, bytes, sizeof bytes, pc, 1, &insn);
  std::string text;
  char code[16];
  if (n == 1u) {
    text = std::string(insn->mnemonic) + " " + insn->op_str;
  } else {
    snprintf(code, sizeof code, "%02X%02X", bytes[1], bytes[0]);
    text = std::string(".hword 0x") + code;
  }
  cs_free(insn, n);
  return text;
}

// ---- the run -----------------------------------------------------------------

void runner::run_until(sim::cycles t) {
  run_.until = t;
  run_.reached = false;
  m_.models_changed();  // the test may have changed models since the last run
  run_.exception_due = true;
  while (run_.fault.empty() && m_.now() < t && !run_.reached) {
    if (run_.paused == pause::asleep) {
      if (!m_.sleep_until(t)) {
        break;
      }
      run_.exception_due = true;
      last_end_ = 0;
    }
    run_.paused = pause::none;
    const uc_err e = uc_emu_start(emu_->uc, pc() | 1u, 0, 0, 0);
    if (!run_.fault.empty()) {
      break;
    }
    if (e != UC_ERR_OK) {
      stop_for_fault(uc_strerror(e), pc());
      break;
    }
    if (run_.paused == pause::asked) {
      continue;
    }
    const uint32_t at = pc();
    if (current_ != nullptr && current_->wfi && at == current_->end) {
      charge_previous(at);
      m_.cycles_per_access = 0;
      try {
        m_.enter_sleep();
      } catch (const sim::fault& f) {
        stop_for_fault(f.what(), at - 2u);
        break;
      }
      run_.paused = pause::asleep;
      continue;
    }
    stop_for_fault("the core stopped for no known reason", at);
  }
}

bool runner::run_to_return(int watch, sim::cycles t) {
  run_.stop_on_return = watch;
  run_until(t);
  run_.stop_on_return = -1;
  return run_.reached;
}

uint32_t runner::scratch(size_t bytes) {
  run_.scratch += static_cast<uint32_t>((bytes + 7u) & ~size_t{7});
  return (reg(cpu_reg::sp) & ~7u) - run_.scratch;
}

uint32_t runner::call(const std::string& function, std::initializer_list<uint32_t> args, sim::cycles limit) {
  // r0 to xPSR, put back after the call.
  constexpr size_t kSaved = static_cast<size_t>(cpu_reg::xpsr) + 1u;
  uint32_t saved[kSaved];
  for (size_t n = 0; n < kSaved; ++n) {
    saved[n] = reg(static_cast<cpu_reg>(n));
  }
  const auto before = [&saved](cpu_reg r) { return saved[static_cast<size_t>(r)]; };
  if (!run_.fault.empty() || current_ != nullptr || (before(cpu_reg::xpsr) & kXpsrException) != 0u ||
      args.size() > 4u) {
    throw std::runtime_error("a call of " + function +
                             " needs a core stopped in thread mode and four arguments at most");
  }
  uint8_t n = 0;
  for (uint32_t a : args) {
    set_reg(static_cast<cpu_reg>(n++), a);
  }
  // The call returns to the last word of flash, erased, which no code runs;
  // the run stops there before it would execute.
  const uint32_t trap = (flash_base_ + flash_size_ - 4u) | 1u;
  set_reg(cpu_reg::sp, (before(cpu_reg::sp) & ~7u) - run_.scratch - 8u);
  set_reg(cpu_reg::lr, trap);
  set_reg(cpu_reg::pc, image_.find(function).address);
  run_.paused = pause::none;
  run_.resumed = false;
  last_end_ = 0;
  run_.stop_at = trap & ~1u;
  run_until(m_.now() + limit);
  run_.stop_at = ~0u;
  run_.scratch = 0;
  if (!run_.reached) {
    throw std::runtime_error("the call of " + function + " did not return" +
                             (run_.fault.empty() ? "" : ": " + run_.fault));
  }
  const uint32_t result = reg(cpu_reg::r0);
  for (size_t k = 0; k < kSaved; ++k) {
    set_reg(static_cast<cpu_reg>(k), saved[k]);
  }
  // As the bench's debugger commands do, the core goes on past a wait for
  // interrupt it was halted in; elsewhere it goes on where it stood.
  run_.resumed = true;
  last_end_ = before(cpu_reg::pc) & ~1u;
  return result;
}

// A stop asked for in the block hook comes before the block runs (a write of
// PC here would cancel it); the next run starts with it.
void runner::stop_here(uint32_t address) {
  uc_emu_stop(emu_->uc);
  run_.paused = pause::asked;
  run_.resumed = true;
  last_end_ = address;
}

void runner::stop_for_fault(const std::string& why, uint32_t pc) {
  if (run_.fault.empty()) {
    run_.fault = why + " at PC " + hex(pc) + " (" + instruction_at(pc) + ")";
  }
  uc_emu_stop(emu_->uc);
}

// ---- the block hook ----------------------------------------------------------

// At each block boundary, before the block at `address` runs: the block
// that ran is charged, the run may stop here, an exception may be taken
// instead, and the watched calls that return or begin here are followed.
void runner::on_block(uint32_t address, uint32_t size) {
  if (!run_.fault.empty()) {
    uc_emu_stop(emu_->uc);
    return;
  }
  const block* ran = current_;
  const bool sequential = finish_previous(address);
  if (address == run_.stop_at) {  // a debugger's call returned
    stop_here(address);
    run_.reached = true;
    return;
  }
  block& b = decode(address, size);
  const uint32_t fetch_wait = first_line_wait(b, sequential, ran != nullptr ? ran->line_cycles.back() : 0u);
  if (!fpu_allowed(b, address)) {
    return;
  }
  if (m_.now() >= run_.until) {  // the run's time is up
    stop_here(address);
    return;
  }
  if (watches_.close_returns(address, m_.now(), run_.stop_on_return)) {  // the call the run waited for returned
    run_.reached = true;
  }
  if (run_.reached) {
    stop_here(address);
    return;
  }
  if (run_.exception_due) {
    run_.exception_due = false;
    if (take_exception(address)) {
      return;
    }
  }
  watches_.open_entries(address, m_.now());
  begin_block(b, fetch_wait, sequential ? ran : nullptr);
}

// Charges the block that ran before `next`, unless this run starts where a
// stop left off; true when `next` follows it straight on.
bool runner::finish_previous(uint32_t next) {
  const bool resumed = run_.resumed;
  run_.resumed = false;
  if (resumed) {
    return false;
  }
  charge_previous(next);  // which sets last_end_
  return next == last_end_;
}

// A floating-point instruction faults unless CPACR opens CP10 and CP11 in
// full; false then, the run stopped.
bool runner::fpu_allowed(const block& b, uint32_t address) {
  if (!b.vfp || (scs_.cpacr() & kCpacrFull) == kCpacrFull) {
    return true;
  }
  stop_for_fault("floating-point instruction with the FPU closed (CPACR " + hex(scs_.cpacr()) + ")", address);
  return false;
}

// The block starts its clock: the wait for its first line, and when it
// follows `before` straight on, its first instruction's cost more or less
// for following that one's last.
void runner::begin_block(block& b, uint32_t fetch_wait, const block* before) {
  const int follow = before != nullptr ? cycles::follow_cycles(cpu_, before->last, b.first) : 0;
  current_ = &b;
  charged_ = 0;
  extra_ = fetch_wait + static_cast<uint64_t>(std::max(follow, 0));
  credit_ = static_cast<uint64_t>(std::max(-follow, 0));
  block_mark_ = m_.now();
}

// The instruction about to run: the bus times its accesses from its
// address, and a debugger may stop before it.
void runner::on_instruction(uint32_t address) {
  insn_ = address;
  if (debug_.active()) {
    at_instruction(address);
  }
}

// ---- the clock ---------------------------------------------------------------

// Finishes the block that ran before `next`: its cycles, the branch into
// `next` when it did not fall through, the waits.
void runner::charge_previous(uint32_t next) {
  if (current_ == nullptr) {
    return;
  }
  const block& p = *current_;
  close_block(uint64_t{p.base} + p.stall + (next != p.end ? p.taken : 0u));
  last_end_ = p.end;
}

// Gives the machine the running block's first `done` core cycles not given
// yet and its waits, less what it saved, and counts its time in the calls
// open; no block runs then.
void runner::close_block(uint64_t done) {
  spend_less_credit((done > charged_ ? done - charged_ : 0u) + extra_);
  watches_.tally(current_->fn, m_.now() - block_mark_);
  current_ = nullptr;
  charged_ = 0;
  extra_ = 0;
  credit_ = 0;
}

// Brings the machine's clock to the instruction at `pc` of the running
// block: an access happens in its last cycle.
void runner::sync(uint32_t pc) {
  if (current_ == nullptr || pc - current_->start >= current_->end - current_->start) {
    spend_core(extra_);
    extra_ = 0;
    return;
  }
  const uint64_t due = current_->before[(pc - current_->start) / 2u] + 1u;
  spend_less_credit((due > charged_ ? due - charged_ : 0u) + extra_);
  charged_ = std::max<uint64_t>(charged_, due);
  extra_ = 0;
}

// Spends `amount` core cycles less what the running block saved: accesses to
// the M0+'s single-cycle I/O port, which the table charges as ordinary loads
// and stores (2) and the port completes in 1, and a first instruction that
// pipelines behind the block before.
void runner::spend_less_credit(uint64_t amount) {
  const uint64_t off = std::min(amount, credit_);
  credit_ -= off;
  spend_core(amount - off);
}

void runner::spend_core(uint64_t core_cycles) {
  if (core_cycles != 0u) {
    m_.spend(core_cycles * m_.core_cycle());
  }
}

// ---- flash wait states -------------------------------------------------------

uint32_t runner::stall_key() const {
  if (flash_acr_ == 0u) {
    return 0;
  }
  const bool hits = setting_ == setting::optimistic && (acr_ & kIcen) != 0u;
  return hits ? 0u : (acr_ & (kLatency | kPrften));
}

void runner::restall(block& b) {
  const uint32_t key = stall_key();
  b.stall_key = key;
  b.stall = 0;
  const uint32_t latency = key & kLatency;
  if (!b.in_flash || latency == 0u) {
    return;
  }
  for (size_t n = 1; n < b.line_cycles.size(); ++n) {
    const uint32_t hidden = (key & kPrften) != 0u ? b.line_cycles[n - 1] : 0u;
    b.stall += latency > hidden ? latency - hidden : 0u;
  }
}

// The fetch of a block's first line from flash: a branch target's costs
// LATENCY, a line reached by falling through the same, less with PRFTEN
// what the prefetch hid behind the cycles executed in the line before
// (`tail_before`); one fetched already costs nothing.
uint32_t runner::first_line_wait(block& b, bool sequential, uint32_t tail_before) {
  if (b.stall_key != stall_key()) {
    restall(b);
  }
  const uint32_t latency = b.stall_key & kLatency;
  if (!b.in_flash || latency == 0u) {
    return 0;
  }
  if (!sequential) {
    return latency;
  }
  if (b.start % kLine != 0u) {
    return 0;
  }
  const uint32_t hidden = (b.stall_key & kPrften) != 0u ? tail_before : 0u;
  return latency > hidden ? latency - hidden : 0u;
}

// ---- blocks ------------------------------------------------------------------

runner::block& runner::decode(uint32_t start, uint32_t size) {
  const uint64_t key = uint64_t{start} << 16 | size;
  auto found = blocks_.find(key);
  if (found != blocks_.end()) {
    return *found->second;
  }
  auto b = std::make_unique<block>();
  b->start = start;
  b->end = start + size;
  b->fn = image_.function_at(start);
  b->in_flash = start - flash_base_ < flash_size_;
  b->before.assign(size / 2u + 1u, 0);
  std::vector<uint8_t> bytes(size);
  read(start, bytes.data(), size);
  cs_insn* insn = nullptr;
  const size_t n = cs_disasm(emu_->cs, bytes.data(), size, start, 0, &insn);
  uint32_t at = start;
  uint32_t line = start / kLine;
  b->line_cycles.push_back(0);
  for (size_t k = 0; k <= n && at < b->end; ++k) {
    cycles::insn cost;  // a halfword the disassembler does not know: Unicorn stops on it
    uint32_t length = 2;
    bool wfi = false;
    if (k < n) {
      cost = cycles::classify(cpu_, insn[k].mnemonic, insn[k].op_str);
      if (k == 0u) {
        b->first = cost;
      } else {
        cost.cost = static_cast<uint32_t>(static_cast<int>(cost.cost) + cycles::follow_cycles(cpu_, b->last, cost));
      }
      b->last = cost;
      length = insn[k].size;
      b->vfp = b->vfp || insn[k].mnemonic[0] == 'v';
      wfi = strcmp(insn[k].mnemonic, "wfi") == 0;
    }
    for (uint32_t h = 0; h < length && at + h < b->end; h += 2u) {
      b->before[(at - start + h) / 2u] = static_cast<uint16_t>(b->base);
    }
    const uint32_t last_line = (at + length - 1u) / kLine;
    if (last_line != line) {
      line = last_line;
      b->line_cycles.push_back(0);
    }
    b->line_cycles.back() = static_cast<uint16_t>(b->line_cycles.back() + cost.cost);
    b->base += cost.cost;
    b->taken = cost.taken_extra;
    b->wfi = wfi;
    at += length;
  }
  cs_free(insn, n);
  block& ref = *b;
  blocks_.emplace(key, std::move(b));
  return ref;
}

// ---- exceptions --------------------------------------------------------------

bool runner::take_exception(uint32_t return_address) {
  scs_.set_primask((emu_->get(UC_ARM_REG_PRIMASK) & 1u) != 0u);
  const int e = scs_.next_exception();
  if (e < 0) {
    return false;
  }
  const uint32_t control = emu_->get(UC_ARM_REG_CONTROL);
  if ((control & (kControlSpsel | kControlFpca)) != 0u) {
    stop_for_fault("exception entry from the process stack or with a floating-point context (CONTROL " + hex(control) +
                       ") is not modelled",
                   return_address);
    return true;
  }
  uint32_t frame[kFrameWords];
  for (size_t n = 0; n < kFramePc; ++n) {
    frame[n] = reg(kFrameRegs[n]);
  }
  const uint32_t xpsr = reg(cpu_reg::xpsr);
  const bool from_thread = (xpsr & kXpsrException) == 0u;
  uint32_t frame_sp = reg(cpu_reg::sp) - kFrameBytes;
  frame[kFramePc] = return_address;
  frame[kFrameXpsr] = xpsr & ~kXpsrRealigned;
  if ((frame_sp & 4u) != 0u) {
    frame_sp &= ~7u;
    frame[kFrameXpsr] |= kXpsrRealigned;
  }
  uint32_t handler = 0;
  const uint32_t table = scs_.vtor();
  if (uc_mem_write(emu_->uc, frame_sp, frame, sizeof frame) != UC_ERR_OK ||
      uc_mem_read(emu_->uc, table + 4u * static_cast<uint32_t>(e), &handler, 4) != UC_ERR_OK) {
    stop_for_fault("exception " + std::to_string(e) + ": stacking at " + hex(frame_sp) + " or its vector failed",
                   return_address);
    return true;
  }
  if ((handler & 1u) == 0u) {
    stop_for_fault("exception " + std::to_string(e) + ": vector " + hex(handler) + " is not a Thumb address",
                   return_address);
    return true;
  }
  set_reg(cpu_reg::sp, frame_sp);
  set_reg(cpu_reg::lr, from_thread ? kExcReturnToThread : kExcReturnToHandler);
  emu_->put(UC_ARM_REG_IPSR, static_cast<uint32_t>(e));
  set_reg(cpu_reg::pc, handler);
  scs_.enter(static_cast<unsigned>(e));
  const uint32_t vector_wait = table - flash_base_ < flash_size_ || table < flash_size_ ? stall_key() & kLatency : 0u;
  const sim::cycles before = m_.now();
  spend_core(cycles::exception_entry_cycles(cpu_) + vector_wait);
  watches_.tally(call_watches::kExceptions, m_.now() - before);
  current_ = nullptr;
  last_end_ = 0;
  run_.exception_due = true;  // one of higher priority may arrive before the handler's first instruction
  return true;
}

void runner::exception_return(uint32_t exc_return) {
  charge_previous(exc_return & ~1u);
  if (exc_return != kExcReturnToThread && exc_return != kExcReturnToHandler) {
    stop_for_fault("return to " + hex(exc_return) +
                       ": only returns to the main stack without a floating-point "
                       "frame are modelled",
                   exc_return);
    return;
  }
  uint32_t sp = reg(cpu_reg::sp);
  uint32_t frame[kFrameWords];
  if (uc_mem_read(emu_->uc, sp, frame, sizeof frame) != UC_ERR_OK) {
    stop_for_fault("unstacking at " + hex(sp) + " failed", exc_return);
    return;
  }
  for (size_t n = 0; n < kFramePc; ++n) {
    set_reg(kFrameRegs[n], frame[n]);
  }
  sp += kFrameBytes + ((frame[kFrameXpsr] & kXpsrRealigned) != 0u ? 4u : 0u);
  const uint32_t xpsr = frame[kFrameXpsr] & ~kXpsrRealigned;
  set_reg(cpu_reg::sp, sp);
  set_reg(cpu_reg::xpsr, xpsr);
  set_reg(cpu_reg::pc, frame[kFramePc]);
  scs_.leave();
  if (((exc_return & kExcReturnThreadBit) != 0u) != (scs_.active_exception() == 0u) ||
      (scs_.active_exception() != 0u && (xpsr & kXpsrException) != scs_.active_exception())) {
    stop_for_fault("exception return to " + hex(exc_return) + " does not match the active exceptions", frame[kFramePc]);
    return;
  }
  const sim::cycles before = m_.now();
  spend_core(cycles::exception_return_cycles(cpu_));
  watches_.tally(call_watches::kExceptions, m_.now() - before);
  last_end_ = 0;
  run_.exception_due = true;  // the next pending exception is taken after a full return (no tail-chain saving)
}

// ---- the bus -----------------------------------------------------------------

// A peripheral access, timed from the instruction making it: the clock is
// brought to its last cycle and the bus waits for the address.
uint64_t runner::mmio(bool write, uint32_t address, unsigned size, uint64_t value) {
  const uint32_t at = insn_;
  sync(at);
  m_.cycles_per_access = bus_wait(address) * m_.core_cycle();
  try {
    if (write) {
      m_.cpu_write(address, size, static_cast<uint32_t>(value));
      if (address == flash_acr_ && flash_acr_ != 0u) {
        acr_ = static_cast<uint32_t>(value);
      }
    } else {
      value = m_.cpu_read(address, size);
    }
    run_.exception_due = true;
    credit_ += io_credit(address);
    return value;
  } catch (const sim::fault& f) {
    stop_for_fault(f.what(), at);
    return 0;
  }
}

// A load or store that Unicorn let through: on the M0+ an unaligned one is
// a fault, and a data read from flash may wait.
void runner::on_data_access(bool write, uint32_t address, unsigned size) {
  if (cpu_ == cycles::cpu_kind::m0plus && address % size != 0u) {
    stop_for_fault(
        "unaligned " + std::to_string(8u * size) + "-bit " + (write ? "write to " : "read of ") + hex(address), insn_);
    return;
  }
  if (!write && address - flash_base_ < flash_size_ && flash_acr_ != 0u) {
    const bool hits = setting_ == setting::optimistic && (acr_ & kDcen) != 0u;
    if (!hits) {
      extra_ += acr_ & kLatency;
    }
  }
}

uint32_t runner::bus_wait(uint32_t address) const {
  if (address >= kCorePrivate || address - io_base_ < io_size_) {
    return 0;
  }
  return setting_ == setting::optimistic ? 1u : 3u;
}

uint32_t runner::io_credit(uint32_t address) const {
  return cpu_ == cycles::cpu_kind::m0plus && address - io_base_ < io_size_ ? 1u : 0u;
}

// ---- a debugger's control ----------------------------------------------------

uint32_t runner::reg(cpu_reg r) const { return emu_->get(unicorn_id(r)); }

void runner::set_reg(cpu_reg r, uint32_t value) {
  // Unicorn takes bit 0 of a PC written as the Thumb state.
  emu_->put(unicorn_id(r), r == cpu_reg::pc ? value | 1u : value);
}

void runner::set_breakpoints(std::vector<uint32_t> addresses) { debug_.breakpoints = std::move(addresses); }

void runner::resume(bool step) { debug_.step = step ? stepping::pass_then_stop : stepping::pass; }

bool runner::run_debug(sim::cycles t) {
  debug_.broke = false;
  run_until(t);
  return debug_.broke;
}

void runner::halt() {
  debug_.step = stepping::off;
  if (run_.paused == pause::asleep) {
    run_.paused = pause::none;
    run_.exception_due = true;
    last_end_ = 0;
  }
}

void runner::at_instruction(uint32_t address) {
  if (debug_.step == stepping::pass) {
    debug_.step = stepping::off;
  } else if (debug_.step == stepping::pass_then_stop) {
    debug_.step = stepping::stop;
  } else if (debug_.step == stepping::stop ||
             std::find(debug_.breakpoints.begin(), debug_.breakpoints.end(), address) != debug_.breakpoints.end()) {
    stop_inside(address);
  }
}

// Stops the run before the instruction at `address`: of the block running,
// the instructions before it are charged, and the next run goes on from it
// as the block would have.
void runner::stop_inside(uint32_t address) {
  if (current_ != nullptr && address - current_->start < current_->end - current_->start) {
    close_block(current_->before[(address - current_->start) / 2u]);
  } else {
    charge_previous(address);
  }
  last_end_ = address;
  debug_.step = stepping::off;
  debug_.broke = true;
  run_.reached = true;
  run_.paused = pause::asked;
  uc_emu_stop(emu_->uc);
}

}  // namespace timed
