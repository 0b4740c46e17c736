// The FOC probe image booted in the simulated STM32G431 and run to its park.
#include <gtest/gtest.h>

#include "drill_diag/include/drill_foc_probe_image.h"
#include "stm32_shared/include/fw_runtime.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"
#include "tools/sim/runner.h"
#include "tools/sim/stm32g431_chip.h"

extern "C" int probe_main(void);

namespace {

TEST(DrillFocProbe, TheFourCasesPassWithThePinsSafeOnTheResetClock) {
  sim::isolated([] {
    sim::stm32g431 chip;
    sim::runner run(chip, [] {
      SystemInit();
      probe_main();
    });
    run.run_for(chip.ms(20));
    EXPECT_EQ(drill_foc_probe_status, FOC_PROBE_ALL);
    EXPECT_EQ(drill_foc_probe_q_voltage_v, 0.125f);
    EXPECT_EQ(drill_foc_probe_duty_a, 0.5f);
    EXPECT_FLOAT_EQ(drill_foc_probe_duty_b, 0.50975251f);
    EXPECT_FLOAT_EQ(drill_foc_probe_duty_c, 0.49024746f);

    // The drive pins low and DRVOFF high as on the drill image, PC14 low in
    // place of nSLEEP, whose port stays unclocked.
    const drill_pin pc14[] = {drill_pin::probe_pc14};
    drill_fixture::expect_driven(chip, drill_pins::drive, false);
    drill_fixture::expect_driven(chip, pc14, false);
    drill_fixture::expect_driven(chip, drill_pins::safe_high, true);
    EXPECT_EQ(chip.rcc.at(0x4C), 0x7u);  // GPIOA, GPIOB and GPIOC clocks only
    EXPECT_EQ(chip.rcc.hclk(), 16000000u);
    EXPECT_EQ(chip.core.cpacr(), 0u);  // the FPU stays closed
  });
}

}  // namespace
