#include "tools/timed/scenarios.h"

#include <stddef.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "drill_diag/include/drill_foc_probe_image.h"
#include "drill_diag/include/drill_motor_diag_image.h"
#include "drill_target/include/drill_image.h"
#include "lamp_control/ai_wire.h"
#include "lamp_target/include/lamp_image.h"
#include "stm32_shared/include/stm32g030.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/sim/pca9956b_target.h"
#include "tools/sim/vacuum_board.h"
#include "tools/timed/chips.h"
#include "vacuum_target/include/vacuum_image.h"

// An image's symbol by its name, which the image headers above must
// declare (the bench interface): a rename breaks the build, not a run. The
// declaration is only looked at, never used.
#define IMAGE_SYMBOL(name) (static_cast<void>(sizeof(&(name))), #name)

namespace timed {

bool outcome::holds() const {
  return fault.empty() && failures.empty() &&
         std::none_of(figures.begin(), figures.end(), [](const figure& f) { return f.over(); });
}

std::vector<std::string> outcome::short_of(double share) const {
  std::vector<std::string> out;
  if (!fault.empty()) {
    out.push_back("the core faulted: " + fault);
  }
  out.insert(out.end(), failures.begin(), failures.end());
  for (const figure& f : figures) {
    if (f.limit > 0 && f.value > share * f.limit) {
      out.push_back(f.what + ": " + std::to_string(f.value) + " " + f.unit + " against " +
                    std::to_string(share * f.limit) + " (" + std::to_string(f.limit) + " less its margin)");
    }
  }
  return out;
}

namespace {

double us(const sim::machine& m, sim::cycles c) { return static_cast<double>(c) * 1e6 / m.core_hz(); }
double ms(const sim::machine& m, sim::cycles c) { return static_cast<double>(c) * 1e3 / m.core_hz(); }

// The five largest shares of a call's cycles, "f 123, g 45, ...".
std::string where_of(const runner::call_figures& f) {
  std::vector<std::pair<uint64_t, std::string>> parts;
  for (const auto& p : f.worst_by_function) {
    parts.emplace_back(p.second, p.first);
  }
  std::sort(parts.rbegin(), parts.rend());
  std::string out;
  for (size_t n = 0; n < parts.size() && n < 5u; ++n) {
    out += (n == 0u ? "" : ", ") + parts[n].second + " " + std::to_string(parts[n].first);
  }
  if (parts.size() > 5u) {
    uint64_t rest = 0;
    for (size_t n = 5; n < parts.size(); ++n) {
      rest += parts[n].first;
    }
    out += ", the rest " + std::to_string(rest);
  }
  return out;
}

// The longest start-to-start gap of a watch over all its states.
sim::cycles worst_gap(const runner& c, int watch) {
  sim::cycles g = 0;
  for (const auto& s : c.calls(watch)) {
    g = std::max(g, s.second.worst_gap);
  }
  return g;
}

template <size_t N>
std::string name_in(const char* const (&names)[N], uint32_t value) {
  return value < N ? names[value] : "state " + std::to_string(value);
}

outcome named(const char* image, const char* scenario, setting s) {
  outcome o;
  o.image = image;
  o.scenario = scenario;
  o.timing = s;
  return o;
}

void finish(outcome& o, const runner& c, const sim::machine& m) {
  o.fault = c.fault();
  o.simulated_ms = ms(m, m.now());
}

// ---- lamp --------------------------------------------------------------------

const char* const kLampStates[] = {"LDR_UNINITIALIZED", "LDR_RESET_HOLD",  "LDR_RESET_RECOVERY", "LDR_READING",
                                   "LDR_FAULT",         "LDR_CONFIGURING", "LDR_FRAME_STAGING"};
static_assert(LDR_READING == 3 && LDR_FAULT == 4 && LDR_CONFIGURING == 5 && LDR_FRAME_STAGING == 6,
              "the names follow the states' numbers");

// Half the time the wire's full rate (46 bytes/ms at 460800 baud) takes to
// fill the 256-byte receive ring: the longest the loop may leave it alone.
constexpr double kDrainGapMs = 2.75;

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

  lamp_rig(outcome& out, setting s) : o(out), c(chip, chip.core, elf, facts_of(chip), s) {
    o.image = "lamp_firmware";
    o.timing = s;
    // The analog side at rest: NTC at 25 degC (half of VDDA), 3 V on the
    // LED rail (halved), 100 mA through the sense (1 uV per 5 uA).
    chip.adc.set_input_uv(1, chip.adc.vdda_uv() / 2u);
    chip.adc.set_input_uv(5, 1500000);
    chip.adc.set_input_uv(6, 20000);
    state_at = c.address_of(IMAGE_SYMBOL(lamp_debug_diagnostic_state));
    poll = c.watch(IMAGE_SYMBOL(lamp_diagnostic_runtime_poll), [this] { return name_in(kLampStates, state()); });
    pass = c.watch(IMAGE_SYMBOL(lamp_diagnostics_pass), [this] { return name_in(kLampStates, state()); });
    inputs = c.watch(IMAGE_SYMBOL(lamp_input_pass));
    adc = c.watch(IMAGE_SYMBOL(lamp_adc_poll));
    rx = c.watch(IMAGE_SYMBOL(lamp_uart_rx_read));

    // Dark initialisation and scan cycles as the records show them at each
    // poll; the receive ring's fill at each read of it, and its drains.
    const uint32_t snapshot_at = c.address_of(IMAGE_SYMBOL(lamp_debug_diagnostic_snapshot));
    c.on_entry(poll, [this, snapshot_at] {
      const uint32_t st = state();
      if (st == LDR_CONFIGURING && configuring_from == 0u) {
        configuring_from = chip.now();
      } else if (st == LDR_READING && configuring_from != 0u && reading_from == 0u) {
        reading_from = chip.now();
      } else if (st == LDR_FAULT && fault_at == 0u) {
        fault_at = chip.now();
      }
      pca_async_snapshot snap{};
      c.read(snapshot_at, &snap, sizeof snap);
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
      ring_high = std::max(ring_high, ring_fill());
      drained();
    });
    c.on_entry(c.watch(IMAGE_SYMBOL(lamp_uart_rx_waiting)), [this] {
      if (ring_fill() == 0u) {
        drained();
      }
    });
  }

  uint32_t ring_fill() const {
    uint8_t head = 0;
    uint8_t tail = 0;
    c.read(head_at, &head, 1);
    c.read(tail_at, &tail, 1);
    return static_cast<uint8_t>(head - tail);
  }

  void drained() {
    if (last_drain != 0u) {
      sim::cycles& gap = drain_gaps[name_in(kLampStates, state())];
      gap = std::max(gap, chip.now() - last_drain);
    }
    last_drain = chip.now();
  }

  uint32_t state() const {
    uint32_t v = 0;
    c.read(state_at, &v, 4);
    return v;
  }

  // Boot and dark initialisation, at most 1 s.
  void boot() {
    while (!c.faulted() && reading_from == 0u && fault_at == 0u && chip.now() < chip.ms(1000)) {
      c.run_for(chip.ms(10));
    }
  }

  // The figures every lamp scenario reports, and the failures its records
  // show.
  void report(const std::string& scenario) {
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
    if (reading_from != 0u) {
      o.figures.push_back({"dark initialisation", ms(chip, reading_from - configuring_from), 500, "ms", ""});
    } else if (configuring_from != 0u) {
      const sim::cycles until = fault_at != 0u ? fault_at : chip.now();
      o.figures.push_back({"dark initialisation, unfinished after", ms(chip, until - configuring_from), 500, "ms", ""});
    }
    if (scans != 0u) {
      o.figures.push_back({"error scan cycle", static_cast<double>(worst_scan_ms), 20, "ms", ""});
      o.figures.push_back({"error scan cycle on the core's clock", ms(chip, worst_cycle), 20, "ms", ""});
      if (scans > 1u && cycles_timed == 0u) {
        o.failures.push_back("no scan cycle found on the bus");
      }
    }
    o.figures.push_back({"receive ring high-water mark", static_cast<double>(ring_high), 0, "bytes of 256", ""});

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
};

}  // namespace

outcome lamp_scan(setting s, bool traffic) {
  outcome o;
  lamp_rig r(o, s);
  r.boot();
  // 2 s of scanning; with traffic a result about every 100 ms and now and
  // then a UI session open and command.
  const sim::cycles scan_from = r.chip.now();
  uint32_t ticket = 1;
  uint32_t sequence = 1;
  while (!r.c.faulted() && r.chip.now() < scan_from + r.chip.ms(2000)) {
    if (traffic) {
      r.chip.usart2.inject(result_frame(ticket++));
      if (ticket % 7u == 0u) {
        r.chip.usart2.inject(framed(aiw_encode_ui_session_open, aiw_ui_session_open{7}));
        r.chip.usart2.inject(framed(aiw_encode_ui_command, aiw_ui_command{7, sequence++, 1}));
      }
    }
    // 0.7 ms past 100 ms, so that over the run the results meet a scan
    // cycle (about 14 ms) at each point of it, as a far end that keeps its
    // own time would.
    r.c.run_for(r.chip.ms(100) + r.chip.us(700));
  }
  r.report(traffic ? "error scan with AI wire traffic and the ADC" : "dark initialisation and error scan");
  const uint32_t dropped = r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_dropped_bytes));
  if (dropped != 0u) {
    o.failures.push_back(std::to_string(dropped) + " received bytes dropped");
  }
  o.records["results sent"] = traffic ? ticket - 1u : 0u;
  finish(o, r.c, r.chip);
  return o;
}

outcome lamp_staging(setting s) {
  outcome o;
  lamp_rig r(o, s);
  r.boot();
  r.c.run_for(r.chip.ms(50));  // a few scan cycles first
  // The image never lights its guard and its flash profile is all zero, so
  // the bench stages as an engineer with a debugger would: a lit guard
  // record and a qualified profile written into RAM the image leaves unused
  // (above its zero-initialised data, below the stack's reserve), handed to
  // the runtime by a call made right after a scan cycle completed (a frame
  // is taken only then). The host's layout of both records is the image's
  // if every channel is staged as written.
  const uint32_t guard_at = (r.c.address_of(IMAGE_SYMBOL(_ebss)) + 7u) & ~7u;
  const uint32_t profile_at = guard_at + ((sizeof(lg_guard) + 7u) & ~size_t{7});
  const uint32_t now = r.c.u32(IMAGE_SYMBOL(system_tick_ms));
  // Lifetimes that outlast the staging: nothing refreshes this record.
  lg_guard g{};
  g.configured = true;
  g.session_id = 7;
  g.armed = true;
  g.output_enable = true;
  g.mode = LG_MANUAL;
  g.hand_present = true;
  g.inputs = {true, true, true, true, true};
  g.cfg.channels = LAMP_FRAME_CHANNELS;
  g.cfg.calibration_id = 9;
  g.cfg.ticket_lifetime_ms = 1000;
  g.cfg.max_poll_gap_ms = 1000;
  g.vision_status_seen = true;
  g.frame_active = true;
  g.run_started_ms = now;
  g.run_duration_ms = 60000;
  g.last_poll_ms = g.vision_status_ms = g.frame_issued_ms = now;
  lamp_current_profile p{};
  p.calibration_id = 9;
  p.physically_qualified = true;
  for (uint32_t ch = 0; ch < LAMP_FRAME_CHANNELS; ++ch) {
    g.pwm[ch] = static_cast<uint8_t>(ch + 1u);
    p.iref[ch] = static_cast<uint8_t>(0x80u + ch);
  }
  if (profile_at + sizeof p > r.c.address_of(IMAGE_SYMBOL(_estack)) - r.c.address_of(IMAGE_SYMBOL(_Min_Stack))) {
    throw std::runtime_error("no room for the lit guard and profile");
  }
  r.c.write(guard_at, &g, sizeof g);
  r.c.write(profile_at, &p, sizeof p);

  // A completed cycle is handed out by lamp_diagnostic_runtime_get (true in
  // r0 on its return); the call follows that return while the bank still
  // holds the cycle.
  const int get = r.c.watch(IMAGE_SYMBOL(lamp_diagnostic_runtime_get));
  sim::cycles staged_at = 0;
  const sim::cycles give_up = r.chip.now() + r.chip.ms(100);
  while (staged_at == 0u && !r.c.faulted() && r.chip.now() < give_up) {
    if (!r.c.run_to_return(get, give_up)) {
      break;
    }
    if ((r.c.reg(cpu_reg::r0) & 0xFFu) != 0u && r.state() == LDR_READING &&
        r.c.call(IMAGE_SYMBOL(lamp_diagnostic_runtime_prepare_frame),
                 {guard_at, profile_at, r.c.u32(IMAGE_SYMBOL(system_tick_ms))}, r.chip.ms(1)) != 0u) {
      staged_at = r.chip.now();
      r.staged_from = 1;
    }
  }
  // The staging runs in the image's own passes until the runtime reads again.
  sim::cycles done_at = 0;
  uint32_t ready_seen = 0;
  const uint32_t ready_at = r.c.address_of(IMAGE_SYMBOL(lamp_debug_frame_ready));
  r.c.on_entry(r.poll, [&] {
    uint32_t ready = 0;
    r.c.read(ready_at, &ready, 4);
    ready_seen |= ready;
    if (staged_at != 0u && done_at == 0u && r.state() == LDR_READING) {
      done_at = r.chip.now();
    }
  });
  // Meanwhile bursts of results back to back, each more than the ring holds,
  // so that nothing is lost only if the loop drains the ring during the
  // staging; one begins every 50.7 ms of it, to meet each kind of step.
  constexpr uint32_t kBurstResults = 3;
  if (kBurstResults * result_frame(1).size() <= 256u) {
    throw std::runtime_error("a burst the ring holds whole proves nothing");
  }
  uint32_t ticket = 1;
  sim::cycles next_burst = staged_at;
  const sim::cycles end = r.chip.now() + r.chip.ms(1000);
  while (staged_at != 0u && !r.c.faulted() && (done_at == 0u || ready_seen == 0u) && r.chip.now() < end) {
    if (done_at == 0u && r.chip.now() >= next_burst) {
      for (uint32_t n = 0; n < kBurstResults; ++n) {
        r.chip.usart2.inject(result_frame(ticket++));
      }
      next_burst += r.chip.ms(50) + r.chip.us(700);
    }
    r.c.run_for(r.chip.ms(1));
  }
  r.c.run_for(r.chip.ms(50));  // the scan goes on after it

  r.report("a frame staged into the chips with bursts of results on the AI wire, then the error scan");
  const uint32_t results = ticket - 1u;
  const uint32_t decoded = r.c.u32(IMAGE_SYMBOL(lamp_debug_crc_valid_frames));
  const uint32_t dropped = r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_dropped_bytes));
  o.figures.push_back(
      {"results of the bursts decoded", static_cast<double>(decoded), 0, "of " + std::to_string(results), ""});
  if (dropped != 0u || decoded != results) {
    o.failures.push_back(std::to_string(dropped) + " received bytes dropped, " + std::to_string(decoded) + " of " +
                         std::to_string(results) + " results decoded");
  }
  if (staged_at == 0u) {
    o.failures.push_back("the runtime took no frame");
  } else if (done_at == 0u) {
    o.failures.push_back("the staging did not finish");
  } else {
    o.figures.push_back({"frame staging", ms(r.chip, done_at - staged_at), 500, "ms", ""});
  }
  // The chips hold the frame: channel c at c + 1 with current 0x80 + c.
  uint32_t wrong = 0;
  for (uint32_t ch = 0; ch < LAMP_FRAME_CHANNELS; ++ch) {
    const auto& chip = r.bank.at(ch < 24u ? 0x15 : ch < 48u ? 0x19 : 0x65).chip;
    wrong += chip.pwm(ch % 24u) != ch + 1u || chip.iref(ch % 24u) != 0x80u + ch ? 1u : 0u;
  }
  if (wrong != 0u) {
    o.failures.push_back(std::to_string(wrong) + " channels not staged as the frame asks");
  }
  o.records["lamp_debug_frame_ready seen"] = ready_seen;
  o.records["lamp_debug_frame_prepares"] = r.c.u32(IMAGE_SYMBOL(lamp_debug_frame_prepares));
  o.records["channels staged wrong"] = wrong;
  o.records["results sent"] = results;
  finish(o, r.c, r.chip);
  return o;
}

outcome lamp_saturated(setting s) {
  outcome o;
  lamp_rig r(o, s);
  r.boot();
  // Results back to back for 500 ms, every byte on the line: more than the
  // loop takes in, so the ring overflows. Each dropped byte must be counted
  // and no frame completed from bytes on both sides of a loss.
  const int accept = r.c.watch(IMAGE_SYMBOL(lg_accept_ai_decoded_result));
  const int aborts = r.c.watch(IMAGE_SYMBOL(aiw_stream_abort));
  std::vector<uint32_t> decoded;
  const uint32_t last_ticket_at = r.c.address_of(IMAGE_SYMBOL(lamp_debug_last_ticket_id));
  r.c.on_entry(accept, [&] {
    uint32_t t = 0;
    r.c.read(last_ticket_at, &t, 4);
    decoded.push_back(t);
  });
  uint32_t ticket = 1;
  size_t sent = 0;
  const sim::cycles from = r.chip.now();
  while (!r.c.faulted() && r.chip.now() < from + r.chip.ms(500)) {
    while (r.chip.usart2.rx_in_flight() < 2u * 106u) {
      const std::vector<uint8_t> f = result_frame(ticket++);
      sent += f.size();
      r.chip.usart2.inject(f);
    }
    r.c.run_for(r.chip.ms(1));
  }
  r.c.run_for(r.chip.ms(100));  // the line falls silent and the ring empties
  r.report("results back to back on the AI wire");

  uint64_t reads = 0;
  for (const auto& st : r.c.calls(r.rx)) {
    reads += st.second.count;
  }
  const uint32_t dropped = r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_dropped_bytes));
  const uint32_t errors = r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_hardware_errors));
  const uint32_t valid = r.c.u32(IMAGE_SYMBOL(lamp_debug_crc_valid_frames));
  uint64_t abort_calls = 0;
  for (const auto& st : r.c.calls(aborts)) {
    abort_calls += st.second.count;
  }
  // Every byte sent was read by the loop, or dropped and counted (a read
  // that finds the ring empty is a call too, so reads bound the bytes from
  // above).
  if (dropped == 0u) {
    o.failures.push_back("a saturated wire dropped no byte: the scenario proves nothing");
  }
  if (reads + dropped + errors < sent) {
    o.failures.push_back(std::to_string(sent - reads - dropped - errors) + " bytes neither read nor counted");
  }
  if (valid != decoded.size()) {
    o.failures.push_back("decoded frames and results handled differ");
  }
  // Each decoded result is one that was sent, whole, in order: a frame made
  // of two frames' bytes would repeat or invent a ticket.
  for (size_t n = 0; n < decoded.size(); ++n) {
    if (decoded[n] == 0u || decoded[n] >= ticket || (n != 0u && decoded[n] <= decoded[n - 1u])) {
      o.failures.push_back("result " + std::to_string(n) + " carries ticket " + std::to_string(decoded[n]) +
                           ", not one sent in order");
      break;
    }
  }
  if (dropped != 0u && abort_calls == 0u) {
    o.failures.push_back("bytes were lost but the receive framer never ended a partial frame");
  }
  o.records["bytes sent"] = sent;
  o.records["results sent"] = ticket - 1u;
  o.records["results decoded"] = decoded.size();
  o.records["framer aborts"] = abort_calls;
  finish(o, r.c, r.chip);
  return o;
}

// ---- drill -------------------------------------------------------------------

namespace {

const char* const kConfigStates[] = {"DC_IDLE",    "DC_SLEEP", "DC_WAKE",  "DC_SUBMIT",
                                     "DC_RECEIVE", "DC_READY", "DC_FAILED"};
const char* const kDualStates[] = {"DU_IDLE", "DU_REG",  "DU_CAL",  "DU_GAP",    "DU_ENABLE", "DU_READY",
                                   "DU_WAIT", "DU_STOP", "DU_DONE", "DU_STREAM", "DU_FAILED"};
const char* const kAdcStates[] = {"DA_IDLE",  "DA_REGULATOR", "DA_CALIBRATION", "DA_CAL_GAP", "DA_ENABLE",
                                  "DA_READY", "DA_CONVERT",   "DA_DONE",        "DA_FAILED"};
const char* const kCurrentStates[] = {"CQ_IDLE", "CQ_ZEROING", "CQ_READY", "CQ_FAILED"};
const char* const kTimingFaults[] = {"DT_NONE", "DT_CLOCK", "DT_COUNTER", "DT_LIMIT", "DT_SEQUENCE"};
static_assert(DC_FAILED == 6 && DU_FAILED == 10 && DA_FAILED == 8 && CQ_FAILED == 3 && DT_SEQUENCE == 4,
              "the names follow the states' numbers");

// The drill board with its image, and the bench's way of starting steps.
struct drill_rig {
  explicit drill_rig(setting s) : c(chip, chip.core, elf, facts_of(chip), s) {
    pass = c.watch(IMAGE_SYMBOL(drill_timed_foreground), [this] { return state(); });
    // Whether a transaction is open at each poll: the configuration, the
    // transport's one user, waits for a reply exactly while one is.
    spi = c.watch(IMAGE_SYMBOL(drill_spi_poll), [this] { return config().state == DC_RECEIVE ? "open" : "closed"; });
    c.on_entry(pass, [this] { at_pass(); });
    // Each stream service's time is the argument of its poll.
    c.on_entry(c.watch(IMAGE_SYMBOL(drill_dual_poll)), [this] {
      if (dual() == DU_STREAM) {
        at_service(c.argument(0));
      }
    });
  }

  dc_runtime config() const { return c.get<dc_runtime>(IMAGE_SYMBOL(drill_config)); }
  dt_record timing() const { return c.get<dt_record>(IMAGE_SYMBOL(drill_debug_timing)); }
  uint8_t dual() const { return c.get<uint8_t>(IMAGE_SYMBOL(drill_dual_state)); }
  uint8_t adc() const { return c.get<uint8_t>(IMAGE_SYMBOL(drill_adc_state)); }
  uint32_t current() const { return c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current)).state; }

  // The modules at work in a pass, e.g. "DC_READY, DU_STREAM, CQ_READY".
  std::string state() const {
    std::string s = name_in(kConfigStates, config().state);
    if (dual() != DU_IDLE) {
      s += ", " + name_in(kDualStates, dual());
    }
    if (adc() != DA_IDLE) {
      s += ", " + name_in(kAdcStates, adc());
    }
    if (current() != CQ_IDLE) {
      s += ", " + name_in(kCurrentStates, current());
    }
    return s;
  }

  bool halted() const { return c.faulted() || timing().fault != DT_NONE; }

  // Runs until the loop waits for an interrupt after an idle pass (the bench
  // commands' idle point) or `limit` passes.
  bool to_idle_point(sim::cycles limit = 0) {
    const sim::cycles end = chip.now() + (limit != 0u ? limit : chip.ms(5));
    while (!c.asleep() && !halted() && chip.now() < end) {
      c.run_for(chip.us(5));
    }
    return c.asleep() && !halted();
  }
  // `now` as the bench reads it: TIM2's counter through the debug port,
  // which costs the core nothing.
  uint32_t now() {
    uint32_t t = 0;
    if (!chip.master_read(stm32g431::TIM2.address + offsetof(stm32g431::tim_regs, CNT), 4, &t)) {
      throw std::runtime_error("TIM2 CNT did not read");
    }
    return t;
  }
  // A bench step: the entry point called on the core, its time kept.
  bool step(const char* function, std::initializer_list<uint32_t> args) {
    const sim::cycles before = chip.now();
    const bool ok = c.call(function, args, chip.ms(1)) != 0u;
    sim::cycles& worst = steps[function];
    worst = std::max(worst, chip.now() - before);
    return ok;
  }
  // A step whose pointed-to argument lies below the stack: taken after the
  // last run, whose passes would reuse that memory.
  bool step_with_buffer(const char* function, size_t bytes, uint32_t* buffer) {
    *buffer = c.scratch(bytes);
    return step(function, {*buffer, now()});
  }
  // The stream and, in the same halt, its zero on `profile`, as the
  // debugger's drill_bench_stream makes them (the profile written while the
  // core is stopped between the two calls, which costs it nothing).
  bool stream_with_zero(const cq_profile& p) {
    const sim::cycles before = chip.now();
    bool ok = step(IMAGE_SYMBOL(drill_dual_stream_start), {now()});
    if (ok) {
      const uint32_t profile = c.scratch(sizeof p);
      c.write(profile, &p, sizeof p);
      ok = step(IMAGE_SYMBOL(drill_current_bench_begin), {profile, now(), 1u});
    }
    halt_cost = chip.now() - before;
    return ok;
  }
  // Runs until `done` or a halt, at most `limit`.
  void run_until(const std::function<bool()>& done, sim::cycles limit) {
    const sim::cycles end = chip.now() + limit;
    while (!done() && !halted() && chip.now() < end) {
      c.run_for(chip.us(100));
    }
  }

  // At each pass's entry: the image's own measure of the last window, by the
  // state its pass began in (the record holds the last pass's when the next
  // one begins); the start-to-start time after a busy pass on the core's
  // clock; and a transaction's start and take from the configuration's
  // record (the phase of a step's word, then of its reply).
  void at_pass() {
    const dt_record t = timing();
    if (!pass_state.empty() && t.windows != windows_seen) {
      window& w = windows[pass_state];
      w.cycles = std::max(w.cycles, t.last_cycles);
      w.us = std::max(w.us, t.last_us);
      if (t.active_windows != active_seen) {
        w.after_busy = std::max(w.after_busy, chip.now() - pass_began);
      }
    }
    windows_seen = t.windows;
    active_seen = t.active_windows;
    last_seen = t.last_cycles;
    pass_state = state();
    pass_began = chip.now();
    const dc_runtime cfg = config();
    if (cfg.state == DC_RECEIVE) {
      word_step = cfg.step;
      word_at = cfg.phase;
    } else if (word_step >= 0 && cfg.step == word_step + 1) {
      take_us = std::max(take_us, cfg.phase - word_at);
      word_step = -1;
    }
  }
  // At each stream service, `t` its time: the gap to the last time the
  // module marked (the previous service's, or the sample it latched), and
  // for a service that latched, its latch time after the mark it ran
  // against. A sample is published in the pass that latched it, and every
  // sample of a stream carries the stream's start as `armed_us`.
  void at_service(uint32_t t) {
    const du_sample last = c.get<du_sample>(IMAGE_SYMBOL(drill_debug_stream_sample));
    const uint32_t received = c.u32(IMAGE_SYMBOL(drill_debug_stream_received));
    if (services == 0u) {
      first_service = t;
    } else {
      if (received != received_seen) {
        const uint32_t marked = services == 1u ? last.armed_us : before_last;
        latch_us = std::max(latch_us, last.observed_us - marked);
        mark = last.observed_us;
      }
      service_us = std::max(service_us, t - mark);
    }
    ++services;
    before_last = mark;
    mark = t;
    received_seen = received;
  }

  // The figures of the run: the image's own timing record, the passes by
  // state as the core measured them, the SPI transport's poll gap and take,
  // the stream's service gaps and latch, the bench steps' time.
  void report(outcome& o) {
    const dt_record t = timing();
    // A window that broke the budget closed no pass: the halted pass's own.
    if (t.fault != DT_NONE && !pass_state.empty() && t.windows == windows_seen && t.last_cycles != last_seen) {
      window& w = windows[pass_state];
      w.cycles = std::max(w.cycles, t.last_cycles);
      w.us = std::max(w.us, t.last_us);
    }
    o.figures.push_back(
        {"worst pass (the image's record)", static_cast<double>(t.max_cycles), DT_CYCLES, "cycles", ""});
    o.figures.push_back({"worst pass (the image's record)", static_cast<double>(t.max_us), DT_US, "us", ""});
    o.figures.push_back(
        {"start to start after a busy pass (the image's record)", static_cast<double>(t.max_gap_us), DT_US, "us", ""});
    for (const auto& w : windows) {
      o.figures.push_back({"pass window, " + w.first, static_cast<double>(w.second.cycles), DT_CYCLES, "cycles", ""});
      o.figures.push_back({"pass window, " + w.first, static_cast<double>(w.second.us), DT_US, "us", ""});
      if (w.second.after_busy != 0u) {
        o.figures.push_back({"start to start after a busy pass, " + w.first, static_cast<double>(w.second.after_busy),
                             DT_CYCLES, "cycles", ""});
      }
    }
    for (const auto& st : c.calls(pass)) {
      o.figures.push_back(
          {"timed pass, " + st.first, static_cast<double>(st.second.worst), 0, "cycles", where_of(st.second)});
    }
    const auto open = c.calls(spi).find("open");
    if (open != c.calls(spi).end()) {
      o.figures.push_back(
          {"SPI poll gap, a transaction open", us(chip, open->second.worst_gap), drill_spi::POLL_GAP_US, "us", ""});
    }
    if (take_us != 0u) {
      o.figures.push_back(
          {"SPI transaction, start to take", static_cast<double>(take_us), drill_spi::TAKE_US, "us", ""});
    }
    if (services != 0u) {
      const du_sample last = c.get<du_sample>(IMAGE_SYMBOL(drill_debug_stream_sample));
      if (last.sequence != 0u) {
        o.figures.push_back({"stream service gap, the first after the start",
                             static_cast<double>(first_service - last.armed_us), 30, "us", ""});
      }
      o.figures.push_back({"stream service gap", static_cast<double>(service_us), 30, "us", ""});
      o.figures.push_back({"stream latch after the last service", static_cast<double>(latch_us), 40, "us", ""});
    }
    for (const auto& st : steps) {
      o.figures.push_back({std::string("bench step ") + st.first, us(chip, st.second), 0, "us", ""});
    }
    if (halt_cost != 0u) {
      o.figures.push_back({"bench steps in the stream's halt", us(chip, halt_cost), 0, "us", ""});
    }
    if (t.fault != DT_NONE) {
      o.failures.push_back(std::string("timing fault ") + name_in(kTimingFaults, t.fault) + ": the image halted in " +
                           name_in(kConfigStates, config().state) + " (last pass " + std::to_string(t.last_cycles) +
                           " cycles, " + std::to_string(t.last_us) + " us, gap " + std::to_string(t.last_gap_us) +
                           " us)");
    }
    o.records["fault"] = t.fault;
    o.records["windows"] = t.windows;
    o.records["active_windows"] = t.active_windows;
    o.records["max_cycles"] = t.max_cycles;
    o.records["config_state"] = config().state;
    o.records["dual_state"] = dual();
    o.records["adc_state"] = adc();
    o.records["current_state"] = current();
  }

  struct window {
    uint32_t cycles = 0;
    uint32_t us = 0;
    sim::cycles after_busy = 0;  // start to start, when the pass before was busy
  };

  sim::stm32g431 chip;
  elf_image elf{firmware_elf("drill_firmware")};
  runner c;
  int pass = -1;
  int spi = -1;
  std::map<std::string, window> windows;  // the worst window by the state its pass began in
  std::string pass_state;
  uint32_t windows_seen = 0;
  uint32_t active_seen = 0;
  uint32_t last_seen = 0;
  sim::cycles pass_began = 0;
  int word_step = -1;  // the configuration step whose word is out, or -1
  uint32_t word_at = 0;
  uint32_t take_us = 0;
  uint64_t services = 0;
  uint32_t first_service = 0;
  uint32_t mark = 0;         // the stream's last service or latch
  uint32_t before_last = 0;  // the mark the last service ran against
  uint32_t received_seen = 0;
  uint32_t service_us = 0;
  uint32_t latch_us = 0;
  std::map<std::string, sim::cycles> steps;  // the longest of each bench step
  sim::cycles halt_cost = 0;
};

// Boot, then a configuration run from the idle point; false when the
// driver did not end up DC_READY.
bool configure(drill_rig& d, outcome& o) {
  d.c.run_for(d.chip.ms(3));
  if (!d.to_idle_point()) {
    o.failures.push_back("the loop never reached its idle point after boot");
    return false;
  }
  if (!d.step(IMAGE_SYMBOL(drill_config_bench_begin), {d.now(), 1u})) {
    o.failures.push_back("drill_config_bench_begin refused");
    return false;
  }
  d.run_until([&d] { return d.config().state == DC_READY || d.config().state == DC_FAILED; }, d.chip.ms(50));
  if (d.config().state != DC_READY) {
    o.failures.push_back("the configuration ended in " + name_in(kConfigStates, d.config().state) + " (error " +
                         std::to_string(d.config().error) + ")");
    return false;
  }
  return true;
}

}  // namespace

outcome drill_idle(setting s) {
  outcome o = named("drill_firmware", "boot, then 20 ms of idle passes", s);
  drill_rig d(s);
  d.c.run_for(d.chip.ms(20));
  if (d.timing().windows == 0u) {
    o.failures.push_back("no pass ran");
  }
  o.records["drill_debug_tick_wakeups"] = d.c.u32(IMAGE_SYMBOL(drill_debug_tick_wakeups));
  d.report(o);
  finish(o, d.c, d.chip);
  return o;
}

outcome drill_configuration(setting s) {
  outcome o = named("drill_firmware", "boot, then the DRV8316 configured to READY", s);
  drill_rig d(s);
  if (configure(d, o)) {
    d.c.run_for(d.chip.ms(5));  // and stays there, idle
    o.records["drv_awake"] = d.chip.drv.awake() ? 1u : 0u;
  }
  d.report(o);
  finish(o, d.c, d.chip);
  return o;
}

outcome drill_single_adc(setting s) {
  outcome o = named("drill_firmware", "configured, then the single ADC's bring-up and one capture", s);
  drill_rig d(s);
  for (uint16_t v : {100, 1000, 3000, 4095}) {
    d.chip.adc12.adc1.push(v);
  }
  if (configure(d, o) && d.to_idle_point()) {
    if (!d.step(IMAGE_SYMBOL(drill_adc_bench_begin), {d.now(), 1u})) {
      o.failures.push_back("drill_adc_bench_begin refused");
    } else {
      d.run_until([&d] { return d.adc() == DA_READY || d.adc() == DA_FAILED; }, d.chip.ms(20));
      if (d.adc() == DA_READY && d.to_idle_point() && d.step(IMAGE_SYMBOL(drill_adc_capture_start), {d.now()})) {
        d.run_until([&d] { return d.adc() == DA_DONE || d.adc() == DA_FAILED; }, d.chip.ms(2));
        uint32_t sample = 0;
        if (d.adc() == DA_DONE && d.to_idle_point() &&
            d.step_with_buffer(IMAGE_SYMBOL(drill_adc_take), sizeof(da_sample), &sample)) {
          da_sample got{};
          d.c.read(sample, &got, sizeof got);
          o.records["raw0"] = got.raw[0];
          o.records["raw3"] = got.raw[3];
        }
      }
      if (d.adc() != DA_READY) {
        o.failures.push_back("the single ADC capture ended in " + name_in(kAdcStates, d.adc()) + " (error " +
                             std::to_string(d.c.get<uint8_t>(IMAGE_SYMBOL(drill_adc_error))) + ")");
      }
    }
  }
  d.report(o);
  finish(o, d.c, d.chip);
  return o;
}

namespace {

// Configured, the dual ADC up, the stream started with its current-sense
// zero on `profile` and the zero taken from phase levels of 2048 and 2050
// counts, each bench step made as the debugger makes it; false when the
// current module did not reach CQ_READY.
bool zeroed_stream(drill_rig& d, outcome& o, const cq_profile& p) {
  d.chip.adc12.adc1.set_level(2048);
  d.chip.adc12.adc2.set_level(2050);
  if (configure(d, o) && d.to_idle_point() && d.step(IMAGE_SYMBOL(drill_dual_bench_begin), {d.now(), 1u})) {
    d.run_until([&d] { return d.dual() == DU_READY || d.dual() == DU_FAILED; }, d.chip.ms(20));
    if (d.dual() == DU_READY && d.to_idle_point() && d.stream_with_zero(p)) {
      d.run_until([&d] { return d.current() != CQ_ZEROING; }, d.chip.ms(50));
    }
  }
  if (d.current() != CQ_READY) {
    o.failures.push_back("the stream and live current did not run: " + d.state() + " (dual error " +
                         std::to_string(d.c.u32(IMAGE_SYMBOL(drill_dual_error))) + ", current fault " +
                         std::to_string(d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current)).fault) + ")");
    return false;
  }
  return true;
}

}  // namespace

outcome drill_stream(setting s) {
  outcome o = named("drill_firmware", "configured, stream, current-sense zero and 1 s of live current", s);
  drill_rig d(s);
  if (zeroed_stream(d, o, {3300000, 3300000, 500})) {
    // 100 counts above the zero on phase A: 269 mA.
    d.chip.adc12.adc1.set_level(2148);
    d.run_until([] { return false; }, d.chip.ms(1000));
    const cq_record q = d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current));
    o.records["sense_a_ma"] = static_cast<uint32_t>(q.sense_a_ma);
    o.records["last_sequence"] = q.last_sequence;
    o.records["stream_received"] = d.c.u32(IMAGE_SYMBOL(drill_debug_stream_received));
    if (d.current() != CQ_READY) {
      o.failures.push_back("the live current stopped: " + d.state() + " (dual error " +
                           std::to_string(d.c.u32(IMAGE_SYMBOL(drill_dual_error))) + ")");
    }
  }
  d.report(o);
  finish(o, d.c, d.chip);
  return o;
}

outcome drill_current_trip(setting s) {
  outcome o = named("drill_firmware", "streaming with the zero taken, then a current trip", s);
  drill_rig d(s);
  if (zeroed_stream(d, o, {3300000, 3300000, 200})) {
    // 52 counts above each zero: +140 mA on both measured phases, so the
    // third is -280 mA against the 200 mA limit.
    d.chip.adc12.adc1.set_level(2100);
    d.chip.adc12.adc2.set_level(2102);
    const sim::cycles end = d.chip.now() + d.chip.ms(1);
    while (d.current() == CQ_READY && !d.halted() && d.c.run_to_return(d.pass, end)) {
    }
    const dt_record t = d.timing();
    if (d.current() == CQ_FAILED) {
      o.figures.push_back(
          {"failure chain pass (current trip)", static_cast<double>(t.last_cycles), DT_CYCLES, "cycles", ""});
      o.figures.push_back({"failure chain pass (current trip)", static_cast<double>(t.last_us), DT_US, "us", ""});
    }
    const uint32_t windows = t.windows;
    d.c.run_for(d.chip.ms(5));  // the loop goes on with idle passes
    const cq_record q = d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current));
    const dc_runtime cfg = d.config();
    o.records["current_fault"] = q.fault;
    o.records["reconstructed_c_ma"] = static_cast<uint32_t>(q.reconstructed_c_ma);
    o.records["config_error"] = cfg.error;
    o.records["dual_error"] = d.c.u32(IMAGE_SYMBOL(drill_dual_error));
    o.records["windows_after_trip"] = d.timing().windows - windows;
    if (q.state != CQ_FAILED || q.fault != CQ_LIMIT) {
      o.failures.push_back("no current trip: " + d.state() + " (current fault " + std::to_string(q.fault) + ")");
    } else if (cfg.state != DC_FAILED || cfg.error != DC_INTERLOCK) {
      o.failures.push_back("the configuration does not keep the current module's failure: " +
                           name_in(kConfigStates, cfg.state) + " (error " + std::to_string(cfg.error) + ")");
    }
  }
  d.report(o);
  finish(o, d.c, d.chip);
  return o;
}

// ---- dust collector ------------------------------------------------------------

outcome vacuum_slots(setting s) {
  outcome o = named("vacuum_firmware", "display frames and pressure reads for 2 s", s);
  sim::vacuum_board board;
  board.set_nominal_inputs();
  board.sensor.set_count(0x080000);  // 250 Pa on the +-500 Pa profile
  sim::stm32g030& chip = board.chip;
  const elf_image elf(firmware_elf("vacuum_firmware"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  const int write = c.watch(IMAGE_SYMBOL(display_bus_write));
  const int read = c.watch(IMAGE_SYMBOL(display_bus_read_register));
  // The pressure slot records each read's outcome before decoding it.
  uint64_t reads_ok = 0;
  c.on_entry(c.watch(IMAGE_SYMBOL(xp_decode)), [&c, &reads_ok] { reads_ok += c.u32(IMAGE_SYMBOL(g_pressure_bus_ok)); });
  c.run_for(chip.ms(2000));
  for (const auto& w : c.calls(write)) {
    o.figures.push_back({"display write", us(chip, w.second.worst), 4000, "us", where_of(w.second)});
  }
  for (const auto& r : c.calls(read)) {
    o.figures.push_back({"pressure read", us(chip, r.second.worst), 4000, "us", where_of(r.second)});
  }
  const uint32_t fault = c.u32(IMAGE_SYMBOL(g_display_fault));
  if (fault != 0u) {
    o.failures.push_back("the display failed (g_display_fault " + std::to_string(fault) + ")");
  }
  const uint32_t attempts = c.u32(IMAGE_SYMBOL(g_pressure_attempts));
  if (attempts == 0u || reads_ok != attempts) {
    o.failures.push_back(std::to_string(attempts - reads_ok) + " of " + std::to_string(attempts) +
                         " pressure reads failed (the last with status " +
                         std::to_string(c.u32(IMAGE_SYMBOL(g_pressure_status))) + ")");
  }
  o.records = {{"g_display_frames", c.u32(IMAGE_SYMBOL(g_display_frames))},
               {"g_display_fault", fault},
               {"g_pressure_attempts", attempts},
               {"pressure reads ok", reads_ok},
               {"g_pressure_bus_ok", c.u32(IMAGE_SYMBOL(g_pressure_bus_ok))},
               {"panel samples", c.u32(IMAGE_SYMBOL(g_vacuum_panel_debug), offsetof(panel_debug, samples))}};
  finish(o, c, chip);
  return o;
}

// ---- diagnostic images ---------------------------------------------------------

outcome motor_diag(setting s) {
  outcome o = named("drill_motor_diag", "both synthetic runs to the park", s);
  sim::stm32g431 chip;
  const elf_image elf(firmware_elf("drill_motor_diag"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  a100_record r{};
  do {
    c.run_for(chip.ms(100));
    r = c.get<a100_record>(IMAGE_SYMBOL(drill_compute_diagnostic));
  } while (!c.faulted() && (r.status == 0u || r.status == 1u) && chip.now() < chip.ms(10000));
  // The image measures and reports its budget; it does not enforce it.
  o.figures.push_back({"observer step, worst", static_cast<double>(r.observer_max_cycles), 0, "cycles", ""});
  o.figures.push_back({"controller step, worst", static_cast<double>(r.foc_max_cycles), 0, "cycles", ""});
  o.figures.push_back(
      {"whole step, worst", static_cast<double>(r.combined_max_cycles), A100_CYCLES_50US, "cycles", ""});
  if (r.status != 2u) {
    o.failures.push_back("status " + sim::hex32(r.status));
  }
  o.records = {{"status", r.status},
               {"steps", r.steps},
               {"epoch", r.epoch},
               {"locked_steps", r.locked_steps},
               {"combined_max_cycles", r.combined_max_cycles},
               {"calculation_budget_exceeded", r.calculation_budget_exceeded}};
  finish(o, c, chip);
  return o;
}

outcome foc_probe(setting s) {
  outcome o = named("drill_foc_probe", "four controller cases to the park", s);
  sim::stm32g431 chip;
  const elf_image elf(firmware_elf("drill_foc_probe"));
  runner c(chip, chip.core, elf, facts_of(chip), s);
  c.run_for(chip.ms(20));
  const uint32_t status = c.u32(IMAGE_SYMBOL(drill_foc_probe_status));
  if (status != 0x1Fu) {
    o.failures.push_back("status " + sim::hex32(status));
  }
  o.records = {{"drill_foc_probe_status", status}};
  finish(o, c, chip);
  return o;
}

const std::vector<scenario>& scenarios() {
  static const std::vector<scenario> all = {
      {"lamp_scan", [](setting s) { return lamp_scan(s, false); }},
      {"lamp_traffic", [](setting s) { return lamp_scan(s, true); }},
      {"lamp_staging", lamp_staging},
      {"lamp_saturated", lamp_saturated},
      {"drill_idle", drill_idle},
      {"drill_configuration", drill_configuration},
      {"drill_single_adc", drill_single_adc},
      {"drill_stream", drill_stream},
      {"drill_current_trip", drill_current_trip},
      {"vacuum_slots", vacuum_slots},
      {"motor_diag", motor_diag},
      {"foc_probe", foc_probe},
  };
  return all;
}

}  // namespace timed
