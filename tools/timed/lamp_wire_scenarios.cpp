// The lamp's timed scenarios with malformed traffic on the AI wire: the
// ways a noisy line or a far end that misframes can feed the receive
// framer, each for 1 s at up to the line's full rate, with and without good
// results among them, then silence and five good results.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lamp_control/aiw_stream.h"
#include "lamp_target/include/lamp_image.h"
#include "tools/timed/lamp_rig.h"
#include "tools/timed/scenario_rig.h"

namespace timed {

namespace {

constexpr uint8_t kMagic[4] = {AIW_MAGIC_0, AIW_MAGIC_1, AIW_MAGIC_2, AIW_MAGIC_3};

std::vector<uint8_t> header(uint8_t type, uint16_t payload) {
  return {kMagic[0],
          kMagic[1],
          kMagic[2],
          kMagic[3],
          AIW_VERSION,
          type,
          static_cast<uint8_t>(payload),
          static_cast<uint8_t>(payload >> 8)};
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

// The lamp taking a class of traffic for 1 s, then silence, then five
// good results one by one.
outcome wire_scenario(setting s, wire_class kind, bool with_good, const std::string& title) {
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
  r.c.on_entry(r.c.watch(IMAGE_SYMBOL(lg_accept_ai_decoded_result)), [&] {
    uint32_t t = 0;
    r.c.read(last_ticket_at, &t, 4);
    decoded.push_back(t);
  });
  const int step = r.c.watch(IMAGE_SYMBOL(lamp_receive_bytes));
  // The framer's work in each step: what its record's counter gained from
  // one step's start to the next's (the framer works only in steps).
  const uint32_t work_at = r.c.address_of(IMAGE_SYMBOL(rx_stream)) + offsetof(aiw_stream, work);
  uint32_t work_before = 0;
  uint32_t worst_work = 0;
  r.c.on_entry(step, [&] {
    uint32_t work = 0;
    r.c.read(work_at, &work, 4);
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
  r.report(title);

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

}  // namespace

outcome lamp_wire(setting s, wire_class kind, bool with_good) {
  static const char* const kTitles[] = {"headers that announce the longest frame",
                                        "frames with a wrong CRC and over-long headers",
                                        "good results cut short and noise"};
  const std::string title =
      std::string(kTitles[static_cast<int>(kind)]) + (with_good ? ", good results among them" : "") + " on the AI wire";
  return wire_scenario(s, kind, with_good, title);
}

}  // namespace timed
