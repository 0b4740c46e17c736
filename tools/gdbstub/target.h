// A program image on its simulated board, on the timed core, as a debug
// probe sees it: registers in GDB's order, memory through the debug port,
// breakpoints, and a core that runs, steps and halts. A halt stops the
// core's clock; the wall-clock time it stands for (`halt_us` per halt)
// reaches the timers that the chip's DBGMCU freeze bits leave running.
#ifndef TOOLS_GDBSTUB_TARGET_H
#define TOOLS_GDBSTUB_TARGET_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/timed/runner.h"

namespace gdbstub {

struct board;

class target {
 public:
  // `board_name`: "lamp", "vacuum" or "drill"; empty: from the image's name.
  target(const std::string& elf, std::string board_name, timed::setting s, uint64_t halt_us);
  ~target();
  target(const target&) = delete;
  target& operator=(const target&) = delete;

  const std::string& board_name() const { return board_name_; }
  // Power-on reset: a fresh board, the core halted at its reset vector.
  void reset();

  // The target description (target.xml) and the registers it lists.
  const std::string& description() const { return description_; }
  size_t registers() const;
  // Register `n` as little-endian bytes, and its write; false: no such one.
  bool read_register(size_t n, std::vector<uint8_t>& bytes) const;
  bool write_register(size_t n, const std::vector<uint8_t>& bytes);

  // Memory as the debug port reaches it: RAM and flash, and the peripherals
  // through their models (word, halfword or byte accesses as the address
  // allows). Flash takes no write. False: an access failed.
  bool read(uint32_t address, size_t n, std::vector<uint8_t>& bytes);
  bool write(uint32_t address, std::vector<uint8_t> bytes);

  // Breakpoints: 256 software ones, far more than a session sets, and each
  // instruction the core runs is looked up among them; hardware ones as
  // many as the core's breakpoint unit has comparators. False: none left.
  bool insert_breakpoint(bool hardware, uint32_t address);
  void remove_breakpoint(bool hardware, uint32_t address);

  // Run control. resume() ends a halt (the unfrozen timers count its time);
  // run() runs the core for `dt` at most, and stops it at a breakpoint, the
  // end of a step or a fault, which halts it: true then.
  bool halted() const { return halted_; }
  void halt();
  void resume(bool step);
  bool run(sim::cycles dt);
  sim::cycles ms(uint64_t n) const;
  const std::string& fault() const;

 private:
  void boot();
  void update_breakpoints();
  bool access(uint32_t address, uint8_t* bytes, size_t n, bool write);

  std::string board_name_;
  timed::setting setting_;
  uint64_t halt_us_;
  timed::elf_image elf_;
  std::unique_ptr<board> board_;
  std::unique_ptr<timed::runner> runner_;
  std::string description_;
  std::vector<std::pair<uint32_t, uint32_t>> peripherals_;  // base, size
  uint32_t flash_base_ = 0;
  uint32_t flash_size_ = 0;
  bool m4_ = false;  // a Cortex-M4 with its FPU, else a Cortex-M0+
  std::vector<uint32_t> software_;
  std::vector<uint32_t> hardware_;
  bool halted_ = true;
};

}  // namespace gdbstub

#endif
