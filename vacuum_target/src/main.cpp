// The dust collector image: the fan commanded off from the first
// instruction, then one cooperative loop of four timed slots on the 1 ms
// SysTick (panel, fan policy, display, pressure) that sleeps after every
// pass. It owns the one instance of every record of the board.
#include "stm32_shared/include/cortex_m.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "vacuum_control/fan_manager.h"
#include "vacuum_target/include/vacuum_image.h"
#include "vacuum_target/include/vacuum_pins.h"
#include "vacuum_target/src/display_bus.h"
#include "vacuum_target/src/pressure_age.h"
#include "vacuum_target/src/pressure_decode.h"
#include "vacuum_target/src/vacuum_board.h"
#include "vacuum_target/src/vacuum_display.h"
#include "vacuum_target/src/vacuum_panel_runtime.h"

using namespace stm32g030;

extern "C" {
// Incremented only by SysTick_Handler, once per millisecond. Every slot time is read from it and
// compared through due, so its wrap after about 49.7 days is harmless.
volatile uint32_t g_millis;
volatile panel_debug g_vacuum_panel_debug;
volatile uint32_t g_display_fault;
volatile uint32_t g_display_packets;
volatile uint32_t g_display_frames;
// Bracketed by debug_record_open and debug_record_close around every pressure update, including
// the age-only updates made from the loop.
volatile uint32_t g_pressure_epoch;
volatile xp_reading g_pressure_decoded;
volatile uint32_t g_pressure_age_status;
volatile uint32_t g_pressure_read_recent;
volatile uint32_t g_pressure_bus_ok;
volatile uint32_t g_pressure_decode_status;
volatile uint32_t g_pressure_started_ms;
volatile uint32_t g_pressure_finished_ms;
volatile uint32_t g_pressure_attempts;
volatile uint32_t g_pressure_status;
// Holds the frame's bytes only after a successful read; after a failed read it is all zero.
volatile uint8_t g_pressure_raw[XP_FRAME_BYTES];
}

namespace {

constexpr uint32_t kPanelPeriodMs = 10;
constexpr uint32_t kPolicyPeriodMs = 100;
constexpr uint32_t kDisplayPeriodMs = 5;
constexpr uint32_t kPressurePeriodMs = 250;
constexpr uint32_t kFirstFrameDelayMs = 100;
constexpr uint32_t kFramePeriodMs = 500;
constexpr uint32_t kFirstPressureMs = 250;  // absolute
constexpr uint32_t kPressureMaxAgeMs = 1000;
constexpr uint32_t kPressureTimeoutMs = 100;
constexpr uint8_t kDisplayAddress = 0x3C;
constexpr uint8_t kPressureRegister = 0x04;

const vacuum_fan_io_t g_fan_io = {nullptr, vacuum_board_set_fan_power, vacuum_board_set_fan_duty};
// xp_decode refuses any address other than XP_SENSOR_ADDRESS and any revision other than 31 or 33.
constexpr xp_profile pressure_profile = {XP_SENSOR_ADDRESS, 31, -500, 500};

vacuum_fan_manager_t g_fan_manager;
vpr_state g_panel;
vd_driver g_display;
uint8_t g_display_frame[VD_FRAME_BYTES];
pv_tracker pressure_age;
// Whether the bus came up. It also gates the pressure slot, because the sensor shares this bus.
bool g_display_ready;
// Latched: once it is set, service_display returns at once on every later pass. The panel also
// sees it as a fault.
bool g_display_failed;
uint32_t next_frame_ms;
// The status of the write that failed: the display-off write that follows a
// failure would otherwise leave its own status on the bus.
bool g_display_write_failed;
si_status g_display_failed_status;

// Not atomic. g_millis is incremented only in SysTick_Handler, and the other counters only from
// the main loop.
void count(volatile uint32_t& counter) { counter = counter + 1u; }

// Takes a signed view of the unsigned difference, which is correct across the wrap while the two
// times are within 2^31 ms. For example, now 5 and at 0xFFFFFFFE give 7, so the slot is due.
bool due(uint32_t now, uint32_t at) { return static_cast<int32_t>(now - at) >= 0; }

// Interrupts still wake the core, so SysTick keeps counting and the loop goes straight back to
// sleep.
[[noreturn]] void halt() {
  vacuum_board_force_off();
  for (;;) {
    mmio::wfi();
  }
}

// Not bracketed itself: service_pressure calls it inside a record that is already open.
void copy_pressure_age() {
  debug_record_copy(g_pressure_decoded, pressure_age.reading);
  g_pressure_age_status = pressure_age.state;
  g_pressure_read_recent = pressure_age.state == PV_FRESH ? 1u : 0u;
}

void publish_pressure_age() {
  debug_record_open(g_pressure_epoch);
  copy_pressure_age();
  debug_record_close(g_pressure_epoch);
}

void service_panel(uint32_t now, uint32_t& next_panel_ms) {
  // The next slot is scheduled from the actual time, so a late pass does not cause a burst of
  // catch-up passes.
  next_panel_ms = now + kPanelPeriodMs;
  uint16_t raw = 0;
  bool power = false;
  const bool valid = vacuum_board_read_panel(&raw, &power);
  const bool fault = g_fan_manager.fault_latched || g_display_failed;
  // Learning is never busy and its resources are never ready in this image.
  const vpr_output out = vpr_step(&g_panel, raw, valid, power, fault, false, false, now);

  volatile panel_debug& d = g_vacuum_panel_debug;
  debug_record_open(d.epoch);
  d.samples = d.samples + 1u;
  d.now_ms = now;
  d.raw_adc = raw;
  d.power_pressed = power;
  d.keys_valid = out.keys_valid;
  d.key = out.key;
  d.level = out.ui.level;
  d.run_requested = out.ui.run_requested;
  d.learning_request = out.ui.learning_request;
  // Always 1 in this image.
  d.output_locked = 1u;
  debug_record_close(d.epoch);

  if (!valid) {
    // An unreadable panel forces the fan off immediately, without waiting for the policy slot.
    vacuum_board_force_fan_disabled();
  }
}

// This image has no measurement, fan profile or limits to give the fan
// manager, so a run request fails closed.
void service_fan_policy(uint32_t now, uint32_t& next_sample_ms, vacuum_board_sample_t& latest) {
  if (!vacuum_board_sample(&latest, now)) {
    // A failed board sample is fatal: the fan is forced off and the loop never resumes.
    halt();
  }
  vacuum_fan_input_t input{};
  input.sample_age_ms = 0;
  input.now_ms = latest.sampled_at_ms;
  input.vbus_mv = latest.estimated_vbus_mv;
  input.fan_current_ma = latest.estimated_current_ma;
  input.tach_edges_100ms = latest.tach_edges_100ms;
  input.control_duty_permille = 0;
  input.measurement_valid = false;
  input.fan_profile_valid = false;
  input.run_requested = g_panel.output.run_requested;
  const vacuum_fan_limits_t limits{};
  next_sample_ms = now + kPolicyPeriodMs;
  const vacuum_fan_status_t status = vacuum_fan_manager_step(&g_fan_manager, &input, &limits, &g_fan_io);
  latest.fan_status = status;
  latest.fan_power_enabled = g_fan_manager.fan_power_enabled;
  latest.fan_power_command_confirmed = g_fan_manager.fan_power_command_confirmed;
  latest.fan_fault_latched = g_fan_manager.fault_latched;
  vacuum_board_publish_diagnostics(&latest);
}

bool display_write(void* context, uint8_t address, const uint8_t* bytes, size_t count) {
  const bool ok = display_bus_write(context, address, bytes, count);
  // The flag is never reset, so only the first failure's status is ever kept. The display failure
  // latches in any case.
  if (!ok && !g_display_write_failed) {
    g_display_write_failed = true;
    g_display_failed_status = display_bus_last_status();
  }
  return ok;
}

void service_display(uint32_t t, uint32_t& next_display_ms) {
  next_display_ms = t + kDisplayPeriodMs;
  if (!g_display_ready || g_display_failed) {
    return;
  }
  // A frame is rendered and begun only while the driver is idle. While a frame is in flight, each
  // 5 ms pass makes one vd_service call.
  if (g_display.phase == VD_IDLE) {
    if (!due(t, next_frame_ms)) {
      return;
    }
    vd_input in{};
    in.level = g_panel.output.level;
    in.fan_enabled = g_fan_manager.fan_power_enabled;
    in.fault = g_fan_manager.fault_latched;
    in.now_ms = t;
    vd_view view;
    vd_render(&in, g_display_frame, &view);
    if (!vd_begin(&g_display, kDisplayAddress, g_display_frame)) {
      g_display_failed = true;
      g_display_fault = VACUUM_DISPLAY_FAULT_BEGIN_REFUSED;
      return;
    }
    // The frame period counts from the start of this frame, not from its end.
    next_frame_ms = t + kFramePeriodMs;
  }
  count(g_display_packets);
  if (!vd_service(&g_display, display_write, nullptr)) {
    // When vd_service returns false and the driver has not failed, the frame is counted. Otherwise
    // the status of the first failed write becomes the display fault.
    if (!g_display.failed) {
      count(g_display_frames);
    } else {
      g_display_failed = true;
      g_display_fault = g_display_failed_status;
    }
  }
}

void service_pressure(uint32_t t, uint32_t& next_pressure_ms) {
  next_pressure_ms = t + kPressurePeriodMs;
  uint8_t frame[XP_FRAME_BYTES] = {};
  // pv_begin marks the read pending and zeroes the reading. That state is published in its own
  // record first, so a reader sees PV_PENDING while the bus transaction runs.
  pv_begin(&pressure_age, t);
  publish_pressure_age();

  debug_record_open(g_pressure_epoch);  // odd from here to the end of the publication
  g_pressure_bus_ok = 0;
  debug_record_copy(g_pressure_decoded, xp_reading{});
  g_pressure_decode_status = XP_NO_DATA;
  g_pressure_started_ms = g_millis;
  count(g_pressure_attempts);

  // Bounded by the bus's 4000-tick deadline, which is 4 ms at one tick per microsecond.
  const bool ok = display_bus_read_register(XP_SENSOR_ADDRESS, kPressureRegister, frame, sizeof frame);
  g_pressure_finished_ms = g_millis;
  g_pressure_status = display_bus_last_status();
  g_pressure_bus_ok = ok ? 1u : 0u;
  for (size_t i = 0; i < XP_FRAME_BYTES; ++i) {
    g_pressure_raw[i] = ok ? frame[i] : 0u;
  }
  xp_reading reading{};
  // The bus result is passed on. A failed read gives XP_NO_DATA and an invalid reading, which
  // pv_complete turns into PV_REJECTED, or into PV_TIMEOUT if 100 ms have passed.
  g_pressure_decode_status = xp_decode(&pressure_profile, frame, sizeof frame, ok, &reading);
  // The age counts from the end of the bus transaction, not from the start of the slot.
  pv_complete(&pressure_age, &reading, g_pressure_finished_ms);
  copy_pressure_age();
  debug_record_close(g_pressure_epoch);
}

}  // namespace

// The profile's range and revision, for a debugger to compare with.
__attribute__((used)) volatile int32_t g_pressure_expected_max_pa = pressure_profile.max_pa;
__attribute__((used)) volatile int32_t g_pressure_expected_min_pa = pressure_profile.min_pa;
__attribute__((used)) volatile int32_t g_pressure_expected_revision = pressure_profile.revision;

extern "C" void SysTick_Handler(void) { count(g_millis); }

extern "C" void EXTI0_1_IRQHandler(void) {
  constexpr uint32_t tach_line = 1u << vacuum_pins::TACH_EXTI_LINE;
  if ((mmio::read(EXTI->RPR1) & tach_line) != 0u) {
    mmio::write(EXTI->RPR1, tach_line);  // write 1 to clear: any other pending line stays
    vacuum_board_note_tach_edge();
  }
}

int main(void) {
  vacuum_board_sample_t latest{};
  // The fan is commanded off before anything else, including the clock update.
  vacuum_board_force_off();
  SystemCoreClockUpdate();
  g_millis = 0;
  (void)pv_init(&pressure_age, kPressureMaxAgeMs, kPressureTimeoutMs);
  // A reload of SystemCoreClock / 1000 makes the tick 1 ms; at 16 MHz the reload is 16000. A
  // nonzero return from SysTick_Config means the reload did not fit.
  if (SysTick_Config(SystemCoreClock / 1000u) != 0u || !vacuum_board_init()) {
    halt();
  }
  vacuum_fan_manager_init(&g_fan_manager, &g_fan_io);
  vpr_init(&g_panel);
  g_display_ready = display_bus_init();
  // Without a bus the loop still runs the panel and fan slots, but skips the display and pressure
  // slots.
  g_display_failed = !g_display_ready;
  if (!g_display_ready) {
    g_display_fault = VACUUM_DISPLAY_FAULT_NO_BUS;
  }

  const uint32_t t = g_millis;
  next_frame_ms = t + kFirstFrameDelayMs;
  // The display slot is due on the first pass. The first frame still waits until next_frame_ms.
  uint32_t next_display_ms = t;
  uint32_t next_panel_ms = t + kPanelPeriodMs;
  uint32_t next_sample_ms = t + kPolicyPeriodMs;
  // Unlike the other slots, this is not offset from t.
  uint32_t next_pressure_ms = kFirstPressureMs;

  for (;;) {
    const uint32_t now = g_millis;
    // Runs on every pass, and publishes only when a reading expired or a pending read timed out.
    if (pv_tick(&pressure_age, now)) {
      publish_pressure_age();
    }
    if (due(now, next_panel_ms)) {
      service_panel(now, next_panel_ms);
    }
    if (due(now, next_sample_ms)) {
      service_fan_policy(now, next_sample_ms, latest);
    }
    // The display and pressure slots take their time afresh: the slots
    // before them may have taken a while.
    const uint32_t display_time = g_millis;
    if (due(display_time, next_display_ms)) {
      service_display(display_time, next_display_ms);
    }
    const uint32_t pressure_time = g_millis;
    // If the bus never came up, the tracker stays PV_EMPTY.
    if (g_display_ready && due(pressure_time, next_pressure_ms)) {
      service_pressure(pressure_time, next_pressure_ms);
    }
    // Every pass ends by forcing the fan disabled again, whatever the policy slot commanded. The
    // core then sleeps until the next interrupt, which at the latest is the next SysTick.
    vacuum_board_force_fan_disabled();
    mmio::wfi();
  }
}
