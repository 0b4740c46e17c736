// The drill image: safe boot, the 128 MHz clock, the PWM stage blanked, the
// microsecond timebase with SysTick, the cycle-budget timing, then the timed
// foreground loop, which sleeps after every idle pass until the next SysTick.
// Each pass services whatever the bench started: the configuration, the
// single and dual ADC, the current stream and its zero.
// Any failure halts with the pins in their safe levels.
#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_board.h"
#include "drill_target/include/drill_button_target.h"
#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_encoder_target.h"
#include "drill_target/include/drill_image.h"
#include "drill_target/include/drill_pwm_stage.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timebase.h"
#include "drill_target/include/drill_timing.h"
#include "stm32_shared/include/debug_record.h"
#include "stm32_shared/include/fw_fast_code.h"

using namespace stm32g431;

extern "C" {
volatile uint32_t drill_debug_now_us;
volatile uint32_t drill_debug_pwm_stage_available;
volatile uint32_t drill_debug_timebase_available;
volatile uint32_t drill_debug_spi_available;
volatile du_sample drill_debug_stream_sample;
volatile uint32_t drill_debug_stream_epoch;
volatile uint32_t drill_debug_stream_received;
volatile dt_snapshot drill_debug_timing_capture;
volatile uint32_t drill_debug_timing_capture_request;
volatile uint32_t drill_debug_timing_capture_epoch;
}

namespace {

// The halt: SysTick, once started, goes on counting wake-ups; nothing else
// runs.
[[noreturn]] inline void wait_safe() {
  for (;;) {
    mmio::wfi();
  }
}

// Out of line: a pass that captures nothing only tests the request.
FW_FAST_CODE __attribute__((noinline)) void drill_capture_timing() {
  volatile dt_snapshot& c = drill_debug_timing_capture;
  debug_record_open(drill_debug_timing_capture_epoch);
  debug_record_copy(c.timing, drill_debug_timing);
  debug_record_copy(c.sample, drill_debug_stream_sample);
  c.dual_state = drill_dual_state;
  c.config_state = drill_config.state;
  c.stream_received = drill_debug_stream_received;
  c.stream_epoch = drill_debug_stream_epoch;
  debug_record_close(drill_debug_timing_capture_epoch);
  drill_debug_timing_capture_request = 0u;
}

// Every sampling and configuration activity ends here before the halt: each
// sampling module, then the drill safe-off, then the configuration marked
// failed.
FW_FAST_CODE bool abort_pass() {
  drill_current_abort();
  drill_dual_abort();
  drill_adc_abort();
  drill_spi_abort();
  drill_config.state = DC_FAILED;
  drill_config.error = DC_TIME;
  drill_capture_timing();
  return false;
}

}  // namespace

FW_FAST_CODE bool drill_foreground_service(uint32_t now) {
  drill_debug_now_us = now;
  drill_button_poll(now);
  drill_encoder_poll(now);
  drill_spi_poll(now);  // the transaction advances before its user looks at it
  // While the stream runs on a ready configuration, the stream's own checks
  // watch the same pins every pass.
  if (drill_dual_state != DU_STREAM || drill_config.state != DC_READY) {
    drill_config_service(now);
  }
  // A word takes 32 us on the wire: a second look at a transaction the
  // service has just started or is waiting for, on a fresh reading, takes
  // it in three passes where one look a pass needs five.
  uint32_t later = 0;
  if (drill_spi_active() && drill_timebase_get(&later)) {
    drill_spi_poll(later);
  }
  drill_adc_poll(now);
  if (drill_dual_state != DU_STREAM) {
    drill_dual_poll(now);
  }
  du_sample incoming;  // written whole by a take that yields it
  if (drill_dual_stream_take(&incoming, now)) {
    drill_current_feed(&incoming, now);
    if (drill_debug_current.state != CQ_FAILED) {
      debug_record_publish(drill_debug_stream_epoch, drill_debug_stream_sample, incoming);
      drill_debug_stream_received = drill_debug_stream_received + 1u;
    }
  }
  drill_current_poll(now);
  // A finished transaction not yet taken counts as active.
  return !drill_dual_busy() && !drill_adc_busy() && !drill_spi_active() && drill_config.state != DC_SUBMIT &&
         drill_config.state != DC_RECEIVE;
}

FW_FAST_CODE bool drill_timed_foreground(bool* idle) {
  uint32_t now = 0;
  if (idle == nullptr) {
    (void)drill_timing_begin(nullptr);  // latches the sequence fault
    return abort_pass();
  }
  if (!drill_timing_begin(&now)) {
    return abort_pass();
  }
  drill_debug_timebase_available = 1u;
  *idle = drill_foreground_service(now);
  if (!drill_timing_end(*idle)) {
    return abort_pass();
  }
  if (drill_debug_timing_capture_request == 1u) {
    drill_capture_timing();
  }
  return true;
}

int main(void) {
  drill_safe_boot();
  if (!drill_clock_init()) {
    wait_safe();
  }
  drill_debug_pwm_stage_available = drill_pwm_stage_init() ? 1u : 0u;
  drill_debug_timebase_available = drill_debug_pwm_stage_available != 0u && drill_timebase_init() ? 1u : 0u;
  uint32_t now = 0;
  if (drill_debug_timebase_available == 0u || !drill_timebase_get(&now)) {
    wait_safe();
  }
  if (!drill_button_init(now) || !drill_encoder_init(now)) {
    wait_safe();
  }
  drill_debug_spi_available = drill_spi_init(now) ? 1u : 0u;
  if (drill_debug_spi_available == 0u) {
    wait_safe();
  }
  if (!drill_timing_init()) {
    drill_spi_abort();
    wait_safe();
  }
  for (;;) {
    bool idle = false;
    if (!drill_timed_foreground(&idle)) {
      wait_safe();
    }
    if (idle) {
      mmio::wfi();  // the next SysTick ends it within 1 ms
    }
  }
}
