// A block of plain registers: each has a reset value and bits that writes
// may change; an offset not in the table is refused. Derived models add
// behaviour by overriding written() (and read_value() for live bits).
#ifndef TOOLS_SIM_REGISTER_FILE_H
#define TOOLS_SIM_REGISTER_FILE_H

#include <stdint.h>

#include <vector>

#include "tools/sim/sim.h"

namespace sim {

class register_file : public device {
 public:
  struct reg_def {
    uint32_t offset;
    const char* name;
    uint32_t reset;
    uint32_t writable;  // bits a write changes; 0: read-only (writes ignored)
  };

  register_file(machine& m, std::string name, std::vector<reg_def> regs);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  void reset() override;

  // The stored value (tests may set it directly, as a fault would).
  uint32_t& at(uint32_t offset);
  const uint32_t& at(uint32_t offset) const;
  // A block's clock gate in an RCC: bit `bit` of the enable register at
  // `enable` and of the reset register at `reset`.
  clock_gate gate(uint32_t enable, uint32_t reset, unsigned bit) const {
    return {&at(enable), 1u << bit, &at(reset), 1u << bit};
  }

 protected:
  // After a write changed the stored value from `old`.
  virtual void written(uint32_t offset, uint32_t old) { (void)offset, (void)old; }
  virtual uint32_t read_value(uint32_t offset) { return at(offset); }

 private:
  size_t index(uint32_t offset) const;
  std::vector<reg_def> defs_;
  std::vector<uint32_t> values_;
};

}  // namespace sim

#endif
