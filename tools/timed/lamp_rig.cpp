/*
 * Builds the lamp rig: a simulated STM32G030 running the lamp firmware, with resting analog inputs
 * and watches on named functions of the image. The constructor's callbacks sample as the program
 * runs: entry to each runtime poll records when the diagnostics state first reaches configuring,
 * reading or fault, and counts published scan cycles from the debug snapshot; a bus hook on I2C1
 * times each scan cycle on the core's clock; entries to the UART receive functions track the
 * ring's fill and the gaps between drains. boot runs the program until dark initialisation ends, a
 * fault latches, the core faults, or 1 s passes. report then turns these samples into figures with
 * their limits, and into failures. result_frame builds the far end's result frames that scenarios
 * inject.
 */
#include "tools/timed/lamp_rig.h"

#include <algorithm>

#include "lamp_target/include/lamp_image.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/timed/scenario_rig.h"

namespace timed {

namespace {

// Indexed by state number through name_in, so the order must follow the state enumeration, as the
// static_assert checks for four of the states.
const char* const kLampStates[] = {"LDR_UNINITIALIZED", "LDR_RESET_HOLD",  "LDR_RESET_RECOVERY", "LDR_READING",
                                   "LDR_FAULT",         "LDR_CONFIGURING", "LDR_FRAME_STAGING"};
static_assert(LDR_READING == 3 && LDR_FAULT == 4 && LDR_CONFIGURING == 5 && LDR_FRAME_STAGING == 6,
              "the names follow the states' numbers");

// Half the time the wire's full rate (46 bytes/ms at 460800 baud) takes to
// fill the receive ring (255 bytes): the longest the loop may leave it alone.
constexpr double kDrainGapMs = 2.75;

}  // namespace

// Fixed session, calibration and 61 channels; the source frame sequence runs one ahead of the
// ticket, so ticket 5 carries 6.
std::vector<uint8_t> result_frame(uint32_t ticket) {
  aiw_result r{};
  r.session_id = 7;
  r.ticket_id = ticket;
  r.calibration_id = 1;
  r.channels = 61;
  r.capture_baseline_seq = 1;
  r.source_frame_seq = ticket + 1u;
  return framed(aiw_encode_result, r);
}

// The runner is built from chip and elf, which works because those members are declared, and so
// constructed, before c.
lamp_rig::lamp_rig(outcome& out, setting s) : o(out), c(chip, chip.core, elf, facts_of(chip), s) {
  o.image = "lamp_firmware";
  o.timing = s;
  // The analog side at rest: NTC at 25 degC (half of VDDA), 3 V on the
  // LED rail (halved), 100 mA through the sense (1 uV per 5 uA).
  chip.adc.set_input_uv(1, chip.adc.vdda_uv() / 2u);
  chip.adc.set_input_uv(5, 1500000);
  chip.adc.set_input_uv(6, 20000);
  state_at = c.address_of(IMAGE_SYMBOL(lamp_debug_diagnostic_state));
  // The labeller splits each function's calls by the diagnostics state at entry; report prints one
  // figure per state under that label.
  poll = c.watch(IMAGE_SYMBOL(lamp_diagnostic_runtime_poll), [this] { return name_in(kLampStates, state()); });
  pass = c.watch(IMAGE_SYMBOL(lamp_diagnostics_pass), [this] { return name_in(kLampStates, state()); });
  inputs = c.watch(IMAGE_SYMBOL(lamp_input_pass));
  adc = c.watch(IMAGE_SYMBOL(lamp_adc_poll));
  rx = c.watch(IMAGE_SYMBOL(lamp_uart_rx_read));

  // Dark initialisation and scan cycles as the records show them at each
  // poll; the receive ring's fill at each read of it, and its drains.
  const uint32_t snapshot_at = c.address_of(IMAGE_SYMBOL(lamp_debug_diagnostic_snapshot));
  // Each start time is taken only once; reading counts only after configuring was seen, and a zero
  // start time means it has not happened yet.
  c.on_entry(poll, [this, snapshot_at] {
    const uint32_t st = state();
    if (st == LDR_CONFIGURING && configuring_from == 0u) {
      configuring_from = chip.now();
    } else if (st == LDR_READING && configuring_from != 0u && reading_from == 0u) {
      reading_from = chip.now();
    } else if (st == LDR_FAULT && fault_at == 0u) {
      fault_at = chip.now();
    }
    const pca_async_snapshot snap = c.read<pca_async_snapshot>(snapshot_at);
    // A jump in the snapshot sequence counts the skipped cycles: going from 4 to 7 adds 2 to
    // unpublished. The first sequence seen only sets the baseline.
    if (snap.sequence != last_sequence) {
      if (last_sequence != 0u) {
        unpublished += snap.sequence - last_sequence - 1u;
      }
      last_sequence = snap.sequence;
      ++scans;
      worst_scan_ms = std::max(worst_scan_ms, snap.completed_ms - snap.first_read_ms);
    }
  });
  // The records' times are whole milliseconds; the bus shows where a
  // cycle's 24 reads begin and end.
  chip.add_hook([this](sim::access& a) {
    namespace dev = stm32g030;
    constexpr uint32_t kCr2 = dev::I2C1.address + offsetof(dev::i2c_regs, CR2);
    constexpr uint32_t kTxdr = dev::I2C1.address + offsetof(dev::i2c_regs, TXDR);
    constexpr uint32_t kRxdr = dev::I2C1.address + offsetof(dev::i2c_regs, RXDR);
    constexpr uint8_t kChips[PCA_BANK_CHIPS] = PCA_BANK_ADDRESSES;
    // A CR2 write with START set and RD_WRN clear begins a write transfer; the 7-bit target
    // address sits in bits 7:1 of the value.
    if (a.kind == sim::op::write && a.address == kCr2 &&
        (a.value & (dev::I2C_CR2_START | dev::I2C_CR2_RD_WRN)) == dev::I2C_CR2_START) {
      const uint32_t address = (a.value >> 1) & 0x7Fu;
      if (state() != LDR_READING) {
        cycle_reads = 0;  // a paused scan starts over from its first read
      } else if (cycle_reads == 0u && address == kChips[0] && previous_address == kChips[PCA_BANK_CHIPS - 1u] &&
                 previous_byte == PCA_FAULT_REG_MODE2) {
        cycle_reads = 1;
        cycle_from = a.time;
      } else if (cycle_reads != 0u) {
        ++cycle_reads;
      }
      previous_address = address;
    } else if (a.kind == sim::op::write && a.address == kTxdr) {
      if (cycle_reads == 1u && a.value != PCA_FAULT_REG_MODE2) {
        cycle_reads = 0;  // the cycle's fourth read, after its first three
      }
      // The register byte sent, kept so the next start can tell whether the last chip's MODE2 came
      // just before it.
      previous_byte = a.value;
    } else if (a.kind == sim::op::read && a.address == kRxdr && cycle_reads == PCA_ASYNC_CYCLE_READS) {
      worst_cycle = std::max(worst_cycle, a.time - cycle_from);
      ++cycles_timed;
      cycle_reads = 0;
    }
  });
  head_at = c.address_of(IMAGE_SYMBOL(lamp_uart_rx_head));
  tail_at = c.address_of(IMAGE_SYMBOL(lamp_uart_rx_tail));
  c.on_entry(rx, [this] {
    // The fill is sampled on entry, before the read takes a byte, so the high-water mark includes
    // the byte about to be read.
    ring_high = std::max(ring_high, ring_fill());
    drained();
  });
  c.on_entry(c.watch(IMAGE_SYMBOL(lamp_uart_rx_waiting)), [this] {
    if (ring_fill() == 0u) {
      drained();
    }
  });
}

// The head and tail are 8-bit indices, so their difference is taken modulo 256: head 3 and tail
// 250 give a fill of 9.
uint32_t lamp_rig::ring_fill() const {
  const uint8_t head = c.read<uint8_t>(head_at);
  const uint8_t tail = c.read<uint8_t>(tail_at);
  return static_cast<uint8_t>(head - tail);
}

void lamp_rig::drained() {
  if (last_drain != 0u) {
    // The gap is filed under the state at the later drain; the first drain only starts the clock.
    sim::cycles& gap = drain_gaps[name_in(kLampStates, state())];
    gap = std::max(gap, chip.now() - last_drain);
  }
  last_drain = chip.now();
}

uint32_t lamp_rig::state() const { return c.read<uint32_t>(state_at); }

void lamp_rig::boot() {
  // Steps of 10 ms, so the stop lands up to 10 ms after the condition is met.
  while (!c.faulted() && reading_from == 0u && fault_at == 0u && chip.now() < chip.ms(1000)) {
    c.run_for(chip.ms(10));
  }
}

void lamp_rig::report(const std::string& scenario) {
  o.scenario = scenario;
  for (const auto& st : c.calls(poll)) {
    if (st.second.worst_gap != 0u) {
      o.figures.push_back({"diagnostics poll gap, " + st.first, ms(chip, st.second.worst_gap), 5, "ms", ""});
    }
  }
  for (const auto& st : c.calls(pass)) {
    o.figures.push_back({"diagnostics pass, " + st.first, us(chip, st.second.worst), 0, "us", where_of(st.second)});
  }
  for (const auto& st : c.calls(inputs)) {
    o.figures.push_back({"input pass", us(chip, st.second.worst), 0, "us", where_of(st.second)});
  }
  o.figures.push_back({"ADC poll gap", ms(chip, worst_gap(c, adc)), 5, "ms", ""});
  for (const auto& st : drain_gaps) {
    o.figures.push_back({"receive ring drain gap, " + st.first, ms(chip, st.second), kDrainGapMs, "ms", ""});
  }
  // Reported as finished only if reading followed configuring; otherwise it is measured up to the
  // fault, or to now.
  if (reading_from != 0u) {
    o.figures.push_back({"dark initialisation", ms(chip, reading_from - configuring_from), 500, "ms", ""});
  } else if (configuring_from != 0u) {
    const sim::cycles until = fault_at != 0u ? fault_at : chip.now();
    o.figures.push_back({"dark initialisation, unfinished after", ms(chip, until - configuring_from), 500, "ms", ""});
  }
  if (scans != 0u) {
    o.figures.push_back({"error scan cycle", static_cast<double>(worst_scan_ms), 20, "ms", ""});
    o.figures.push_back({"error scan cycle on the core's clock", ms(chip, worst_cycle), 20, "ms", ""});
    // Snapshots completed but the bus hook timed none, so its recognition of where a cycle starts
    // never matched.
    if (scans > 1u && cycles_timed == 0u) {
      o.failures.push_back("no scan cycle found on the bus");
    }
  }
  o.figures.push_back({"receive ring high-water mark", static_cast<double>(ring_high), 0, "bytes of 255", ""});

  if (fault_at != 0u) {
    o.failures.push_back("the diagnostics latched LDR_FAULT at " +
                         std::to_string(static_cast<int>(ms(chip, fault_at))) + " ms" +
                         (reading_from == 0u ? ", before dark initialisation finished" : ""));
  } else if (reading_from == 0u) {
    o.failures.push_back("dark initialisation did not finish");
  }
  if (scans == 0u) {
    o.failures.push_back("no error scan completed");
  }
  // staged_from forgives the one cycle a staging may take out of publication.
  if (unpublished > staged_from) {
    o.failures.push_back(std::to_string(unpublished - staged_from) +
                         " completed scan cycles never reached the debug record");
  }
  o.records["lamp_debug_diagnostic_state"] = state();
  o.records["scans"] = scans;
  o.records["lamp_debug_crc_valid_frames"] = c.u32(IMAGE_SYMBOL(lamp_debug_crc_valid_frames));
  o.records["lamp_debug_guard_rejections"] = c.u32(IMAGE_SYMBOL(lamp_debug_guard_rejections));
  o.records["lamp_debug_ui_acks_queued"] = c.u32(IMAGE_SYMBOL(lamp_debug_ui_acks_queued));
  o.records["lamp_debug_uart_dropped_bytes"] = c.u32(IMAGE_SYMBOL(lamp_debug_uart_dropped_bytes));
}

}  // namespace timed
