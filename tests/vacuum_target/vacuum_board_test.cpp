// The board I/O on the simulated dust collector board. Each test runs in a
// process of its own: the module keeps its state in statics.
#include <gtest/gtest.h>

#include <functional>

#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/isolated.h"
#include "tools/sim/vacuum_board.h"
#include "vacuum_target/src/vacuum_board.h"

namespace {

using namespace vacuum_pins;
using namespace stm32g030;

// TIM1 register offsets.
constexpr uint32_t kCr1 = 0x00, kCcmr1 = 0x18, kCcer = 0x20, kPsc = 0x28, kArr = 0x2C, kCcr1 = 0x34, kBdtr = 0x44;

struct board : sim::vacuum_board {
  board() {
    chip.gpioa.set_board(KEY_IN_PIN, sim::stm32_gpio::board::pull_high);  // power key released
    chip.adc.set_vdda_uv(3300000);
  }
  // True only when both fan power pads are driven low, the enable pad also has its pull-down, and
  // the PA12 remap bit is clear.
  bool fan_pads_low() const {
    const auto& a = chip.gpioa;
    return a.drives(FAN_POWER_EN_PIN) && !a.output_level(FAN_POWER_EN_PIN) && a.drives(FAN_POWER_REMAPPED_PIN) &&
           !a.output_level(FAN_POWER_REMAPPED_PIN) && a.pull(FAN_POWER_EN_PIN) == GPIO_PULL_DOWN &&
           (chip.syscfg.at(0) & SYSCFG_CFGR1_PA12_RMP) == 0u;
  }
};

// Builds a fresh board inside sim::isolated, so each case starts from a reset chip and fresh
// module state.
void in_process(const std::function<void(board&)>& body) {
  sim::isolated([&body] {
    board b;
    body(b);
  });
}

TEST(VacuumBoard, InitBringsEveryPinAndPeripheralUpWithTheFanOff) {
  in_process([](board& b) {
    // A remap bit set before init, so fan_pads_low proves that init clears it.
    b.chip.syscfg.at(0) = SYSCFG_CFGR1_PA12_RMP;  // left remapped by someone before us
    ASSERT_TRUE(vacuum_board_init());
    const auto& a = b.chip.gpioa;
    EXPECT_TRUE(b.fan_pads_low());
    EXPECT_TRUE(a.routed(FAN_PWM_PIN, FAN_PWM_AF));
    EXPECT_EQ(a.pull(FAN_PWM_PIN), GPIO_PULL_DOWN);
    EXPECT_FALSE(a.open_drain(FAN_PWM_PIN));
    for (uint32_t pin : {KEY_LADDER, VBUS, FAN_CURRENT}) {
      EXPECT_EQ(a.mode(pin), GPIO_MODE_ANALOG) << pin;
      EXPECT_EQ(a.pull(pin), GPIO_PULL_NONE) << pin;
    }
    for (uint32_t pin : {FAN_TACH_PIN, KEY_IN_PIN}) {
      EXPECT_EQ(a.mode(pin), GPIO_MODE_INPUT) << pin;
      EXPECT_EQ(a.pull(pin), GPIO_PULL_NONE) << pin;
    }
    // TIM1: 640 clocks of 16 MHz (25 kHz), PWM mode 1 on channel 1 at 0.
    const auto& t = b.chip.tim1;
    EXPECT_EQ(t.reg(kPsc), 0u);
    EXPECT_EQ(t.reg(kArr), 639u);
    EXPECT_EQ(t.reg(kCcr1), 0u);
    EXPECT_EQ(t.reg(kCcmr1), 0x68u);
    EXPECT_EQ(t.reg(kCcer), 1u);
    EXPECT_EQ(t.reg(kBdtr), 0x8000u);
    EXPECT_EQ(t.reg(kCr1), 0x81u);
    // The simulated waveform is checked as well as the register, so a compare of 0 must give no
    // high time at all.
    EXPECT_EQ(b.chip.tim1.channel1_high_fraction(), 0.0);
    // EXTI line 1 from port A on rising edges only, unmasked, EXTI0_1 enabled.
    EXPECT_EQ(b.chip.exti.read(0x60, 4) & 0xFF00u, 0u);
    EXPECT_EQ(b.chip.exti.read(0x00, 4) & 2u, 2u);
    EXPECT_EQ(b.chip.exti.read(0x04, 4) & 2u, 0u);
    EXPECT_EQ(b.chip.exti.read(0x80, 4) & 2u, 2u);
    EXPECT_TRUE(b.chip.core.irq_enabled(EXTI0_1_IRQn));
    // Priority is looked up by exception number, with external interrupts starting after the 16
    // core exceptions; 0 is the highest priority.
    EXPECT_EQ(b.chip.core.priority(16 + EXTI0_1_IRQn), 0u);
    // ADC enabled and ready, PCLK/2, 160.5 clocks per sample, VREFINT on.
    EXPECT_EQ(b.chip.adc.cr() & (ADC_CR_ADEN | ADC_CR_ADVREGEN), ADC_CR_ADEN | ADC_CR_ADVREGEN);
    EXPECT_EQ(b.chip.adc.read(0x10, 4) >> 30, 1u);
    EXPECT_EQ(b.chip.adc.read(0x14, 4), 7u);
    EXPECT_NE(b.chip.adc.read(0x308, 4) & ADC_CCR_VREFEN, 0u);
  });
}

// Each fault makes init fail at a different stage. Afterwards the fan pads must be low, the PWM
// pin must be off the timer as a pulled-down input, and the panel read must be refused.
TEST(VacuumBoard, FailedInitLeavesTheFanForcedOff) {
  struct Case {
    const char* what;
    std::function<void(board&)> fault;
  };
  // A core clock of 4 GHz makes the computed PWM reload too large for the timer; a stalled ADC
  // never reports ready.
  const Case cases[] = {
      {"PWM reload out of range", [](board&) { SystemCoreClock = 4000000000u; }},
      {"ADC never ready", [](board& b) { b.chip.adc.stall(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_process([&c](board& b) {
      c.fault(b);
      EXPECT_FALSE(vacuum_board_init());
      EXPECT_TRUE(b.fan_pads_low());
      EXPECT_EQ(b.chip.gpioa.mode(FAN_PWM_PIN), GPIO_MODE_INPUT);
      EXPECT_EQ(b.chip.gpioa.pull(FAN_PWM_PIN), GPIO_PULL_DOWN);
      uint16_t raw = 0;
      bool power = false;
      EXPECT_FALSE(vacuum_board_read_panel(&raw, &power));
    });
  }
}

// Only "off" and duty 0 pass the output lock; every call ends with both
// power pads low and the compare at 0.
TEST(VacuumBoard, FanCommandsPassTheOutputLock) {
  struct Case {
    const char* what;
    std::function<int()> call;
    int result;
  };
  const Case cases[] = {
      {"power on", [] { return vacuum_board_set_fan_power(nullptr, true); }, -1},
      {"power off", [] { return vacuum_board_set_fan_power(nullptr, false); }, 0},
      {"duty 1", [] { return vacuum_board_set_fan_duty(nullptr, 1); }, -1},
      {"duty 1000", [] { return vacuum_board_set_fan_duty(nullptr, 1000); }, -1},
      {"duty 0", [] { return vacuum_board_set_fan_duty(nullptr, 0); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_process([&c](board& b) {
      ASSERT_TRUE(vacuum_board_init());
      // A stray compare and a remapped, raised pad, as a fault would leave them.
      b.chip.tim1.write(kCcr1, 4, 320);
      b.chip.gpioa.write(0x18, 4, GPIO_BSRR_BS(FAN_POWER_EN_PIN));
      b.chip.syscfg.at(0) = SYSCFG_CFGR1_PA12_RMP;
      // A result of -1 marks a refused command. With a null first argument, power on and any
      // nonzero duty are refused, while off and duty 0 succeed. Either way, the stray compare of
      // 320, the raised enable pad and the remap must all be undone.
      EXPECT_EQ(c.call(), c.result);
      EXPECT_TRUE(b.fan_pads_low());
      EXPECT_EQ(b.chip.tim1.reg(kCcr1), 0u);
      // Unlike vacuum_board_force_off, these calls leave the PWM pin routed to TIM1.
      EXPECT_TRUE(b.chip.gpioa.routed(FAN_PWM_PIN, FAN_PWM_AF));
    });
  }
}

// Forcing off detaches the PWM pin from the timer and parks it as an input with pull-down, so the
// pin reads low whatever the timer does.
TEST(VacuumBoard, ForcedOffTakesThePwmPinOffTheTimer) {
  in_process([](board& b) {
    ASSERT_TRUE(vacuum_board_init());
    vacuum_board_force_off();
    EXPECT_TRUE(b.fan_pads_low());
    EXPECT_EQ(b.chip.gpioa.mode(FAN_PWM_PIN), GPIO_MODE_INPUT);
    EXPECT_EQ(b.chip.gpioa.pull(FAN_PWM_PIN), GPIO_PULL_DOWN);
    EXPECT_FALSE(b.chip.gpioa.level(FAN_PWM_PIN));
  });
}

TEST(VacuumBoard, SampleConvertsEveryChannel) {
  in_process([](board& b) {
    ASSERT_TRUE(vacuum_board_init());
    // An input equal to VDDA is full scale for the 12-bit converter, hence the 4095 expected
    // below.
    b.chip.adc.set_input_uv(USER_ADC_CHANNEL, 3300000);                     // no key
    b.chip.adc.set_input_uv(VBUS_ADC_CHANNEL, 1741000);                     // 12.0 V behind the divider
    b.chip.adc.set_input_uv(CURRENT_ADC_CHANNEL, 100000);                   // 500 mA
    b.chip.gpioa.set_board(KEY_IN_PIN, sim::stm32_gpio::board::drive_low);  // power key held
    vacuum_board_sample_t s{};
    ASSERT_TRUE(vacuum_board_sample(&s, 12345));
    EXPECT_EQ(s.user_adc_raw, 4095);
    EXPECT_EQ(s.vrefint_adc_raw, b.chip.adc.code(VREFINT_ADC_CHANNEL));
    // VDDA is estimated from the VREFINT code, so it must land within 3 mV of the 3.3 V set in the
    // board constructor.
    EXPECT_NEAR(s.estimated_vdda_mv, 3300.0, 3.0);
    EXPECT_NEAR(s.estimated_vbus_mv, 12000.0, 30.0);
    EXPECT_NEAR(s.estimated_current_ma, 500.0, 10.0);
    EXPECT_EQ(s.sampled_at_ms, 12345u);
    EXPECT_TRUE(s.key_pressed);
    EXPECT_TRUE(s.adc_valid);

    // Publishing copies the sample into g_vacuum_diagnostics; a null sample leaves the last
    // published values in place.
    vacuum_board_publish_diagnostics(&s);
    EXPECT_EQ(g_vacuum_diagnostics.estimated_vbus_mv, s.estimated_vbus_mv);
    EXPECT_EQ(g_vacuum_diagnostics.sampled_at_ms, 12345u);
    vacuum_board_publish_diagnostics(nullptr);
    EXPECT_EQ(g_vacuum_diagnostics.sampled_at_ms, 12345u);
    EXPECT_FALSE(vacuum_board_sample(nullptr, 0));
  });
}

// Each sample reports the edges counted since the previous sample, as a difference of
// g_tach_edges; the first sample sees the 37 edges noted since init.
TEST(VacuumBoard, TachometerEdgesBetweenSamples) {
  in_process([](board& b) {
    ASSERT_TRUE(vacuum_board_init());
    b.chip.adc.set_input_uv(VBUS_ADC_CHANNEL, 1000000);
    vacuum_board_sample_t s{};
    for (int i = 0; i < 37; ++i) {
      vacuum_board_note_tach_edge();
    }
    ASSERT_TRUE(vacuum_board_sample(&s, 0));
    EXPECT_EQ(s.tach_edges_100ms, 37u);
    ASSERT_TRUE(vacuum_board_sample(&s, 100));
    EXPECT_EQ(s.tach_edges_100ms, 0u);
    // Through the counter's wrap.
    g_tach_edges = 0xFFFFFFF0u;
    ASSERT_TRUE(vacuum_board_sample(&s, 200));
    for (int i = 0; i < 37; ++i) {
      vacuum_board_note_tach_edge();
    }
    ASSERT_TRUE(vacuum_board_sample(&s, 300));
    EXPECT_EQ(s.tach_edges_100ms, 37u);
    EXPECT_EQ(g_tach_edges, 37u - 0x10u);
  });
}

// A conversion that times out or overruns leaves the ADC unusable: the
// panel read fails without touching the power flag, and so does every later
// sample, also once the fault has gone. A failed sample keeps its edges.
TEST(VacuumBoard, FailedConversionEndsTheAdc) {
  struct Case {
    const char* what;
    std::function<void(board&)> fault;
    std::function<void(board&)> clear;
  };
  const Case cases[] = {
      {"stalled", [](board& b) { b.chip.adc.stall(true); }, [](board& b) { b.chip.adc.stall(false); }},
      {"overrun",
       [](board& b) {
         // The overrun is injected whenever firmware writes the register at 0x40012408 with
         // ADSTART set, so every conversion start overruns.
         b.chip.add_hook([&b](sim::access& a) {
           if (a.kind == sim::op::write && a.address == 0x40012408u && (a.value & ADC_CR_ADSTART) != 0u) {
             b.chip.adc.inject_overrun();
           }
         });
       },
       [](board&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_process([&c](board& b) {
      ASSERT_TRUE(vacuum_board_init());
      b.chip.adc.set_input_uv(VBUS_ADC_CHANNEL, 1000000);
      c.fault(b);
      uint16_t raw = 77;
      // Power starts true so the check proves that a failed panel read does not write it.
      bool power = true;
      EXPECT_FALSE(vacuum_board_read_panel(&raw, &power));
      EXPECT_TRUE(power);
      // The fault is removed before the later calls. Both must still fail, so one failed
      // conversion disables the ADC for the rest of the run.
      c.clear(b);
      vacuum_board_note_tach_edge();
      vacuum_board_sample_t s{};
      EXPECT_FALSE(vacuum_board_sample(&s, 0));
      EXPECT_FALSE(vacuum_board_read_panel(&raw, &power));
      // No conversion may be left started after the failures.
      EXPECT_EQ(b.chip.adc.cr() & ADC_CR_ADSTART, 0u);
    });
  }
}

TEST(VacuumBoard, PanelReadsLadderAndPowerKey) {
  in_process([](board& b) {
    ASSERT_TRUE(vacuum_board_init());
    // Half of VDDA gives close to mid-scale, 2048 of 4095. Power reads false because the
    // constructor left the key pulled high.
    b.chip.adc.set_input_uv(USER_ADC_CHANNEL, 1650000);
    uint16_t raw = 0;
    bool power = true;
    ASSERT_TRUE(vacuum_board_read_panel(&raw, &power));
    EXPECT_NEAR(raw, 2048, 1);
    EXPECT_FALSE(power);
    // A null output in either position refuses the read.
    EXPECT_FALSE(vacuum_board_read_panel(nullptr, &power));
    EXPECT_FALSE(vacuum_board_read_panel(&raw, nullptr));
  });
}

}  // namespace
