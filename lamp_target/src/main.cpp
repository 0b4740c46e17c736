// The lamp image: safe boot, start-up of every lamp module, and the
// cooperative main loop that runs on the 1 ms SysTick and the USART2
// interrupt. It owns the image's one guard (never configured, so it refuses
// every arm, ticket and result), its receive framer and its UI wire service.
#include "lamp_control/ai_wire.h"
#include "lamp_control/aiw_stream.h"
#include "lamp_control/lamp_guard.h"
#include "lamp_control/lamp_guard_wire_adapter.h"
#include "lamp_control/lamp_ticket_dispatch.h"
#include "lamp_control/lamp_ui_wire_service.h"
#include "lamp_target/include/lamp_board_inputs.h"
#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "lamp_target/include/lamp_i2c.h"
#include "lamp_target/include/lamp_image.h"
#include "lamp_target/include/lamp_ntc.h"
#include "lamp_target/include/lamp_output_pins.h"
#include "lamp_target/include/lamp_pins.h"
#include "lamp_target/include/lamp_uart.h"
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"

using namespace stm32g030;

extern "C" {
volatile uint32_t system_tick_ms;
volatile uint32_t lamp_debug_i2c_pins_init_ok;
volatile uint32_t lamp_debug_i2c_clock_init_ok;
volatile uint32_t lamp_debug_ir_init_ok;
volatile uint32_t lamp_debug_factory_vrefint_cal;
volatile uint32_t lamp_debug_i2c_pins_available;
volatile uint32_t lamp_debug_i2c_clock_available;
volatile uint32_t lamp_debug_adc_valid;
volatile uint32_t lamp_debug_adc_failed;
volatile lamp_adc_frame lamp_debug_adc_frame;
volatile uint32_t lamp_debug_measurement_status;
volatile uint32_t lamp_debug_measurement_valid;
volatile lamp_measurement lamp_debug_measurement;
volatile uint32_t lamp_debug_candidate_ntc_valid;
volatile int32_t lamp_debug_candidate_ntc_centic;
volatile uint32_t lamp_debug_input_available_bits;
volatile uint32_t lamp_debug_raw_input_bits;
volatile uint32_t lamp_debug_bench_epoch;
volatile lamp_bench_capture lamp_debug_bench_capture;
volatile uint32_t lamp_debug_frame_prepares;
volatile uint32_t lamp_debug_frame_ready;
volatile uint32_t lamp_debug_off_pin_mask;
volatile uint32_t lamp_debug_diagnostic_state;
volatile uint32_t lamp_debug_diagnostic_valid;
volatile uint32_t lamp_debug_diagnostic_epoch;
volatile pca_async_snapshot lamp_debug_diagnostic_snapshot;
volatile uint32_t lamp_debug_uart_dropped_bytes;
volatile uint32_t lamp_debug_uart_hardware_errors;
volatile uint32_t lamp_debug_crc_valid_frames;
volatile uint32_t lamp_debug_last_ticket_id;
volatile uint32_t lamp_debug_guard_rejections;
volatile uint32_t lamp_debug_ui_session_opens;
volatile uint32_t lamp_debug_ui_commands;
volatile uint32_t lamp_debug_ui_acks_queued;
volatile uint32_t lamp_debug_ui_ack_failures;
volatile uint32_t lamp_debug_ticket_requests_queued;
volatile uint32_t lamp_debug_ticket_request_failures;
}

aiw_stream rx_stream;

namespace {

// ---- The loop's state -------------------------------------------------------

using lamp_output_pins::kDriverOutputEnable;
using lamp_output_pins::kDriverReset;
using lamp_output_pins::kLedSupplyRequest;
using lamp_output_pins::kWatchdog;
using lamp_output_pins::kWatchdogRemapped;
using lamp_pins::entry;
constexpr entry kInterlock = lamp_pins::of(lamp_pin::interlock);
constexpr entry kThermalContact = lamp_pins::of(lamp_pin::thermal_contact);
constexpr entry kUserKey = lamp_pins::of(lamp_pin::user_key);

constexpr uint32_t kBaud = 460800;
// What one pass's receive step may take in: at most 32 bytes, and at most
// 256 byte steps of the framer's work, about one and a half refusals of a
// full buffer (32 bytes could ask the framer for some 5,400). Each stretch
// of it between two messages also ends once it has run 0.45 ms, interrupts
// included: on a busy wire the serial interrupt alone takes about a third of
// the core, and the bus's steps go on between its bytes.
constexpr uint32_t kRxBudgetPerPass = 32;
constexpr uint32_t kRxWorkPerPass = 256;
constexpr uint32_t kRxStepCycles = 7200;  // core cycles at 16 MHz

lg_guard rx_guard;
// No board has been calibrated: an unqualified profile without currents,
// which frame staging never takes.
constexpr lamp_current_profile current_profile{};
lamp_ui_wire_service ui_service;
uint16_t factory_vrefint_cal;

// The receive step's budget in the pass: bytes left, and the framer's work
// counter when the step began.
uint32_t rx_bytes_left;
uint32_t rx_work_from;

// The loop's large records live here rather than on the stack: the thread's
// deepest call path and both interrupts share a 1 KiB reserve.
lamp_uart_stats stats;                    // the serial link's counters, read each pass
aiw_message received;                     // the receive step's decoded message
lamp_bench_capture made;                  // the input pass's new bench record
pca_async_snapshot snapshot;              // the diagnostics pass's fresh snapshot
uint8_t ui_packet[AIW_MAX_PACKET_BYTES];  // a UI answer being encoded

// What the bench record was last made from: it and the measurement change
// only with a new ADC frame, the frame going stale or new input bits, so
// they are made then and not on every pass (the record's `captured_ms` says
// when).
struct record_inputs {
  uint32_t sequence;  // of the fresh frame, 0 without one
  uint32_t available;
  uint32_t bits;
  bool operator==(const record_inputs& o) const {
    return sequence == o.sequence && available == o.available && bits == o.bits;
  }
};
// Nothing was recorded yet: `available` has four bits, so this matches no
// inputs.
record_inputs recorded{0u, ~0u, 0u};

void count(volatile uint32_t& counter) { counter = counter + 1u; }

// ---- Safe boot --------------------------------------------------------------

// A push-pull output at `high` without a glitch: the level first, the mode last.
void gpio_drive(entry pin, bool high) {
  gpio_regs* const port = lamp_pins::gpio(pin.gpio);
  const uint32_t n = pin.number;
  mmio::write(port->BSRR, high ? GPIO_BSRR_BS(n) : GPIO_BSRR_BR(n));
  mmio::clear_bits(port->OTYPER, pin.bit());
  mmio::modify(port->OSPEEDR, gpio_field2_Msk(n), gpio_field2(n, GPIO_SPEED_LOW));
  mmio::modify(port->PUPDR, gpio_field2_Msk(n), gpio_field2(n, GPIO_PULL_NONE));
  mmio::modify(port->MODER, gpio_field2_Msk(n), gpio_field2(n, GPIO_MODE_OUTPUT));
}

void gpio_input(entry pin, bool pull_up) {
  gpio_regs* const port = lamp_pins::gpio(pin.gpio);
  const uint32_t n = pin.number;
  mmio::modify(port->MODER, gpio_field2_Msk(n), gpio_field2(n, GPIO_MODE_INPUT));
  mmio::modify(port->PUPDR, gpio_field2_Msk(n), gpio_field2(n, pull_up ? GPIO_PULL_UP : GPIO_PULL_DOWN));
}

// A pin that shares its package pin with a used one: analog, no pull.
void gpio_park(lamp_pin function) {
  const entry pin = lamp_pins::of(function);
  gpio_regs* const port = lamp_pins::gpio(pin.gpio);
  const uint32_t n = pin.number;
  mmio::modify(port->MODER, gpio_field2_Msk(n), gpio_field2(n, GPIO_MODE_ANALOG));
  mmio::modify(port->PUPDR, gpio_field2_Msk(n), gpio_field2(n, GPIO_PULL_NONE));
}

void board_safe_boot() {
  mmio::set_bits(RCC->IOPENR, RCC_IOPENR_GPIOAEN | RCC_IOPENR_GPIOBEN | RCC_IOPENR_GPIOCEN);
  (void)mmio::read(RCC->IOPENR);
  mmio::set_bits(RCC->APBENR2, RCC_APBENR2_SYSCFGEN);
  (void)mmio::read(RCC->APBENR2);

  // Safe output levels, written before any pin leaves its reset mode.
  mmio::write(GPIOA->BSRR, lamp_output_pins::kGpioaOff);
  mmio::write(GPIOB->BSRR, lamp_output_pins::kGpiobOff);
  mmio::dmb();

  gpio_drive(kLedSupplyRequest, false);
  gpio_drive(kDriverOutputEnable, true);
  gpio_drive(kWatchdogRemapped, false);
  gpio_drive(kWatchdog, false);
  gpio_input(lamp_pins::of(lamp_pin::pa10_parked), false);
  gpio_input(kThermalContact, false);

  mmio::clear_bits(SYSCFG->CFGR1, SYSCFG_CFGR1_PA11_RMP | SYSCFG_CFGR1_PA12_RMP);
  mmio::dmb();

  gpio_park(lamp_pin::pc14_parked);
  gpio_drive(kDriverReset, false);
  gpio_input(kInterlock, false);
  gpio_park(lamp_pin::pb1_parked);
  gpio_park(lamp_pin::pb2_parked);
  gpio_park(lamp_pin::pa8_parked);
  gpio_input(kUserKey, true);
}

// Pins stay at their safe levels; an interrupt started before the halt keeps
// running.
[[noreturn]] void halt() {
  for (;;) {
    mmio::wfi();
  }
}

// ---- The steps --------------------------------------------------------------

// A point in time: the millisecond tick and SysTick's count within it,
// which runs down from its reload.
struct moment {
  uint32_t ms;
  uint32_t count;
};
moment moment_now() { return {system_tick_ms, mmio::read(cortex_m::SysTick->VAL)}; }

// Core cycles since `from`. A reading that falls between the count's reload
// and the tick's interrupt makes it too large: a step then ends early,
// never late.
uint32_t cycles_since(const moment& from) {
  const moment now = moment_now();
  return (now.ms - from.ms) * (mmio::read(cortex_m::SysTick->LOAD) + 1u) + from.count - now.count;
}

// The receive step may take another byte: the pass's bytes and framer work
// are not spent, and the stretch that began at `began` has time left.
bool may_receive(const moment& began) {
  return rx_bytes_left != 0u && rx_stream.work - rx_work_from < kRxWorkPerPass && cycles_since(began) < kRxStepCycles;
}

// What follows each poll of the diagnostics: a frame handed to staging when
// the guard lights, and the runtime's view into the debug variables.
// `valid`: the poll completed a scan cycle, which `snapshot` holds; a
// staging that begins here takes that cycle, and it is not handed out.
void after_diagnostics_poll(uint32_t now, bool valid) {
  if (rx_guard.output_enable && lamp_diagnostic_runtime_prepare_frame(&rx_guard, &current_profile, now)) {
    count(lamp_debug_frame_prepares);
    valid = false;
  }
  lamp_debug_frame_ready = lamp_diagnostic_runtime_frame_ready(now);
  lamp_debug_off_pin_mask = lamp_output_pins_read_off();
  lamp_debug_diagnostic_state = lamp_diagnostic_runtime_state();
  lamp_debug_diagnostic_valid = valid;
  if (valid) {
    debug_record_publish(lamp_debug_diagnostic_epoch, lamp_debug_diagnostic_snapshot, snapshot);
  }
}

// The loop moves the LED drivers' bus work on between its steps as soon as
// the bus allows, so that each transfer waits little longer than its time
// on the wire: a look at the bus. A scan cycle completed at a look is
// handed out there, as the pass would (true then); the rest waits for the
// pass.
bool look_at_bus() {
  if (!lamp_diagnostic_runtime_due()) {
    return false;
  }
  const uint32_t now = system_tick_ms;
  lamp_diagnostic_runtime_advance(now);
  if (!lamp_diagnostic_runtime_get(now, &snapshot)) {
    return false;
  }
  after_diagnostics_poll(now, true);
  return true;
}

// The measurement of a fresh frame, as the bench record made from the same
// frame in the same pass holds it, and its candidate NTC temperature, into
// the debug variables.
void publish_measurement(const lamp_adc_frame& raw, const lamp_bench_capture& capture) {
  debug_record_copy(lamp_debug_adc_frame, raw);
  lamp_debug_measurement_status = capture.measurement_status;
  lamp_debug_measurement_valid = 0u;
  lamp_debug_candidate_ntc_valid = 0u;
  if (capture.measurement_status != LAMP_MEAS_OK) {
    return;
  }
  lamp_measurement measured{};
  measured.estimated_vdda_uv = capture.estimated_vdda_uv;
  measured.nominal_led_uv = capture.nominal_led_uv;
  measured.nominal_led_current_ua = capture.nominal_led_current_ua;
  measured.nominal_ntc_ohm = capture.nominal_ntc_ohm;
  measured.quality_flags = capture.quality_flags;
  measured.first_sample_ms = raw.first_sample_ms;
  measured.completed_ms = raw.completed_ms;
  measured.sequence = raw.sequence;
  debug_record_copy(lamp_debug_measurement, measured);
  lamp_debug_measurement_valid = 1u;
  int32_t centic;
  if (lamp_ntc_candidate_temperature(raw.ntc_raw, &centic)) {
    lamp_debug_candidate_ntc_centic = centic;
    lamp_debug_candidate_ntc_valid = 1u;
  }
}

// The bench record and the measurement, made anew when what they are made
// from changed, with a look at the bus after each.
void update_records(const lamp_adc_frame& raw, bool valid, uint32_t now, const record_inputs& inputs) {
  if (inputs == recorded) {
    return;
  }
  const bool new_frame = valid && raw.sequence != recorded.sequence;
  recorded = inputs;
  lamp_bench_capture_make(valid ? &raw : nullptr, factory_vrefint_cal, now, inputs.available, inputs.bits, &made);
  look_at_bus();
  debug_record_publish(lamp_debug_bench_epoch, lamp_debug_bench_capture, made);
  if (new_frame) {
    publish_measurement(raw, made);
  } else if (!valid) {
    lamp_debug_measurement_status = LAMP_MEAS_STALE;
    lamp_debug_measurement_valid = 0u;
    lamp_debug_candidate_ntc_valid = 0u;
  }
  look_at_bus();
}

// A UI message answered: the ack made, encoded and queued, with a look at
// the bus between two of these. The guard stops on a failed one before the
// bus is looked at again: a scan cycle completed there could stage a frame
// for a run that is ending.
void answer_ui(const aiw_message& message) {
  aiw_ui_ack ack{};
  size_t packet_length = 0;
  bool answered = lamp_ui_wire_service_handle(&ui_service, &message, system_tick_ms, &ack);
  if (answered) {
    look_at_bus();
    answered = aiw_encode_ui_ack(&ack, ui_packet, sizeof ui_packet, &packet_length);
  }
  if (answered) {
    look_at_bus();
    answered = lamp_uart_tx_enqueue(nullptr, ui_packet, packet_length);
  }
  if (answered) {
    count(lamp_debug_ui_acks_queued);
  } else {
    lg_stop(&rx_guard);
    count(lamp_debug_ui_ack_failures);
  }
}

void handle_message(const aiw_message& message) {
  lamp_input_pass();  // the guard judges with fresh inputs and poll time
  count(lamp_debug_crc_valid_frames);
  switch (message.type) {
    case AIW_MESSAGE_RESULT:
      lamp_debug_last_ticket_id = message.value.result.ticket_id;
      if (!lg_accept_ai_decoded_result(&rx_guard, &message.value.result, system_tick_ms)) {
        lg_stop(&rx_guard);
        count(lamp_debug_guard_rejections);
        look_at_bus();
      }
      break;
    case AIW_MESSAGE_UI_SESSION_OPEN:
      count(lamp_debug_ui_session_opens);
      answer_ui(message);
      break;
    case AIW_MESSAGE_UI_COMMAND:
      count(lamp_debug_ui_commands);
      answer_ui(message);
      break;
    case AIW_MESSAGE_UI_ACK: break;  // the far end's acks are not ours to answer
  }
}

// The receive step: the pass's bytes into the framer, each message handled
// as soon as it completes, before the next byte. Bytes it leaves stay in the
// ring for the next pass (a full ring drops what arrives, and the gap that
// leaves ends the partial frame).
void receive_step() {
  rx_bytes_left = kRxBudgetPerPass;
  rx_work_from = rx_stream.work;
  while (lamp_receive_bytes()) {
    handle_message(received);
  }
}

void ticket_step_result(lamp_ticket_dispatch_status status) {
  switch (status) {
    case LAMP_TICKET_DISPATCH_QUEUED: count(lamp_debug_ticket_requests_queued); break;
    case LAMP_TICKET_DISPATCH_SEND_FAILED:
    case LAMP_TICKET_DISPATCH_INVALID_ARGUMENT: count(lamp_debug_ticket_request_failures); break;
    case LAMP_TICKET_DISPATCH_NOT_READY: break;
  }
}

// The next pass may start: a pass's worth of bytes waits, the LED drivers
// no longer need polling, or the tick has moved on since `tick` (by one
// once the bus has nothing due, else by two).
bool next_pass_due(uint32_t tick) {
  if (lamp_uart_rx_waiting() >= kRxBudgetPerPass || !lamp_diagnostic_runtime_needs_poll()) {
    return true;
  }
  const uint32_t passed = system_tick_ms - tick;
  return passed >= 2u || (passed == 1u && !lamp_diagnostic_runtime_due());
}

// Between two passes. Asleep, the next SysTick or USART2 interrupt starts
// the next pass. The LED driver state machines must not sleep: until the
// next pass is due the loop moves their bus work on whenever the bus
// allows, instead of running the whole pass again at once; the pass then
// starts right after such a step, while the bus has a byte to send or
// receive.
void wait_for_next_pass() {
  if (!lamp_diagnostic_runtime_needs_poll()) {
    mmio::wfi();
    return;
  }
  const uint32_t tick = system_tick_ms;
  while (!next_pass_due(tick)) {
    look_at_bus();
  }
}

}  // namespace

// ---- The passes -------------------------------------------------------------

// The diagnostics pass: the runtime's poll, then what follows it, with the
// bus moved on between the two when it can be. Not after a poll that
// completed a scan cycle: the look would begin the next cycle before this
// one was handed out; and a cycle that look completes it hands out itself.
void lamp_diagnostics_pass(void) {
  const uint32_t now = system_tick_ms;
  lamp_diagnostic_runtime_poll(now);
  const bool valid = lamp_diagnostic_runtime_get(now, &snapshot);
  if (valid || !look_at_bus()) {
    after_diagnostics_poll(now, valid);
  }
}

// The input pass: ADC, board inputs, the measurement and the bench record
// when what they are made from changed, ending in the guard's poll; the bus
// is looked at after each step.
void lamp_input_pass(void) {
  lamp_debug_i2c_pins_available = lamp_i2c_pins_available();
  lamp_debug_i2c_clock_available = lamp_i2c_clock_available();
  look_at_bus();

  const uint32_t now = system_tick_ms;  // one time for the ADC, the measurement and the record
  lamp_adc_poll(now);
  look_at_bus();

  lamp_adc_frame raw;
  const bool valid = lamp_adc_get_frame(now, &raw);
  lamp_debug_adc_valid = valid;
  lamp_debug_adc_failed = lamp_adc_failed();
  look_at_bus();

  const lamp_board_input_snapshot sample = lamp_board_inputs_read(system_tick_ms);
  const uint32_t available = uint32_t{sample.thermal_gpio_available} | uint32_t{sample.interlock_gpio_available} << 1 |
                             uint32_t{sample.key_gpio_available} << 2 | uint32_t{sample.infrared_gpio_available} << 3;
  const uint32_t bits = uint32_t{sample.thermal_contact_closed} | uint32_t{sample.hardware_interlock_closed} << 1 |
                        uint32_t{sample.user_key_pressed} << 2 | uint32_t{sample.infrared_gpio_available} << 3 |
                        uint32_t{sample.infrared_raw_high} << 4 |
                        uint32_t{sample.guard_inputs.infrared_hand_present} << 5;
  lamp_debug_input_available_bits = available;
  lamp_debug_raw_input_bits = bits;
  look_at_bus();

  update_records(raw, valid, now, {valid ? raw.sequence : 0u, available, bits});
  lg_poll(&rx_guard, system_tick_ms, sample.guard_inputs);
}

// Received bytes into the framer until one completes a message (true: it
// is in `received`, for the caller to handle before the next byte), or the
// pass's bytes or framer work are spent, or this stretch has run its time,
// or no byte waits. A gap in the received stream ends the partial frame
// exactly where it falls: frames completed before it are handled, and no
// frame is made of bytes from both sides. The bus moves on between two
// bytes, but while a frame is staged only once none waits: the wire fills
// the ring about as fast as the loop takes bytes in, the staging has most
// of its 500 ms to spare, and a step of it costs the time of a few bytes
// (the scan's steps cost less, and its cycle keeps little to spare).
bool lamp_receive_bytes(void) {
  const moment began = moment_now();
  const bool staging = lamp_diagnostic_runtime_state() == LDR_FRAME_STAGING;
  uint8_t byte;
  while (may_receive(began)) {
    if (!lamp_uart_rx_read(&byte)) {
      if (!lamp_uart_rx_pass_gap()) {
        return false;
      }
      aiw_stream_abort(&rx_stream);
      continue;
    }
    --rx_bytes_left;
    if (aiw_stream_push_message(&rx_stream, byte, system_tick_ms, &received)) {
      return true;
    }
    // Spent, the bus's next step waits for the pass's next poll.
    if (!may_receive(began)) {
      return false;
    }
    if (!staging || lamp_uart_rx_waiting() == 0u) {
      look_at_bus();
    }
  }
  return false;
}

bool lamp_send_ticket(void* context, const uint8_t* packet, size_t length) {
  return lamp_uart_tx_enqueue(context, packet, length);
}

extern "C" void SysTick_Handler(void) { system_tick_ms = system_tick_ms + 1u; }

// ---- The loop ---------------------------------------------------------------

int main(void) {
  board_safe_boot();
  // A failed bus set-up is only recorded: the diagnostics then latch their
  // fault and keep the LED outputs off.
  lamp_debug_i2c_pins_init_ok = lamp_i2c_pins_init();
  lamp_debug_i2c_clock_init_ok = lamp_i2c_clock_init();
  lamp_debug_ir_init_ok = lamp_board_ir_init();
  if (!aiw_stream_init(&rx_stream, AIW_STREAM_DEFAULT_TIMEOUT_MS) ||
      !lamp_ui_wire_service_init(&ui_service, &rx_guard) || !lamp_uart_init(SystemCoreClock, kBaud) ||
      SysTick_Config(SystemCoreClock / 1000u) != 0u) {
    halt();
  }
  factory_vrefint_cal = lamp_read_factory_vrefint_cal();
  lamp_debug_factory_vrefint_cal = factory_vrefint_cal;
  lamp_adc_init(system_tick_ms);
  lamp_diagnostic_runtime_init(system_tick_ms);

  lamp_uart_get_stats(&stats);
  uint32_t seen_tx_drops = stats.dropped_packets;
  uint32_t next_ticket_request_ms = system_tick_ms;  // the first pass runs a ticket step

  for (;;) {
    lamp_diagnostics_pass();
    lamp_input_pass();

    // A refused transmission stops the run and ends the partial frame; a
    // receive gap ends it where the gap falls (see lamp_receive_bytes).
    lamp_uart_get_stats(&stats);
    if (stats.dropped_packets != seen_tx_drops) {
      aiw_stream_abort(&rx_stream);
      seen_tx_drops = stats.dropped_packets;
    }
    lamp_debug_uart_dropped_bytes = stats.dropped_bytes;
    lamp_debug_uart_hardware_errors = stats.hardware_errors;

    receive_step();

    // Due times follow the moment of the step, so a late pass delays every
    // later ticket rather than bunching them.
    const uint32_t now = system_tick_ms;
    if (static_cast<int32_t>(now - next_ticket_request_ms) >= 0) {
      next_ticket_request_ms = now + LAMP_TICKET_REQUEST_INTERVAL_MS;
      ticket_step_result(lamp_ticket_dispatch_issue(&rx_guard, now, lamp_send_ticket, nullptr));
      look_at_bus();
    }

    lamp_diagnostics_pass();
    wait_for_next_pass();
  }
}
