// The lamp's timed scenarios: the error scan with and without the AI
// wire's traffic, a frame staged while results arrive in bursts, a
// saturated wire, and malformed traffic: the ways a noisy line or a far end
// that misframes can feed the receive framer.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "lamp_control/aiw_stream.h"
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
    ready_seen |= r.c.read<uint32_t>(ready_at);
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
  r.c.on_entry(accept, [&] { decoded.push_back(r.c.read<uint32_t>(last_ticket_at)); });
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

// ---- Malformed traffic on the AI wire -----------------------------------------
namespace {

std::vector<uint8_t> header(uint8_t type, uint16_t payload) {
  const uint8_t length[2] = {static_cast<uint8_t>(payload), static_cast<uint8_t>(payload >> 8)};
  return {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3, AIW_VERSION, type, length[0], length[1]};
}

// What the far end sends: one chunk at a time, and how long the line then
// stays silent (0: the next chunk follows at the line's full rate).
struct wire_chunk {
  std::vector<uint8_t> bytes;
  uint32_t pause_us = 0;
  uint32_t good_ticket = 0;  // the chunk is this good result, 0 when it is not one
};

// The traffic classes a misframing far end or a noisy line makes.
struct wire_traffic {
  wire_class kind;
  bool with_good;  // good results among the malformed ones
  std::mt19937 random{20261217u};
  uint32_t ticket = 1;  // the next good result's
  uint32_t chunks = 0;
  sim::cycles elapsed = 0;  // into the traffic, for the blocks' phase

  uint32_t below(uint32_t n) { return static_cast<uint32_t>(random() % n); }
  std::vector<uint8_t> noise(uint32_t n) {
    std::vector<uint8_t> b(n);
    for (uint8_t& x : b) {
      x = static_cast<uint8_t>(random());
    }
    return b;
  }

  wire_chunk next(bool second_half) {
    ++chunks;
    if (with_good && chunks % 4u == 0u) {
      const uint32_t t = ticket++;
      return {result_frame(t), 0, t};
    }
    switch (kind) {
      case wire_class::longest_headers: return longest(second_half);
      case wire_class::wrong_crc: return wrong_crc();
      case wire_class::cut_short: return cut_short();
    }
    return {};
  }

  // Headers that announce the longest frame: back to back, then in blocks
  // of twenty whose starts lie 3 to 15 ms apart.
  wire_chunk longest(bool blocks) {
    const std::vector<uint8_t> h = header(AIW_TYPE_RESULT, AIW_MAX_PACKET_BYTES - 10u);
    if (!blocks) {
      return {h};
    }
    constexpr uint32_t kSpacingsUs[] = {3000, 6000, 10000, 12500, 15000};
    wire_chunk c;
    for (int n = 0; n < 20; ++n) {
      c.bytes.insert(c.bytes.end(), h.begin(), h.end());
    }
    const uint32_t spacing = kSpacingsUs[chunks % 5u];
    const uint32_t on_line_us = static_cast<uint32_t>(c.bytes.size() * 1000u / 46u);
    c.pause_us = spacing > on_line_us ? spacing - on_line_us : 0u;
    return c;
  }

  // Whole frames of every type with one CRC bit wrong, and headers whose
  // payload length exceeds their type's.
  wire_chunk wrong_crc() {
    const uint32_t pick = below(6);
    if (pick == 5u) {
      constexpr uint8_t kTypes[] = {AIW_TYPE_RESULT, AIW_TYPE_UI_SESSION_OPEN, AIW_TYPE_UI_COMMAND, AIW_TYPE_UI_ACK};
      constexpr uint16_t kOver[] = {AIW_MAX_PACKET_BYTES - 9u, AIW_UI_SESSION_OPEN_PAYLOAD_BYTES + 1u,
                                    AIW_UI_COMMAND_PAYLOAD_BYTES + 1u, AIW_UI_ACK_PAYLOAD_BYTES + 1u};
      const uint32_t t = below(4);
      std::vector<uint8_t> b = header(kTypes[t], static_cast<uint16_t>(kOver[t] + below(3) * 200u));
      const std::vector<uint8_t> rest = noise(below(24));
      b.insert(b.end(), rest.begin(), rest.end());
      return {b};
    }
    std::vector<uint8_t> f;
    switch (pick) {
      case 0: {
        const uint16_t channels = static_cast<uint16_t>(1u + below(AIW_MAX_CHANNELS));
        f = header(AIW_TYPE_RESULT, static_cast<uint16_t>(AIW_RESULT_FIXED_PAYLOAD_BYTES + channels));
        const std::vector<uint8_t> p = noise(AIW_RESULT_FIXED_PAYLOAD_BYTES + channels);
        f.insert(f.end(), p.begin(), p.end());
        f[24] = static_cast<uint8_t>(channels);  // the channel count agrees with the length
        f[25] = 0;
        break;
      }
      case 1: f = framed(aiw_encode_ui_session_open, aiw_ui_session_open{7}); break;
      case 2: f = framed(aiw_encode_ui_command, aiw_ui_command{7, 1u + below(1000), 1}); break;
      case 3: f = framed(aiw_encode_ui_ack, aiw_ui_ack{7, 0, AIW_UI_ACK_SESSION_OPENED, 0, 0, 0}); break;
      default: {  // a ticket, which the lamp never takes
        f = header(AIW_TYPE_REQUEST, AIW_TICKET_PAYLOAD_BYTES);
        const std::vector<uint8_t> p = noise(AIW_TICKET_PAYLOAD_BYTES);
        f.insert(f.end(), p.begin(), p.end());
        break;
      }
    }
    if (pick == 0u || pick == 4u) {
      f.push_back(0);
      f.push_back(0);
    }
    const uint16_t crc = aiw_crc16_ccitt_false(f.data(), f.size() - AIW_CRC_BYTES);
    f[f.size() - 2u] = static_cast<uint8_t>(crc);
    f[f.size() - 1u] = static_cast<uint8_t>(crc >> 8);
    f[f.size() - 1u - below(2)] ^= static_cast<uint8_t>(1u << below(8));
    return {f};
  }

  // Good results cut short, and random noise.
  wire_chunk cut_short() {
    if (below(2) == 0u) {
      return {noise(1u + below(40))};
    }
    std::vector<uint8_t> f = result_frame(0x8000u + ticket);
    f.resize(1u + below(static_cast<uint32_t>(f.size() - 1u)));
    return {f};
  }
};

}  // namespace

// The lamp taking a class of traffic for 1 s, then silence, then five
// good results one by one.
outcome lamp_wire(setting s, wire_class kind, bool with_good) {
  outcome o;
  lamp_rig r(o, s);
  r.boot();
  wire_traffic w{kind, with_good};

  // What the framer was given, in runs without an abort between their
  // bytes: a host framer replays them to tell which results the lamp should
  // have decoded.
  struct pushed {
    uint8_t byte;
    uint32_t now;
  };
  std::vector<std::vector<pushed>> runs(1);
  const int push_watch = r.c.watch(IMAGE_SYMBOL(aiw_stream_push_message));
  r.c.on_entry(push_watch, [&] { runs.back().push_back({static_cast<uint8_t>(r.c.argument(1)), r.c.argument(2)}); });
  r.c.on_entry(r.c.watch(IMAGE_SYMBOL(aiw_stream_abort)), [&] {
    if (!runs.back().empty()) {
      runs.emplace_back();
    }
  });
  std::vector<uint32_t> decoded;
  const uint32_t last_ticket_at = r.c.address_of(IMAGE_SYMBOL(lamp_debug_last_ticket_id));
  r.c.on_entry(r.c.watch(IMAGE_SYMBOL(lg_accept_ai_decoded_result)),
               [&] { decoded.push_back(r.c.read<uint32_t>(last_ticket_at)); });
  const int step = r.c.watch(IMAGE_SYMBOL(lamp_receive_bytes));
  // The framer's work in each step: what its record's counter gained from
  // one step's start to the next's (the framer works only in steps).
  const uint32_t work_at = r.c.address_of(IMAGE_SYMBOL(rx_stream)) + offsetof(aiw_stream, work);
  uint32_t work_before = 0;
  uint32_t worst_work = 0;
  r.c.on_entry(step, [&] {
    const uint32_t work = r.c.read<uint32_t>(work_at);
    worst_work = std::max(worst_work, work - work_before);
    work_before = work;
  });

  size_t sent = 0;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> good;  // among the traffic
  auto send = [&](const wire_chunk& c) {
    sent += c.bytes.size();
    r.chip.usart2.inject(c.bytes);
    if (c.good_ticket != 0u) {
      good.emplace_back(c.good_ticket, c.bytes);
    }
  };
  const sim::cycles from = r.chip.now();
  const sim::cycles until = from + r.chip.ms(1000);
  sim::cycles quiet_until = 0;
  while (!r.c.faulted() && r.chip.now() < until) {
    while (r.chip.now() >= quiet_until && r.chip.usart2.rx_in_flight() < 2u * 106u) {
      const wire_chunk c = w.next(r.chip.now() >= from + r.chip.ms(500));
      send(c);
      if (c.pause_us != 0u) {
        quiet_until = r.chip.now() + r.chip.us(c.pause_us + static_cast<uint32_t>(c.bytes.size() * 1000u / 46u));
      }
    }
    r.c.run_for(r.chip.ms(1));
  }
  // A good result, then bytes without a magic that settle every header
  // still waiting for its frame.
  send({result_frame(w.ticket), 0, w.ticket});
  ++w.ticket;
  send({std::vector<uint8_t>(AIW_MAX_PACKET_BYTES + 8u, 0)});
  r.c.run_for(r.chip.ms(100));

  // Five good results after the silence, each decoded on its last byte:
  // nothing follows it until it has been handled.
  uint32_t after = 0;
  for (int n = 0; n < 5 && !r.c.faulted(); ++n) {
    const uint32_t t = w.ticket++;
    const size_t before = decoded.size();
    send({result_frame(t)});
    r.c.run_for(r.chip.ms(20));
    after += decoded.size() == before + 1u && decoded.back() == t ? 1u : 0u;
  }
  static const char* const kTitles[] = {"headers that announce the longest frame",
                                        "frames with a wrong CRC and over-long headers",
                                        "good results cut short and noise"};
  r.report(std::string(kTitles[static_cast<int>(kind)]) + (with_good ? ", good results among them" : "") +
           " on the AI wire");

  // The host's framer on the same bytes and aborts decodes the same
  // results; every good result that reached the framer whole decoded,
  // unless an abort found it still behind a header that reached past it.
  std::vector<uint32_t> replayed;
  size_t framed = 0;
  uint32_t whole = 0;
  uint32_t lost = 0;
  std::vector<std::vector<uint8_t>> held;  // the host framer's buffer at each run's end
  std::vector<std::vector<uint8_t>> run_bytes;
  for (const std::vector<pushed>& run : runs) {
    aiw_stream host{};
    aiw_stream_init(&host, AIW_STREAM_DEFAULT_TIMEOUT_MS);
    std::vector<uint8_t> bytes;
    for (const pushed& p : run) {
      aiw_message m;
      bytes.push_back(p.byte);
      if (aiw_stream_push_message(&host, p.byte, p.now, &m) && m.type == AIW_MESSAGE_RESULT) {
        replayed.push_back(m.value.result.ticket_id);
        framed += AIW_HEADER_BYTES + AIW_RESULT_FIXED_PAYLOAD_BYTES + m.value.result.channels + AIW_CRC_BYTES;
      }
    }
    held.emplace_back(host.bytes, host.bytes + host.used);
    run_bytes.push_back(std::move(bytes));
  }
  if (replayed != decoded) {
    o.failures.push_back("the lamp decoded " + std::to_string(decoded.size()) + " results, the host's framer " +
                         std::to_string(replayed.size()) + " from the same bytes");
  }
  for (const auto& g : good) {
    bool reached = false;
    bool undecided = false;
    for (size_t n = 0; n < runs.size() && !reached; ++n) {
      reached =
          std::search(run_bytes[n].begin(), run_bytes[n].end(), g.second.begin(), g.second.end()) != run_bytes[n].end();
      undecided =
          reached && std::search(held[n].begin(), held[n].end(), g.second.begin(), g.second.end()) != held[n].end();
    }
    const bool decoded_it = std::find(decoded.begin(), decoded.end(), g.first) != decoded.end();
    whole += reached ? 1u : 0u;
    if (reached && !decoded_it && !undecided) {
      o.failures.push_back("good result " + std::to_string(g.first) + " reached the framer whole and was lost");
    }
    lost += reached ? 0u : 1u;
  }
  if (after != 5u) {
    o.failures.push_back(std::to_string(after) + " of the five results after the traffic decoded on their last byte");
  }

  // Every byte sent was framed, discarded by the framer or dropped and
  // counted.
  const aiw_stream stream = r.c.get<aiw_stream>(IMAGE_SYMBOL(rx_stream));
  const uint32_t dropped =
      r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_dropped_bytes)) + r.c.u32(IMAGE_SYMBOL(lamp_debug_uart_hardware_errors));
  if (sent != framed + stream.discarded_bytes + dropped + stream.used) {
    o.failures.push_back(std::to_string(sent) + " bytes sent, " + std::to_string(framed) + " framed, " +
                         std::to_string(stream.discarded_bytes) + " discarded, " + std::to_string(dropped) +
                         " dropped, " + std::to_string(stream.used) + " held");
  }
  for (const auto& st : r.c.calls(push_watch)) {
    o.figures.push_back({"a byte through the framer", us(r.chip, st.second.worst), 0, "us", where_of(st.second)});
  }
  for (const auto& st : r.c.calls(step)) {
    o.figures.push_back({"receive step", us(r.chip, st.second.worst), 0, "us", where_of(st.second)});
  }
  o.figures.push_back({"framer's work in one receive step", static_cast<double>(worst_work), 0, "byte steps", ""});
  o.figures.push_back({"bytes sent", static_cast<double>(sent), 0, "bytes", ""});
  o.figures.push_back({"bytes framed", static_cast<double>(framed), 0, "bytes", ""});
  o.figures.push_back({"bytes discarded by the framer", static_cast<double>(stream.discarded_bytes), 0, "bytes", ""});
  o.figures.push_back({"bytes dropped by the link", static_cast<double>(dropped), 0, "bytes", ""});
  o.figures.push_back({"good results among the traffic, whole at the framer", static_cast<double>(whole), 0,
                       "of " + std::to_string(good.size()), ""});
  o.records["bytes sent"] = sent;
  o.records["good results sent"] = good.size();
  o.records["good results lost to drops"] = lost;
  o.records["results decoded"] = decoded.size();
  o.records["results after the traffic"] = after;
  finish(o, r.c, r.chip);
  return o;
}

}  // namespace timed
