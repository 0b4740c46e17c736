/*
 * Stores one value per table entry, found by linear search on offset; writes pass the writable
 * mask and then call written() with the prior value.
 */
#include "tools/sim/register_file.h"

namespace sim {

register_file::register_file(machine& m, std::string name, std::vector<reg_def> regs)
    : device(m, std::move(name)), defs_(std::move(regs)), values_(defs_.size(), 0u) {
  // Named explicitly: in the constructor only this class's reset() can run, since derived
  // overrides are not yet reachable.
  register_file::reset();
}

void register_file::reset() {
  for (size_t i = 0; i < defs_.size(); ++i) {
    values_[i] = defs_[i].reset;
  }
}

size_t register_file::index(uint32_t offset) const {
  for (size_t i = 0; i < defs_.size(); ++i) {
    if (defs_[i].offset == offset) {
      return i;
    }
  }
  // fault() does not return, so no value is needed here.
  fault("no register at offset " + hex32(offset) + " in the model");
}

uint32_t& register_file::at(uint32_t offset) { return values_[index(offset)]; }

const uint32_t& register_file::at(uint32_t offset) const { return values_[index(offset)]; }

std::string register_file::register_name(uint32_t offset) const {
  for (const reg_def& d : defs_) {
    if (d.offset == offset) {
      return d.name;
    }
  }
  return {};
}

uint32_t register_file::read(uint32_t offset, unsigned width) {
  require_width(offset, width, 4u);
  return read_value(offset);
}

void register_file::write(uint32_t offset, unsigned width, uint32_t value) {
  require_width(offset, width, 4u);
  const size_t i = index(offset);
  const uint32_t old = values_[i];
  const uint32_t w = defs_[i].writable;
  // Only writable bits take the new value: old 0x00FF, writable 0x0F0F and value 0xFFFF give
  // 0x0FFF.
  values_[i] = (old & ~w) | (value & w);
  written(offset, old);
}

}  // namespace sim
