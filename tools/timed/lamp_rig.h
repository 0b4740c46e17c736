// The lamp with its three PCA9956B on the timed core, as every lamp
// scenario boots and samples it, and the far end's frames its AI wire
// carries.
#ifndef TOOLS_TIMED_LAMP_RIG_H
#define TOOLS_TIMED_LAMP_RIG_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "lamp_control/ai_wire.h"
#include "tools/sim/pca9956b_target.h"
#include "tools/timed/chips.h"
#include "tools/timed/elf_image.h"
#include "tools/timed/scenarios.h"

namespace timed {

// A frame of the far end, as its encoder makes it.
template <typename Record>
std::vector<uint8_t> framed(bool (*encode)(const Record*, uint8_t*, size_t, size_t*), const Record& record) {
  uint8_t frame[AIW_MAX_PACKET_BYTES];
  size_t n = 0;
  if (!encode(&record, frame, sizeof frame, &n)) {
    throw std::runtime_error("a frame of the far end did not encode");
  }
  return std::vector<uint8_t>(frame, frame + n);
}

// A result of the far end for `ticket`.
std::vector<uint8_t> result_frame(uint32_t ticket);

// The lamp with its three PCA9956B on the timed core, booted through dark
// initialisation into the error scan, with what its records and calls show
// sampled as it runs.
struct lamp_rig {
  outcome& o;
  sim::stm32g030 chip;
  sim::lamp_pca9956b_bank bank{chip};
  elf_image elf{firmware_elf("lamp_firmware")};
  runner c;
  uint32_t state_at;
  int poll, pass, inputs, adc, rx;
  sim::cycles configuring_from = 0;
  sim::cycles reading_from = 0;
  sim::cycles fault_at = 0;
  uint32_t last_sequence = 0;
  uint32_t scans = 0;
  uint32_t unpublished = 0;  // cycles the bank completed that never reached the record
  uint32_t staged_from = 0;  // of those, the cycle a staging began after (taken before it is handed out)
  uint32_t worst_scan_ms = 0;
  uint32_t ring_high = 0;
  // The receive ring's drains: each of the loop's reads of it (a byte taken
  // out, or none there) and each look at its fill that finds it empty. The
  // longest stretch between two, by the diagnostics state at the later one.
  uint32_t head_at = 0;
  uint32_t tail_at = 0;
  sim::cycles last_drain = 0;
  std::map<std::string, sim::cycles> drain_gaps;
  // The same cycles on the core's clock: from the START of a cycle's first
  // read to the byte of its last. The first read is the one of chip 0's
  // MODE2 that follows chip 2's MODE2 (the cycle's first three reads are
  // MODE2 too): the previous transfer's address and byte sent, then the
  // read's own register, tell it.
  uint32_t cycle_reads = 0;  // reads begun in the cycle being timed, 0 when none is
  sim::cycles cycle_from = 0;
  sim::cycles worst_cycle = 0;
  uint32_t previous_address = 0;
  uint32_t previous_byte = 0;
  uint32_t cycles_timed = 0;

  lamp_rig(outcome& out, setting s);

  uint32_t ring_fill() const;
  void drained();
  uint32_t state() const;
  // Boot and dark initialisation, at most 1 s.
  void boot();
  // The figures every lamp scenario reports, and the failures its records
  // show.
  void report(const std::string& scenario);
};

}  // namespace timed

#endif
