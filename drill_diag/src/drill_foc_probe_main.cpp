// The FOC probe image: the current controller, built with floating point in
// software, on four fixed cases, with one status bit per passed check. It
// stays on the 16 MHz reset clock, starts no timer, enables no interrupt and
// never drives the motor; the FPU stays closed.
#include "drill_diag/include/drill_foc_probe_image.h"
#include "drill_diag/include/motor_synthetic.h"
#include "drill_driver/motor_foc.h"
#include "drill_target/include/drill_pins.h"
#include "drill_target/include/drill_safe_gpio.h"
#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g431.h"

using namespace stm32g431;

volatile uint32_t drill_foc_probe_status;
volatile float drill_foc_probe_q_voltage_v;
volatile float drill_foc_probe_duty_a;
volatile float drill_foc_probe_duty_b;
volatile float drill_foc_probe_duty_c;

namespace {

[[noreturn]] void wait_safe() {
  for (;;) {
    mmio::wfi();
  }
}

// The probe's safe set: the drive pins low and DRVOFF high as on the drill
// image, and PC14 low in place of nSLEEP.
using drill_pins::port;
constexpr drill_pin kSafeLow[] = {drill_pin::drive_pa5, drill_pin::drive_pa7,  drill_pin::drive_pa8,
                                  drill_pin::drive_pa9, drill_pin::drive_pa10, drill_pin::drive_pb0,
                                  drill_pin::drive_pb1, drill_pin::probe_pc14};
constexpr uint16_t outputs(port p) {
  return static_cast<uint16_t>(drill_pins::mask(p, kSafeLow) | drill_pins::mask(p, drill_pins::safe_high));
}
constexpr uint16_t gpio_a_outputs = outputs(port::A);
constexpr uint16_t gpio_b_outputs = outputs(port::B);
constexpr uint16_t gpio_c_outputs = outputs(port::C);
static_assert(gpio_a_outputs == 0x17A0 && drill_pins::safe_high_mask(port::A) == 0x1000, "GPIOA safe pins");
static_assert(gpio_b_outputs == 0x0003 && gpio_c_outputs == 0x4000, "GPIOB and GPIOC safe pins");
static_assert(outputs(port::F) == 0u, "nothing on GPIOF");

constexpr uint32_t kProbeGpioClocks = RCC_AHB2ENR_GPIOAEN | RCC_AHB2ENR_GPIOBEN | RCC_AHB2ENR_GPIOCEN;
static_assert(kProbeGpioClocks == 0x7u, "the ports of the probe's pins");

bool duties_near_half(const mfoc_output& o) {
  const auto near = [](float d) { return d > 0.499f && d < 0.501f; };
  return near(o.duty_a) && near(o.duty_b) && near(o.duty_c);
}

bool duties_in_range(const mfoc_output& o) {
  const auto within = [](float d) { return d >= 0.0f && d <= 1.0f; };
  return within(o.duty_a) && within(o.duty_b) && within(o.duty_c);
}

void pass(uint32_t bit) { drill_foc_probe_status = drill_foc_probe_status | bit; }

}  // namespace

// No check of the external oscillator here: the probe never changes the
// clock.
void drill_safe_boot(void) {
  const drill_safe_gpio_set safe_pins = {
      {drill_safe_gpio_entry(GPIOA, gpio_a_outputs, drill_pins::safe_high_mask(port::A)),
       drill_safe_gpio_entry(GPIOB, gpio_b_outputs, 0u), drill_safe_gpio_entry(GPIOC, gpio_c_outputs, 0u)}};
  mmio::set_bits(RCC->AHB2ENR, kProbeGpioClocks);
  (void)mmio::read(RCC->AHB2ENR);
  if (!drill_safe_gpio_validate(&safe_pins) || !drill_safe_gpio_preload(&safe_pins)) {
    wait_safe();
  }
  mmio::dsb();
  if (!drill_safe_gpio_configure_outputs(&safe_pins)) {
    wait_safe();
  }
  mmio::dsb();
}

// One controller carried from case to case: the refused third step clears
// its integrators before the fourth.
void drill_foc_probe_math(void) {
  mfoc_controller c;
  if (!mfoc_init(&c, &kProbeConfig)) {
    return;
  }
  pass(FOC_PROBE_INIT);

  mfoc_input in = probe_case(0);
  mfoc_output o = mfoc_step(&c, &in);
  if (o.valid && duties_near_half(o)) {
    pass(FOC_PROBE_ZERO);
  }

  in = probe_case(1);
  o = mfoc_step(&c, &in);
  drill_foc_probe_q_voltage_v = o.q_voltage_v;
  drill_foc_probe_duty_a = o.duty_a;
  drill_foc_probe_duty_b = o.duty_b;
  drill_foc_probe_duty_c = o.duty_c;
  if (o.valid && o.q_voltage_v > 0.0f && duties_in_range(o)) {
    pass(FOC_PROBE_Q_REF);
  }

  in = probe_case(2);
  o = mfoc_step(&c, &in);
  if (!o.valid) {
    pass(FOC_PROBE_OVERCURRENT);
  }

  in = probe_case(3);
  o = mfoc_step(&c, &in);
  if (o.valid && o.q_voltage_v == 0.0f && duties_near_half(o)) {
    pass(FOC_PROBE_RECOVERED);
  }
}

int main(void) {
  drill_safe_boot();
  drill_foc_probe_math();
  wait_safe();
}
