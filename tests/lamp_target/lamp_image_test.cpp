// The whole lamp image booted in the simulated STM32G030 and run for
// seconds of virtual time. Each test runs in a process of its own, so every
// boot starts from a reset image.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "lamp_control/ai_wire.h"
#include "lamp_control/aiw_stream.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "lamp_control/lamp_ui_policy.h"
#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "lamp_target/include/lamp_image.h"
#include "lamp_target/include/lamp_uart.h"
#include "stm32_shared/include/stm32g030.h"
#include "tests/lamp_target/lit_frame.h"
#include "tools/sim/isolated.h"
#include "tools/sim/pca9956b_target.h"
#include "tools/sim/runner.h"
#include "tools/sim/stm32g030_chip.h"

extern "C" int lamp_main(void);
extern "C" void SystemInit(void);

namespace {
std::vector<uint32_t> g_ticket_steps;  // `now` of every ticket step
bool g_ticket_step_arguments_ok = true;
uint32_t g_pushes = 0;           // bytes the main loop handed to the framer
std::vector<lg_inputs> g_polls;  // the inputs of every guard poll
// Set by a test: from then on the guard holds a lit frame of the test's
// making, kept fresh by every input pass, and frame staging takes the
// test's profile. The image's own guard is never configured and its profile
// has no currents, so without this nothing would ever be staged.
bool g_lit = false;
lamp_current_profile g_profile;
bool g_frame_ready_seen = false;  // the diagnostics pass published a staged frame
}  // namespace

// The image is built for this test with its call of the ticket dispatch
// renamed to this probe, which records the step and carries on.
lamp_ticket_dispatch_status lamp_ticket_dispatch_issue_probe(lg_guard* guard, uint32_t now_ms, lamp_ticket_send_fn send,
                                                             void* context) {
  g_ticket_steps.push_back(now_ms);
  g_ticket_step_arguments_ok = g_ticket_step_arguments_ok && send == lamp_send_ticket && context == nullptr;
  if (g_lit) {
    return LAMP_TICKET_DISPATCH_NOT_READY;
  }
  return lamp_ticket_dispatch_issue(guard, now_ms, send, context);
}

// The same for every byte the loop hands to the receive framer.
bool aiw_stream_push_message_probe(aiw_stream* stream, uint8_t byte, uint32_t now_ms, aiw_message* out) {
  ++g_pushes;
  return aiw_stream_push_message(stream, byte, now_ms, out);
}

// Likewise the guard's poll, which ends every input pass.
void lg_poll_probe(lg_guard* guard, uint32_t now, lg_inputs inputs) {
  g_polls.push_back(inputs);
  if (!g_lit) {
    lg_poll(guard, now, inputs);
    return;
  }
  if (!guard->configured) {
    *guard = lit_frame::guard(now);
  }
  lit_frame::fresh(*guard, now);
  if (lamp_debug_frame_ready != 0u) {
    g_frame_ready_seen = true;
    guard->output_enable = false;  // one staging is enough
  }
}

// And the diagnostics pass's hand-over of a frame.
bool lamp_diagnostic_runtime_prepare_frame_probe(const lg_guard* g, const lamp_current_profile* p, uint32_t now) {
  return lamp_diagnostic_runtime_prepare_frame(g, g_lit ? &g_profile : p, now);
}

namespace {

using stm32g030::GPIO_MODE_ANALOG;
using stm32g030::GPIO_MODE_INPUT;
using stm32g030::GPIO_MODE_OUTPUT;
using stm32g030::GPIO_PULL_DOWN;
using stm32g030::GPIO_PULL_NONE;
using stm32g030::GPIO_PULL_UP;

// The board with the image on it. `tick_at_start` is what a debugger would
// have written into the tick before the image started.
struct lamp_board {
  explicit lamp_board(uint32_t tick_at_start = 0)
      : run(chip, [tick_at_start] {
          system_tick_ms = tick_at_start;
          SystemInit();
          lamp_main();
        }) {}

  void run_ms(uint32_t ms) { run.run_for(chip.ms(ms)); }

  // The board's analog side: the NTC (10 kOhm at 25 degC, B 3950) below a
  // 10 kOhm resistor, the LED voltage halved, the current sense 1 uV per 5 uA.
  void set_analog(double ntc_celsius, uint32_t led_uv, uint32_t led_ua) {
    const double r = 10000.0 * exp(3950.0 * (1.0 / (ntc_celsius + 273.15) - 1.0 / 298.15));
    chip.adc.set_input_uv(1, static_cast<uint32_t>(chip.adc.vdda_uv() * r / (r + 10000.0) + 0.5));
    chip.adc.set_input_uv(5, led_uv / 2u);
    chip.adc.set_input_uv(6, led_ua / 5u);
  }

  // The main loop's next pass lasts `ms` (interrupts are still taken);
  // `at_start` runs as the stall begins.
  void stall_next_pass(uint32_t ms, std::function<void()> at_start = {}) {
    stall_ = chip.ms(ms);
    stall_start_ = std::move(at_start);
    if (stall_hook_ == 0) {
      stall_hook_ = chip.add_hook([this](sim::access& a) {
        if (a.kind == sim::op::wfi && stall_ != 0u) {
          const sim::cycles d = stall_;
          stall_ = 0;
          if (stall_start_) {
            stall_start_();
          }
          chip.busy(d);
        }
      });
    }
  }

  sim::stm32g030 chip;
  sim::runner run;
  sim::cycles stall_ = 0;
  std::function<void()> stall_start_;
  int stall_hook_ = 0;
};

// The frame `encode` makes of `record`, as the far end sends it.
template <typename Record>
std::vector<uint8_t> framed(bool (*encode)(const Record*, uint8_t*, size_t, size_t*), const Record& record) {
  uint8_t frame[AIW_MAX_PACKET_BYTES];
  size_t n = 0;
  EXPECT_TRUE(encode(&record, frame, sizeof frame, &n));
  return std::vector<uint8_t>(frame, frame + n);
}

std::vector<uint8_t> session_open(uint64_t session) {
  return framed(aiw_encode_ui_session_open, aiw_ui_session_open{session});
}

std::vector<uint8_t> ui_command(uint64_t session, uint32_t sequence, uint8_t button) {
  return framed(aiw_encode_ui_command, aiw_ui_command{session, sequence, button});
}

// A UI ack as the far end might send one (29 bytes).
std::vector<uint8_t> far_ack(uint32_t sequence) {
  aiw_ui_ack ack{};
  ack.session_id = 7;
  ack.sequence = sequence;
  ack.status = AIW_UI_ACK_ACCEPTED;
  return framed(aiw_encode_ui_ack, ack);
}

// Every UI ack the lamp sent, decoded.
std::vector<aiw_ui_ack> acks_sent(sim::stm32_usart& usart) {
  const std::vector<uint8_t> sent = usart.take_sent();
  std::vector<aiw_ui_ack> acks;
  for (size_t at = 0; at + AIW_UI_ACK_PACKET_BYTES <= sent.size(); at += AIW_UI_ACK_PACKET_BYTES) {
    aiw_ui_ack ack{};
    EXPECT_TRUE(aiw_decode_ui_ack(sent.data() + at, AIW_UI_ACK_PACKET_BYTES, &ack));
    acks.push_back(ack);
  }
  EXPECT_EQ(sent.size() % AIW_UI_ACK_PACKET_BYTES, 0u);
  return acks;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + from, v.begin() + to);
}

std::vector<uint8_t> result(uint32_t ticket) {
  aiw_result r{};
  r.session_id = 7;
  r.ticket_id = ticket;
  r.calibration_id = 1;
  r.channels = 61;
  r.capture_baseline_seq = 1;
  r.source_frame_seq = 2;
  return framed(aiw_encode_result, r);
}

std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// ---- safe boot ---------------------------------------------------------------

// One expected write (a register and the bits it must set) or a barrier.
struct step {
  std::string reg;  // "DMB" for a data memory barrier
  uint32_t mask;
  uint32_t value;
};

std::string gpio(char port, const char* reg) { return std::string("GPIO") + port + "." + reg; }
step field2(char port, const char* reg, uint32_t pin, uint32_t v) {
  return {gpio(port, reg), 3u << (2u * pin), v << (2u * pin)};
}
void drive(std::vector<step>& s, char port, uint32_t pin, bool high) {
  s.push_back({gpio(port, "BSRR"), 0xFFFFFFFFu, high ? 1u << pin : 1u << (16u + pin)});
  s.push_back({gpio(port, "OTYPER"), 1u << pin, 0u});
  s.push_back(field2(port, "OSPEEDR", pin, 0));
  s.push_back(field2(port, "PUPDR", pin, GPIO_PULL_NONE));
  s.push_back(field2(port, "MODER", pin, GPIO_MODE_OUTPUT));
}
void input(std::vector<step>& s, char port, uint32_t pin, bool pull_up) {
  s.push_back(field2(port, "MODER", pin, GPIO_MODE_INPUT));
  s.push_back(field2(port, "PUPDR", pin, pull_up ? GPIO_PULL_UP : GPIO_PULL_DOWN));
}
void park(std::vector<step>& s, char port, uint32_t pin) {
  s.push_back(field2(port, "MODER", pin, GPIO_MODE_ANALOG));
  s.push_back(field2(port, "PUPDR", pin, GPIO_PULL_NONE));
}

TEST(LampImage, SafeBootWritesInTheBoardOrder) {
  sim::isolated([] {
    lamp_board b;
    b.chip.start_log();
    b.run_ms(1);

    std::vector<step> want = {
        {"RCC.IOPENR", 0x7, 0x7},
        {"RCC.APBENR2", 0x1, 0x1},
        {"GPIOA.BSRR", 0xFFFFFFFFu, 0x0A100080u},  // levels first: PA7 high; PA4, PA9, PA11 low
        {"GPIOB.BSRR", 0xFFFFFFFFu, 0x02000000u},  // PB9 low
        {"DMB", 0, 0},
    };
    drive(want, 'A', 4, false);
    drive(want, 'A', 7, true);
    drive(want, 'A', 9, false);
    drive(want, 'A', 11, false);
    input(want, 'A', 10, false);
    input(want, 'A', 12, false);
    want.push_back({"SYSCFG.CFGR1", 0x18, 0});
    want.push_back({"DMB", 0, 0});
    park(want, 'C', 14);
    drive(want, 'B', 9, false);
    input(want, 'A', 0, false);
    park(want, 'B', 1);
    park(want, 'B', 2);
    park(want, 'A', 8);
    input(want, 'B', 0, true);

    std::vector<std::pair<std::string, uint32_t>> got;
    for (const sim::access& a : b.chip.log()) {
      if (a.kind == sim::op::write) {
        got.emplace_back(b.chip.describe(a.address), a.value);
      } else if (a.kind == sim::op::fence && a.fence == mmio::barrier::dmb) {
        got.emplace_back("DMB", 0);
      }
    }
    ASSERT_GE(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_TRUE(got[i].first == want[i].reg && (got[i].second & want[i].mask) == want[i].value)
          << "write " << i << ": got " << got[i].first << " = " << sim::hex32(got[i].second) << ", want " << want[i].reg
          << " & " << sim::hex32(want[i].mask) << " = " << sim::hex32(want[i].value);
    }
  });
}

struct safe_output {
  char port;
  unsigned pin;
  bool level;
};
const safe_output kSafeOutputs[] = {
    {'A', 4, false}, {'A', 7, true}, {'A', 9, false}, {'A', 11, false}, {'B', 9, false}};

TEST(LampImage, OutputsHoldTheirSafeLevelsFromTheFirstWriteAndInputsEndConfigured) {
  sim::isolated([] {
    lamp_board b;
    std::string violation;
    b.chip.add_hook([&](sim::access&) {
      for (const safe_output& o : kSafeOutputs) {
        sim::stm32_gpio& port = b.chip.gpio(o.port);
        const bool at_reset = port.mode(o.pin) == GPIO_MODE_ANALOG;
        const bool safe = port.drives(o.pin) && port.output_level(o.pin) == o.level;
        if (!at_reset && !safe && violation.empty()) {
          violation = std::string("P") + o.port + std::to_string(o.pin) + " at cycle " + std::to_string(b.chip.now());
        }
      }
    });
    b.run_ms(300);
    EXPECT_EQ(violation, "");
    for (const safe_output& o : kSafeOutputs) {
      sim::stm32_gpio& port = b.chip.gpio(o.port);
      EXPECT_TRUE(port.drives(o.pin) && port.level(o.pin) == o.level) << o.port << o.pin;
    }
    struct {
      char port;
      unsigned pin;
      uint32_t mode;
      uint32_t pull;
    } inputs[] = {
        {'A', 0, GPIO_MODE_INPUT, GPIO_PULL_DOWN},  {'A', 10, GPIO_MODE_INPUT, GPIO_PULL_DOWN},
        {'A', 12, GPIO_MODE_INPUT, GPIO_PULL_DOWN}, {'B', 0, GPIO_MODE_INPUT, GPIO_PULL_UP},
        {'B', 1, GPIO_MODE_ANALOG, GPIO_PULL_NONE}, {'B', 2, GPIO_MODE_ANALOG, GPIO_PULL_NONE},
        {'A', 8, GPIO_MODE_ANALOG, GPIO_PULL_NONE}, {'C', 14, GPIO_MODE_ANALOG, GPIO_PULL_NONE},
        {'C', 15, GPIO_MODE_INPUT, GPIO_PULL_NONE}, {'A', 1, GPIO_MODE_ANALOG, GPIO_PULL_NONE},
        {'A', 5, GPIO_MODE_ANALOG, GPIO_PULL_NONE}, {'A', 6, GPIO_MODE_ANALOG, GPIO_PULL_NONE},
    };
    for (const auto& in : inputs) {
      EXPECT_EQ(b.chip.gpio(in.port).mode(in.pin), in.mode) << in.port << in.pin;
      EXPECT_EQ(b.chip.gpio(in.port).pull(in.pin), in.pull) << in.port << in.pin;
    }
    EXPECT_EQ(b.chip.syscfg.at(0x00) & 0x18u, 0u);
  });
}

// ---- timebase and ticket steps ------------------------------------------------

TEST(LampImage, SysTickCountsMillisecondsAtTheLowestPriority) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(5);
    EXPECT_EQ(mmio::read(cortex_m::SysTick->LOAD), 15999u);
    EXPECT_EQ(mmio::read(cortex_m::SysTick->CTRL) & 0x7u, 0x7u);
    EXPECT_EQ(b.chip.core.priority(15), 0xC0u);
    const uint32_t t0 = system_tick_ms;
    b.run_ms(2000);
    EXPECT_EQ(system_tick_ms - t0, 2000u);
  });
}

// Steps 100 ms apart, except for `late` gaps that are longer.
void expect_steps_every_100ms(const std::vector<uint32_t>& steps, size_t late_gaps = 0) {
  size_t late = 0;
  for (size_t i = 1; i < steps.size(); ++i) {
    const uint32_t gap = steps[i] - steps[i - 1];
    if (gap != 100u && late_gaps != 0u && gap > 100u) {
      ++late;
      continue;
    }
    EXPECT_EQ(gap, 100u) << "step " << i;
  }
  EXPECT_EQ(late, late_gaps);
}

TEST(LampImage, TicketStepsRunOnTheFirstPassAndEvery100msButSendNothing) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(1000);
    ASSERT_GE(g_ticket_steps.size(), 10u);
    EXPECT_EQ(g_ticket_steps[0], 0u);
    expect_steps_every_100ms(g_ticket_steps);
    EXPECT_TRUE(g_ticket_step_arguments_ok);
    // A pass that comes 150 ms late runs one step; the next is due 100 ms
    // after it, not 50.
    b.stall_next_pass(150);
    b.run_ms(1000);
    expect_steps_every_100ms(g_ticket_steps, 1);
    for (size_t i = 1; i < g_ticket_steps.size(); ++i) {
      EXPECT_LE(g_ticket_steps[i] - g_ticket_steps[i - 1], 151u);
    }
    // The guard is never configured: no ticket leaves, nothing is counted.
    EXPECT_TRUE(b.chip.usart2.sent().empty());
    EXPECT_EQ(lamp_debug_ticket_requests_queued, 0u);
    EXPECT_EQ(lamp_debug_ticket_request_failures, 0u);
  });
}

TEST(LampImage, TheTickWrapsWithoutDisturbingTicketStepsOrTheLink) {
  sim::isolated([] {
    lamp_board b(0xFFFFFFFFu - 249u);
    b.run_ms(245);
    b.chip.usart2.inject(session_open(3));
    b.run_ms(755);
    ASSERT_GE(g_ticket_steps.size(), 10u);
    EXPECT_EQ(g_ticket_steps[0], 0xFFFFFFFFu - 249u);
    EXPECT_LT(g_ticket_steps.back(), 1000u);  // wrapped
    expect_steps_every_100ms(g_ticket_steps);
    EXPECT_EQ(lamp_debug_ui_acks_queued, 1u);
  });
}

// ---- the AI wire -------------------------------------------------------------

TEST(LampImage, AUiSessionOpenIsAnsweredWithA29ByteAck) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    b.chip.usart2.inject(session_open(7));
    b.run_ms(10);
    const std::vector<uint8_t> sent = b.chip.usart2.take_sent();
    ASSERT_EQ(sent.size(), AIW_UI_ACK_PACKET_BYTES);
    aiw_ui_ack ack{};
    ASSERT_TRUE(aiw_decode_ui_ack(sent.data(), sent.size(), &ack));
    EXPECT_EQ(ack.session_id, 7u);
    EXPECT_EQ(ack.sequence, 0u);
    EXPECT_EQ(ack.status, AIW_UI_ACK_SESSION_OPENED);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 1u);
    EXPECT_EQ(lamp_debug_ui_session_opens, 1u);
    EXPECT_EQ(lamp_debug_ui_acks_queued, 1u);
    EXPECT_EQ(lamp_debug_ui_ack_failures, 0u);
  });
}

TEST(LampImage, AResultIsRefusedByTheUnconfiguredGuardAndCounted) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    b.chip.usart2.inject(result(41));
    b.run_ms(20);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 1u);
    EXPECT_EQ(lamp_debug_last_ticket_id, 41u);
    EXPECT_EQ(lamp_debug_guard_rejections, 1u);
    EXPECT_TRUE(b.chip.usart2.sent().empty());
  });
}

TEST(LampImage, ALineErrorDropsThePartialFrameEvenWhenItsBytesWaitInTheRing) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    // The frame's bytes before and after a byte lost to a framing error
    // would make the whole frame again; they all wait in the ring behind a
    // long pass.
    const std::vector<uint8_t> open = session_open(7);
    const std::vector<uint8_t> head(open.begin(), open.begin() + 10);
    const std::vector<uint8_t> rest(open.begin() + 10, open.end());
    b.stall_next_pass(3);
    b.chip.usart2.inject(zeros(2) + head);
    b.chip.usart2.inject({0x55}, sim::stm32_usart::kFramingError);
    b.chip.usart2.inject(rest);
    b.run_ms(20);
    EXPECT_EQ(lamp_debug_uart_hardware_errors, 1u);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 0u);
    EXPECT_TRUE(b.chip.usart2.sent().empty());
    // The link recovers with the next whole frame.
    b.chip.usart2.inject(open);
    b.run_ms(20);
    EXPECT_EQ(lamp_debug_ui_acks_queued, 1u);
    EXPECT_EQ(b.chip.usart2.sent().size(), AIW_UI_ACK_PACKET_BYTES);
  });
}

TEST(LampImage, ALineErrorWhileAPassReadsEndsThePartialFrameWhereItFell) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    // The pass that answers session 1 lasts 1 ms. Meanwhile the head of
    // session 2's open, a byte with a framing error, the rest of that open
    // and a whole open for session 3 arrive: the two halves of the broken
    // open would make it whole again.
    const std::vector<uint8_t> open2 = session_open(2);
    int slow = b.chip.add_hook([&](sim::access& a) {
      if (a.kind == sim::op::write && b.chip.describe(a.address) == "USART2.CR1" &&
          (a.value & stm32g030::USART_CR1_TXEIE) != 0u && slow != 0) {
        b.chip.remove_hook(slow);
        slow = 0;
        b.chip.busy(b.chip.ms(1));
      }
    });
    b.chip.usart2.inject(session_open(1) + slice(open2, 0, 9));
    b.chip.usart2.inject({0x55}, sim::stm32_usart::kFramingError);
    b.chip.usart2.inject(slice(open2, 9, open2.size()) + session_open(3));
    b.run_ms(20);
    EXPECT_EQ(slow, 0) << "the slow pass never came";
    const std::vector<aiw_ui_ack> acks = acks_sent(b.chip.usart2);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].session_id, 1u);
    EXPECT_EQ(acks[1].session_id, 3u);
    EXPECT_EQ(lamp_debug_ui_session_opens, 2u);
    EXPECT_EQ(lamp_debug_uart_hardware_errors, 1u);
  });
}

TEST(LampImage, AReceiveOverflowKeepsTheFramesBeforeItAndJoinsNothingAcrossIt) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    // Nine far-end acks (261 bytes) arrive during an 8 ms pass: the ring
    // takes eight whole acks and the first 23 bytes of the ninth, the rest
    // is lost. Then the lost six bytes come again, and one more ack.
    std::vector<uint8_t> burst;
    for (uint32_t i = 1; i <= 9; ++i) {
      burst = burst + far_ack(i);
    }
    b.stall_next_pass(8, [&] { b.chip.usart2.inject(burst); });
    b.run_ms(20);
    EXPECT_EQ(lamp_debug_uart_dropped_bytes, 6u);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 8u);
    const std::vector<uint8_t> ninth = far_ack(9);
    b.chip.usart2.inject(slice(ninth, 23, ninth.size()) + far_ack(10));
    b.run_ms(20);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 9u);  // the tenth; the ninth never
    EXPECT_TRUE(b.chip.usart2.sent().empty());
  });
}

TEST(LampImage, EachPassHandsTheFramerAtMost32Bytes) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    std::vector<uint32_t> per_pass;
    b.chip.add_hook([&](sim::access& a) {
      if (a.kind == sim::op::wfi && g_pushes != 0u) {
        per_pass.push_back(g_pushes);
        g_pushes = 0;
      }
    });
    b.stall_next_pass(3, [&] { b.chip.usart2.inject(zeros(40)); });
    b.run_ms(10);
    EXPECT_EQ(per_pass, (std::vector<uint32_t>{32, 8}));
  });
}

TEST(LampImage, AUiCommandIsAnsweredAndAFarEndAckIsOnlyCounted) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    b.chip.usart2.inject(session_open(7) + ui_command(7, 1, LUI_BUTTON_CANCEL) + ui_command(9, 2, LUI_BUTTON_CANCEL));
    b.run_ms(10);
    const std::vector<aiw_ui_ack> acks = acks_sent(b.chip.usart2);
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[1].session_id, 7u);
    EXPECT_EQ(acks[1].sequence, 1u);
    EXPECT_EQ(acks[1].status, AIW_UI_ACK_ACCEPTED);
    EXPECT_EQ(acks[2].session_id, 9u);
    EXPECT_EQ(acks[2].status, AIW_UI_ACK_BAD_SESSION);
    EXPECT_EQ(lamp_debug_ui_commands, 2u);
    EXPECT_EQ(lamp_debug_ui_acks_queued, 3u);

    b.chip.usart2.inject(far_ack(1));
    b.run_ms(10);
    EXPECT_EQ(lamp_debug_crc_valid_frames, 4u);
    EXPECT_TRUE(b.chip.usart2.sent().empty());
    EXPECT_EQ(lamp_debug_ui_acks_queued, 3u);
    EXPECT_EQ(lamp_debug_ui_ack_failures, 0u);
    EXPECT_EQ(lamp_debug_ui_session_opens + lamp_debug_ui_commands + lamp_debug_guard_rejections, 3u);
  });
}

TEST(LampImage, ARefusedTransmissionAbortsOnlyThePartialFrameAndKeepsTheRing) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(10);
    // Five session opens wait in the ring together; their acks outgrow the
    // transmit queue, so some are refused. Each open is followed by more
    // filler than one pass reads, so a refusal never catches an open half
    // read, and every open must still be decoded.
    std::vector<uint8_t> burst = zeros(1);
    for (int i = 0; i < 5; ++i) {
      burst = burst + session_open(7) + zeros(32);
    }
    b.stall_next_pass(8);
    b.chip.usart2.inject(burst);
    b.run_ms(30);
    EXPECT_EQ(lamp_debug_ui_session_opens, 5u);
    EXPECT_GE(lamp_debug_ui_ack_failures, 1u);
    EXPECT_EQ(lamp_debug_ui_acks_queued + lamp_debug_ui_ack_failures, 5u);
    EXPECT_EQ(b.chip.usart2.sent().size(), AIW_UI_ACK_PACKET_BYTES * lamp_debug_ui_acks_queued);
    EXPECT_EQ(lamp_debug_uart_dropped_bytes, 0u);
  });
}

// ---- inputs, ADC, measurement and the bench record ------------------------------

TEST(LampImage, InputsReachTheGuardAfterTheInfraredFilter) {
  sim::isolated([] {
    lamp_board b;
    b.chip.gpioa.set_board(0, sim::stm32_gpio::board::drive_high);   // interlock closed
    b.chip.gpioc.set_board(15, sim::stm32_gpio::board::drive_high);  // a hand in front of the sensor
    b.run_ms(5);
    ASSERT_FALSE(g_polls.empty());
    EXPECT_TRUE(g_polls.back().hardware_interlock_ok);
    EXPECT_FALSE(g_polls.back().infrared_hand_present);
    b.run_ms(15);
    const lg_inputs in = g_polls.back();
    EXPECT_TRUE(in.hardware_interlock_ok && in.infrared_hand_present);
    EXPECT_FALSE(in.temperature_ok || in.supply_ok || in.led_driver_ok);
    EXPECT_EQ(lamp_debug_ir_init_ok, 1u);
    EXPECT_EQ(lamp_debug_input_available_bits, 0xFu);
    EXPECT_EQ(lamp_debug_raw_input_bits, 0x3Au);  // interlock, infrared usable, high, hand

    b.chip.gpioa.set_board(0, sim::stm32_gpio::board::floating);
    b.chip.gpioc.set_board(15, sim::stm32_gpio::board::drive_low);
    b.chip.gpiob.set_board(0, sim::stm32_gpio::board::drive_low);  // key pressed
    b.run_ms(2);
    EXPECT_FALSE(g_polls.back().hardware_interlock_ok || g_polls.back().infrared_hand_present);
    EXPECT_EQ(lamp_debug_raw_input_bits, 0x0Cu);  // key pressed, infrared usable
  });
}

TEST(LampImage, TheBenchRecordCarriesTheSimulatedInputsAndIsMadeOnlyWhenTheyChange) {
  sim::isolated([] {
    lamp_board b;
    b.chip.calibration.vrefint_cal = 1650;  // 1500 at 3.3 V
    b.set_analog(60.0, 3000000, 3000000);
    b.chip.gpioa.set_board(12, sim::stm32_gpio::board::drive_high);  // thermal contact closed
    b.run_ms(40);
    for (int i = 0; i < 20 && lamp_debug_adc_valid == 0u; ++i) {
      b.run_ms(1);
    }
    ASSERT_EQ(lamp_debug_adc_valid, 1u);
    // One record per new frame or change of the inputs, not one per pass.
    EXPECT_EQ(lamp_debug_bench_epoch % 2u, 0u);
    EXPECT_LT(lamp_debug_bench_epoch, g_polls.size());
    EXPECT_EQ(lamp_debug_factory_vrefint_cal, 1650u);

    const volatile lamp_bench_capture& c = lamp_debug_bench_capture;
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.adc_available, 1u);
    EXPECT_EQ(c.measurement_status, uint32_t{LAMP_MEAS_OK});
    EXPECT_EQ(c.ntc_raw, b.chip.adc.code(1));
    EXPECT_EQ(c.led_v_raw, b.chip.adc.code(5));
    EXPECT_EQ(c.led_i_raw, b.chip.adc.code(6));
    EXPECT_EQ(c.vrefint_raw, 1500u);
    EXPECT_GE(c.adc_sequence, 1u);
    EXPECT_LE(c.completed_ms - c.first_sample_ms, 20u);
    EXPECT_LE(c.captured_ms - c.first_sample_ms, 20u);
    EXPECT_EQ(c.factory_vrefint_cal, 1650u);
    EXPECT_EQ(c.estimated_vdda_uv, 3300000u);
    EXPECT_NEAR(c.nominal_led_uv, 3000000.0, 3300.0);          // two codes of the halved voltage
    EXPECT_NEAR(c.nominal_led_current_ua, 3000000.0, 4100.0);  // one code
    EXPECT_NEAR(c.nominal_ntc_ohm, 2486.0, 10.0);
    EXPECT_EQ(c.quality_flags, 0u);
    EXPECT_EQ(c.input_available_bits, 0xFu);
    EXPECT_EQ(c.input_bits, 0x09u);  // thermal contact closed, infrared usable
    EXPECT_EQ(c.physical_calibration_verified, 0u);
    EXPECT_EQ(lamp_debug_measurement_status, uint32_t{LAMP_MEAS_OK});
    EXPECT_EQ(lamp_debug_measurement_valid, 1u);
    EXPECT_EQ(lamp_debug_measurement.nominal_ntc_ohm, c.nominal_ntc_ohm);
    EXPECT_EQ(lamp_debug_adc_frame.sequence, c.adc_sequence);
    EXPECT_EQ(lamp_debug_candidate_ntc_valid, 1u);
    EXPECT_NEAR(lamp_debug_candidate_ntc_centic, 6000, 50);

    // Between frames the record carries no raw values.
    for (int i = 0; i < 20 && lamp_debug_adc_valid != 0u; ++i) {
      b.run_ms(1);
    }
    ASSERT_EQ(lamp_debug_adc_valid, 0u);
    EXPECT_EQ(lamp_debug_measurement_status, uint32_t{LAMP_MEAS_STALE});
    EXPECT_EQ(lamp_debug_measurement_valid, 0u);
    EXPECT_EQ(c.adc_available, 0u);
    EXPECT_EQ(c.measurement_status, uint32_t{LAMP_MEAS_STALE});
    EXPECT_EQ(c.ntc_raw + c.vrefint_raw + c.adc_sequence + c.estimated_vdda_uv + c.nominal_ntc_ohm, 0u);
    EXPECT_EQ(lamp_debug_bench_epoch % 2u, 0u);
  });
}

TEST(LampImage, AnAdcStalledPastItsLimitIsMarkedFailedAndTheRecordSaysSo) {
  sim::isolated([] {
    lamp_board b;
    b.run_ms(40);
    EXPECT_EQ(lamp_debug_adc_failed, 0u);
    EXPECT_GE(lamp_debug_adc_frame.sequence, 1u);
    b.chip.adc.stall(true);
    b.run_ms(30);
    EXPECT_EQ(lamp_debug_adc_failed, 1u);
    EXPECT_EQ(lamp_debug_adc_valid, 0u);
    EXPECT_EQ(lamp_debug_bench_capture.adc_available, 0u);
    EXPECT_EQ(lamp_debug_bench_capture.measurement_status, uint32_t{LAMP_MEAS_STALE});
    // The loop carries on; with nothing new to record, the record stays as
    // it was made.
    const size_t polls = g_polls.size();
    const uint32_t epoch = lamp_debug_bench_epoch;
    const uint32_t made = lamp_debug_bench_capture.captured_ms;
    b.run_ms(10);
    EXPECT_GT(g_polls.size(), polls);
    EXPECT_EQ(lamp_debug_bench_epoch, epoch);
    EXPECT_EQ(lamp_debug_bench_capture.captured_ms, made);
    // A pressed key is new: one more record, made now.
    b.chip.gpiob.set_board(0, sim::stm32_gpio::board::drive_low);
    b.run_ms(2);
    EXPECT_EQ(lamp_debug_bench_epoch, epoch + 2u);
    EXPECT_EQ(lamp_debug_bench_capture.input_bits & 4u, 4u);
    EXPECT_GT(lamp_debug_bench_capture.captured_ms, made);
  });
}

// ---- LED driver diagnostics ----------------------------------------------------

// The board with the three PCA9956B on I2C1.
struct lamp_board_with_drivers : lamp_board {
  sim::lamp_pca9956b_bank bank{chip};
};

constexpr uint32_t kCr2 = 0x40005404u;
constexpr uint32_t kStart = 1u << 13;

// Every output control at its safe level; the drivers' reset (PB9) is held
// only when `reset_held`.
bool outputs_safe(sim::stm32g030& chip, bool reset_held) {
  for (const safe_output& o : kSafeOutputs) {
    sim::stm32_gpio& port = chip.gpio(o.port);
    const bool level = o.port == 'B' ? !reset_held : o.level;
    if (!port.drives(o.pin) || port.level(o.pin) != level) {
      return false;
    }
  }
  return true;
}

TEST(LampImage, TheDiagnosticsReachContinuousReadingAndTheLoopNeverSleepsThere) {
  sim::isolated([] {
    lamp_board_with_drivers b;
    b.run_ms(2);
    EXPECT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_RESET_HOLD});
    EXPECT_EQ(lamp_debug_off_pin_mask, 15u);
    b.run_ms(400);
    ASSERT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    EXPECT_EQ(lamp_debug_off_pin_mask, 7u);  // the drivers out of reset
    const uint32_t sequence = lamp_debug_diagnostic_snapshot.sequence;
    EXPECT_GE(sequence, 1u);
    EXPECT_EQ(lamp_debug_diagnostic_epoch % 2u, 0u);
    EXPECT_EQ(lamp_debug_diagnostic_snapshot.chip[1].mode2_before, 0x05);

    int sleeps = 0;
    b.chip.add_hook([&](sim::access& a) { sleeps += a.kind == sim::op::wfi ? 1 : 0; });
    b.run_ms(100);
    EXPECT_EQ(sleeps, 0);
    EXPECT_GT(lamp_debug_diagnostic_snapshot.sequence, sequence + 2u);
    EXPECT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    EXPECT_EQ(lamp_debug_frame_prepares, 0u);  // the guard never lights
    EXPECT_EQ(lamp_debug_frame_ready, 0u);
    EXPECT_TRUE(outputs_safe(b.chip, false));
    // The input pass and the ticket steps go on.
    EXPECT_GE(g_ticket_steps.size(), 5u);
    EXPECT_EQ(lamp_debug_bench_epoch % 2u, 0u);
  });
}

TEST(LampImage, ADriverThatStopsAcknowledgingLatchesTheFaultAndTheLoopSleepsAgain) {
  sim::isolated([] {
    lamp_board_with_drivers b;
    b.run_ms(400);
    ASSERT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    b.bank.at(0x65).present = false;
    b.run_ms(30);
    EXPECT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_FAULT});
    EXPECT_EQ(lamp_debug_off_pin_mask, 15u);
    EXPECT_EQ(lamp_debug_diagnostic_valid, 0u);
    EXPECT_EQ(lamp_debug_i2c_clock_available, 0u);
    int sleeps = 0;
    int starts = 0;
    b.chip.add_hook([&](sim::access& a) {
      sleeps += a.kind == sim::op::wfi ? 1 : 0;
      starts += a.kind == sim::op::write && a.address == kCr2 && (a.value & kStart) != 0u ? 1 : 0;
    });
    b.run_ms(100);
    EXPECT_GE(sleeps, 100);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(outputs_safe(b.chip, true));
  });
}

TEST(LampImage, AGuardFrameIsStagedIntoTheDriversAndStaysDark) {
  sim::isolated([] {
    lamp_board_with_drivers b;
    b.run_ms(400);
    ASSERT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    g_profile = lit_frame::profile();
    g_lit = true;
    bool ready = false;
    for (int i = 0; i < 400 && !ready; ++i) {
      b.run_ms(1);
      ready = g_frame_ready_seen;
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(lamp_debug_frame_prepares, 1u);
    for (uint32_t c = 0; c < LAMP_FRAME_CHANNELS; ++c) {
      EXPECT_EQ(b.bank.chips[c / 24].chip.pwm(c % 24), c + 1) << c;
    }
    b.run_ms(50);
    EXPECT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    EXPECT_EQ(lamp_debug_frame_prepares, 1u);
    EXPECT_TRUE(outputs_safe(b.chip, false));
  });
}

// ---- the fault sweep ---------------------------------------------------------

// Outcomes of one run of the sweep, as its process's exit code.
constexpr int kRunSafe = 42;  // anything else, a plain 0 included, is a failure

// A transaction begins: a register write ({register, value} with AUTOEND) or
// the pointer write of a register read.
bool transaction_begins(const sim::access& a) {
  const uint32_t address = a.value & 0xFEu;
  return a.kind == sim::op::write && a.address == kCr2 &&
         (a.value == (0x02022000u | address) || a.value == (0x00012000u | address));
}

// The run of one transaction index, in the process that took over at its
// START: the fault goes in, then every later access is watched.
struct sweep_run {
  lamp_board_with_drivers* board;
  sim::cycles injected;
  sim::cycles latched;
  bool fault_seen;
  bool unsafe_reported;
};
sweep_run g_run;

[[noreturn]] void end_run() {
  fflush(stdout);
  fflush(stderr);
  _exit(::testing::Test::HasFailure() ? 1 : kRunSafe);
}

// The fault kinds, by index: a refused acknowledge of the address; a wrong
// byte read back (a refused register byte where no value is checked: a
// write, or an error-flag read, whose value the scan only reports); a lost
// arbitration.
struct fault_kind {
  const char* name;
  const char* tag;
};
constexpr fault_kind kFaultKinds[] = {{"refused acknowledge", "RefusedAcknowledge"},
                                      {"wrong byte read back", "WrongByte"},
                                      {"lost arbitration", "LostArbitration"}};

void inject(lamp_board_with_drivers& b, const sim::access& start, int kind) {
  sim::pca9956b_target& t = b.bank.at(static_cast<uint8_t>((start.value & 0xFEu) >> 1));
  const bool read = (start.value & (1u << 25)) == 0u;
  if (kind == 0) {
    t.nack_at = t.acks + 1;
  } else if (kind == 2) {
    b.chip.i2c1.inject(sim::stm32_i2c::kArlo);
  } else if (!read) {
    t.nack_at = t.acks + 2;
  } else {
    static int hook;  // lives until the pointer byte shows which register is read
    hook = b.chip.add_hook([&t, &b](sim::access& a) {
      if (a.kind != sim::op::write || a.address != 0x40005428u) {
        return;
      }
      if (a.value >= 0x41u && a.value <= 0x46u) {
        t.nack_at = t.acks + 1;
      } else {
        t.corrupt_at = t.bytes_read + 1;
      }
      b.chip.remove_hook(hook);
    });
  }
}

void watch(sim::access& a) {
  sweep_run& r = g_run;
  sim::stm32g030& chip = r.board->chip;
  if (!r.fault_seen) {
    if (lamp_debug_diagnostic_state == uint32_t{LDR_FAULT}) {
      r.fault_seen = true;
      r.latched = chip.now();
    } else if (chip.now() - r.injected > chip.ms(600)) {
      ADD_FAILURE() << "no fault latched";
      end_run();
    }
    return;
  }
  if (!r.unsafe_reported &&
      ((a.kind == sim::op::write && a.address == kCr2 && (a.value & kStart) != 0u) || !outputs_safe(chip, true))) {
    r.unsafe_reported = true;
    ADD_FAILURE() << "bus traffic or an output change after the fault, at " << chip.describe(a.address);
  }
  if (chip.now() - r.latched >= chip.ms(10)) {
    EXPECT_EQ(lamp_diagnostic_runtime_state(), LDR_FAULT);
    EXPECT_EQ(lamp_debug_off_pin_mask, 15u);
    EXPECT_EQ(lamp_debug_diagnostic_valid, 0u);
    EXPECT_FALSE(lamp_diagnostic_runtime_needs_poll());
    for (sim::pca9956b_target& t : r.board->bank.chips) {
      EXPECT_FALSE(t.chip.any_lit(true));
    }
    end_run();
  }
}

// One run per bus transaction from the first of dark initialisation through
// the error scan, a staging and the scan after it, each with the fault of
// `kind`: the outputs must end at their safe levels, the fault latched in
// the runtime and in its debug record, and nothing may change afterwards.
// The sequence runs once; at the START of each transaction of `segment`
// (the runtime's state then) a process of its own takes over with the fault.
void fault_sweep(lamp_diag_state segment, const char* name, int kind) {
  sim::isolated([&] {
    lamp_board_with_drivers b;
    g_profile = lit_frame::profile();
    int transactions = 0;
    int run = 0;
    int unsafe = 0;
    bool sweeping = true;
    b.chip.add_hook([&](sim::access& a) {
      if (!sweeping || !transaction_begins(a)) {
        return;
      }
      const int n = transactions++;
      if (lamp_diagnostic_runtime_state() != segment) {
        return;
      }
      ++run;
      fflush(stdout);
      fflush(stderr);
      const pid_t pid = fork();
      if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != kRunSafe) {
          ++unsafe;
          ADD_FAILURE() << "transaction " << n << " (" << kFaultKinds[kind].name << ") did not end safe";
        }
        return;
      }
      // Only this thread lives on here: the image runs on without halts.
      sweeping = false;
      b.chip.set_halt(sim::kNever, nullptr);
      g_run = {&b, b.chip.now(), 0, false, false};
      inject(b, a, kind);
      b.chip.add_hook(watch);
    });

    // Boot, scan for a while, light the guard, and stop after the scan has
    // run again behind the staging.
    b.run_ms(300);
    ASSERT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    g_lit = true;
    for (int i = 0; i < 400 && !g_frame_ready_seen; ++i) {
      b.run_ms(1);
    }
    ASSERT_TRUE(g_frame_ready_seen);
    const uint32_t after = lamp_debug_diagnostic_snapshot.sequence;
    for (int i = 0; i < 100 && lamp_debug_diagnostic_snapshot.sequence < after + 2u; ++i) {
      b.run_ms(1);
    }
    sweeping = false;
    EXPECT_EQ(lamp_debug_diagnostic_state, uint32_t{LDR_READING});
    if (segment != LDR_READING) {
      EXPECT_EQ(run, 348);  // the whole register programme
    }
    printf("lamp fault sweep, %s, %s: %d transaction indices run, %s\n", name, kFaultKinds[kind].name, run,
           unsafe == 0 ? "all safe" : "NOT all safe");
    EXPECT_EQ(unsafe, 0);
  });
}

// Each fault kind at every transaction, one test per kind.
class LampImageSweep : public ::testing::TestWithParam<int> {};

TEST_P(LampImageSweep, AFaultAtAnyTransactionOfDarkInitialisationEndsSafeForGood) {
  fault_sweep(LDR_CONFIGURING, "dark initialisation", GetParam());
}

TEST_P(LampImageSweep, AFaultAtAnyTransactionOfTheErrorScanEndsSafeForGood) {
  fault_sweep(LDR_READING, "error scan", GetParam());
}

TEST_P(LampImageSweep, AFaultAtAnyTransactionOfStagingEndsSafeForGood) {
  fault_sweep(LDR_FRAME_STAGING, "staging", GetParam());
}

std::string kind_tag(const ::testing::TestParamInfo<int>& kind) { return kFaultKinds[kind.param].tag; }
INSTANTIATE_TEST_SUITE_P(Kinds, LampImageSweep, ::testing::Range(0, 3), kind_tag);

}  // namespace
