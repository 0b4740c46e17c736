#include "tools/gdbstub/target.h"

#include <string.h>

#include <algorithm>
#include <stdexcept>

#include "tools/sim/pca9956b_target.h"
#include "tools/sim/stm32g030_chip.h"
#include "tools/sim/stm32g431_chip.h"
#include "tools/sim/vacuum_board.h"
#include "tools/timed/chips.h"

namespace gdbstub {

// A board with its chip, as the image finds it at power-on.
struct board {
  virtual ~board() = default;
  virtual sim::machine& chip() = 0;
  virtual sim::cortex_m_core& scs() = 0;  // its System Control Space model
  virtual timed::chip_facts facts() = 0;
  // The chip's DBGMCU decides which timers count a halt's time; a chip
  // without its model here lets none of them count it.
  virtual void halted_for(sim::cycles wall) { (void)wall; }
};

namespace {

constexpr size_t kSoftwareBreakpoints = 256;

// The lamp with its three PCA9956B, the analog side at rest as the timed
// scenarios set it: NTC at 25 degC (half of VDDA), 3 V on the LED rail
// (halved), 100 mA through the sense.
struct lamp_board : board {
  lamp_board() {
    g030.adc.set_input_uv(1, g030.adc.vdda_uv() / 2u);
    g030.adc.set_input_uv(5, 1500000);
    g030.adc.set_input_uv(6, 20000);
  }
  sim::machine& chip() override { return g030; }
  sim::cortex_m_core& scs() override { return g030.core; }
  timed::chip_facts facts() override { return timed::facts_of(g030); }
  sim::stm32g030 g030;
  sim::lamp_pca9956b_bank bank{g030};
};

// The dust collector on a 12 V supply, 250 Pa at the sensor.
struct vacuum_board : board {
  vacuum_board() {
    b.set_nominal_inputs();
    b.sensor.set_count(0x080000);
  }
  sim::machine& chip() override { return b.chip; }
  sim::cortex_m_core& scs() override { return b.chip.core; }
  timed::chip_facts facts() override { return timed::facts_of(b.chip); }
  sim::vacuum_board b;
};

// The drill board: its DRV8316 on SPI2, the current-sense outputs at
// mid-scale (the ADC model's level out of reset). The compute diagnostic
// and the FOC probe run on it too.
struct drill_board : board {
  sim::machine& chip() override { return g431; }
  sim::cortex_m_core& scs() override { return g431.core; }
  timed::chip_facts facts() override { return timed::facts_of(g431); }
  void halted_for(sim::cycles wall) override { g431.halted_for(wall); }
  sim::stm32g431 g431;
};

std::unique_ptr<board> make_board(const std::string& name) {
  if (name == "lamp") {
    return std::make_unique<lamp_board>();
  }
  if (name == "vacuum") {
    return std::make_unique<vacuum_board>();
  }
  if (name == "drill") {
    return std::make_unique<drill_board>();
  }
  throw std::runtime_error("no board '" + name + "' (lamp, vacuum or drill)");
}

// The board an image runs on, from its file name (lamp_firmware.elf, ...).
std::string board_of(const std::string& elf) {
  const std::string file = elf.substr(elf.find_last_of('/') + 1u);
  for (const char* name : {"lamp", "vacuum", "drill"}) {
    if (file.rfind(name, 0) == 0u) {
      return name;
    }
  }
  throw std::runtime_error(elf + ": the board is not in the image's name; name it with --board");
}

// [address, address + n) meets [base, base + size).
bool overlaps(uint32_t address, size_t n, uint32_t base, uint32_t size) {
  return address - base < size || base - address < n;
}

timed::cpu_reg nth(timed::cpu_reg first, int n) { return static_cast<timed::cpu_reg>(static_cast<int>(first) + n); }

// GDB's registers for an M-profile core: r0 to r15 and xPSR, then with the
// FPU d0 to d15 and FPSCR. A double register is two single ones, d<n> the
// pair s<2n> (its low word) and s<2n+1>.
struct reg {
  std::string name;
  timed::cpu_reg first;
  unsigned bytes;
};
std::vector<reg> registers_of(bool fpu) {
  static const char* const kCore[] = {"r0", "r1",  "r2",  "r3",  "r4", "r5", "r6", "r7",  "r8",
                                      "r9", "r10", "r11", "r12", "sp", "lr", "pc", "xpsr"};
  std::vector<reg> r;
  for (int n = 0; n <= static_cast<int>(timed::cpu_reg::xpsr); ++n) {
    r.push_back({kCore[n], nth(timed::cpu_reg::r0, n), 4});
  }
  if (fpu) {
    for (int n = 0; n < 16; ++n) {
      r.push_back({"d" + std::to_string(n), nth(timed::cpu_reg::s0, 2 * n), 8});
    }
    r.push_back({"fpscr", timed::cpu_reg::fpscr, 4});
  }
  return r;
}

std::string description_of(const std::vector<reg>& regs) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
      "<architecture>arm</architecture>\n<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
  for (size_t n = 0; n < regs.size(); ++n) {
    const std::string& name = regs[n].name;
    if (name == "d0") {
      xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
    }
    const char* type = name == "sp"          ? " type=\"data_ptr\""
                       : name == "pc"        ? " type=\"code_ptr\""
                       : regs[n].bytes == 8u ? " type=\"ieee_double\" group=\"float\""
                       : name == "fpscr"     ? " type=\"int\" group=\"float\""
                                             : "";
    xml += "<reg name=\"" + name + "\" bitsize=\"" + std::to_string(8u * regs[n].bytes) + "\" regnum=\"" +
           std::to_string(n) + "\"" + type + "/>\n";
  }
  return xml + "</feature>\n</target>\n";
}

}  // namespace

target::target(const std::string& elf, std::string board_name, timed::setting s, uint64_t halt_us)
    : board_name_(board_name.empty() ? board_of(elf) : std::move(board_name)),
      setting_(s),
      halt_us_(halt_us),
      elf_(elf) {
  boot();
}

target::~target() { runner_.reset(); }

void target::boot() {
  board_ = make_board(board_name_);
  const timed::chip_facts facts = board_->facts();
  runner_ = std::make_unique<timed::runner>(board_->chip(), board_->scs(), elf_, facts, setting_);
  m4_ = facts.cpu == cycles::cpu_kind::m4;
  description_ = description_of(registers_of(m4_));
  peripherals_.clear();
  for (const sim::machine::range& r : board_->chip().ranges()) {
    peripherals_.emplace_back(r.base, r.size);
  }
  for (const timed::memory_region& r : timed::linker_memory(facts.linker_script)) {
    if (r.name == "FLASH") {
      flash_base_ = r.origin;
      flash_size_ = r.length;
    }
  }
  update_breakpoints();
  halted_ = true;
}

void target::update_breakpoints() {
  std::vector<uint32_t> all = software_;
  all.insert(all.end(), hardware_.begin(), hardware_.end());
  runner_->set_breakpoints(all);
}

void target::reset() {
  runner_.reset();
  board_.reset();
  boot();
}

size_t target::registers() const { return registers_of(m4_).size(); }

bool target::read_register(size_t n, std::vector<uint8_t>& bytes) const {
  const std::vector<reg> regs = registers_of(m4_);
  if (n >= regs.size()) {
    return false;
  }
  uint64_t v = runner_->reg(regs[n].first);
  if (regs[n].bytes == 8u) {
    v |= uint64_t{runner_->reg(nth(regs[n].first, 1))} << 32;
  }
  bytes.resize(regs[n].bytes);
  memcpy(bytes.data(), &v, bytes.size());  // the host is little-endian, as the target
  return true;
}

bool target::write_register(size_t n, const std::vector<uint8_t>& bytes) {
  const std::vector<reg> regs = registers_of(m4_);
  if (n >= regs.size() || bytes.size() != regs[n].bytes) {
    return false;
  }
  uint64_t v = 0;
  memcpy(&v, bytes.data(), bytes.size());
  runner_->set_reg(regs[n].first, static_cast<uint32_t>(v));
  if (regs[n].bytes == 8u) {
    runner_->set_reg(nth(regs[n].first, 1), static_cast<uint32_t>(v >> 32));
  }
  return true;
}

// The debug port's accesses: RAM and flash through the core's memory, the
// peripherals through their models as a bus master's, each access the
// widest that the address and the length allow.
bool target::access(uint32_t address, uint8_t* bytes, size_t n, bool write) {
  const bool peripheral = std::any_of(peripherals_.begin(), peripherals_.end(),
                                      [&](const auto& p) { return overlaps(address, n, p.first, p.second); });
  try {
    if (!peripheral) {
      if (write) {
        runner_->write(address, bytes, n);
      } else {
        runner_->read(address, bytes, n);
      }
      return true;
    }
    for (size_t at = 0; at < n;) {
      const uint32_t a = address + static_cast<uint32_t>(at);
      const unsigned width = a % 4u == 0u && n - at >= 4u ? 4u : a % 2u == 0u && n - at >= 2u ? 2u : 1u;
      uint32_t v = 0;
      if (write) {
        memcpy(&v, bytes + at, width);
        if (!board_->chip().master_write(a, width, v)) {
          return false;
        }
      } else if (board_->chip().master_read(a, width, &v)) {
        memcpy(bytes + at, &v, width);
      } else {
        return false;
      }
      at += width;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool target::read(uint32_t address, size_t n, std::vector<uint8_t>& bytes) {
  bytes.assign(n, 0);
  return access(address, bytes.data(), n, false);
}

bool target::write(uint32_t address, std::vector<uint8_t> bytes) {
  const size_t n = bytes.size();
  if (overlaps(address, n, flash_base_, flash_size_) || overlaps(address, n, 0, flash_size_)) {
    return false;  // flash takes no write from here: the image is the ELF's
  }
  return access(address, bytes.data(), n, true);
}

bool target::insert_breakpoint(bool hardware, uint32_t address) {
  std::vector<uint32_t>& list = hardware ? hardware_ : software_;
  // GDB sends a Z again when our acknowledgement went missing: a breakpoint
  // set twice is one, which one z removes.
  if (std::find(list.begin(), list.end(), address) != list.end()) {
    return true;
  }
  // The M4's flash patch and breakpoint unit compares 6 instruction
  // addresses, the M0+'s breakpoint unit 4.
  const size_t comparators = m4_ ? 6u : 4u;
  if (list.size() == (hardware ? comparators : kSoftwareBreakpoints)) {
    return false;
  }
  list.push_back(address);
  update_breakpoints();
  return true;
}

void target::remove_breakpoint(bool hardware, uint32_t address) {
  std::vector<uint32_t>& list = hardware ? hardware_ : software_;
  const auto at = std::find(list.begin(), list.end(), address);
  if (at != list.end()) {
    list.erase(at);
  }
  update_breakpoints();
}

void target::halt() {
  runner_->halt();
  halted_ = true;
}

void target::resume(bool step) {
  if (halted_) {
    board_->halted_for(board_->chip().us(halt_us_));
  }
  halted_ = false;
  runner_->resume(step);
}

bool target::run(sim::cycles dt) {
  const bool stopped = runner_->faulted() || runner_->run_debug(board_->chip().now() + dt) || runner_->faulted();
  if (stopped) {
    halt();
  }
  return stopped;
}

sim::cycles target::ms(uint64_t n) const { return board_->chip().ms(n); }

const std::string& target::fault() const { return runner_->fault(); }

}  // namespace gdbstub
