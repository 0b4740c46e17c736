// The lamp's timed scenarios: the error scan with and without the AI
// wire's traffic, a frame staged while results arrive in bursts, and a
// saturated wire.
#include <stdint.h>

#include <stdexcept>
#include <vector>

#include "lamp_target/include/lamp_image.h"
#include "tools/timed/lamp_rig.h"
#include "tools/timed/scenario_rig.h"

namespace timed {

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
  // is taken only then). Both records are written in the host's layout,
  // which lamp_image.h pins to the image's for both builds.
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
  if (kBurstResults * result_frame(1).size() <= 255u) {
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

}  // namespace timed
