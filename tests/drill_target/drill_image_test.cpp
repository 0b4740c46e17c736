// The whole drill image booted in the simulated STM32G431 and run for
// seconds of virtual time. Each test runs in a process of its own, so every
// boot starts from a reset image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_button_target.h"
#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_current.h"
#include "drill_target/include/drill_dual_adc.h"
#include "drill_target/include/drill_encoder_target.h"
#include "drill_target/include/drill_image.h"
#include "drill_target/include/drill_pins.h"
#include "drill_target/include/drill_timebase.h"
#include "stm32_shared/include/fw_runtime.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/models/drv8316_model.h"
#include "tools/sim/isolated.h"
#include "tools/sim/runner.h"
#include "tools/sim/stm32g431_chip.h"

namespace {

using drill_fixture::drill_board;
using drill_fixture::expect_pins_safe;

// Records any pin that becomes an output at a level other than its safe one,
// or any pin outside the safe set and the SPI pins that leaves its reset
// mode.
struct first_write_watch {
  explicit first_write_watch(sim::stm32g431& chip) {
    chip.add_hook([this, &chip](sim::access& a) {
      if (a.kind != sim::op::write) {
        return;
      }
      const std::string reg = chip.describe(a.address);
      if (reg.size() != 11u || reg.compare(0, 4, "GPIO") != 0 || reg.compare(5, 6, ".MODER") != 0) {
        return;
      }
      const char name = reg[4];
      sim::stm32_gpio& port = chip.gpio(name);
      const auto p = static_cast<board_pins::port>(name - 'A');
      const uint16_t outputs = drill_pins::safe_outputs(p);
      const uint16_t high = drill_pins::safe_high_mask(p);
      uint16_t inputs = 0;
      for (const drill_pins::entry& e : drill_pins::table) {
        if (e.gpio == p && e.role == board_pins::use::input) {
          inputs = static_cast<uint16_t>(inputs | e.bit());
        }
      }
      for (unsigned pin = 0; pin < 16u; ++pin) {
        const unsigned mode = (a.value >> (2u * pin)) & 3u;
        if (mode == port.mode(pin) || ((inputs >> pin & 1u) != 0u && mode == 0u)) {
          continue;
        }
        const bool safe_output = (outputs >> pin & 1u) != 0u && mode == 1u;
        // The SPI pins: chip select an output driven high (idle), the bus in
        // its alternate function.
        const bool cs = p == board_pins::port::B && pin == drill_pins::of(drill_pin::spi_cs).number;
        const bool bus = p == board_pins::port::B && pin > drill_pins::of(drill_pin::spi_cs).number && mode == 2u &&
                         port.alternate(pin) == drill_pins::kSpiAlternate;
        if (bus) {
          continue;
        }
        if (cs && mode == 1u && port.output_level(pin)) {
          continue;
        }
        if (!safe_output || port.output_level(pin) != ((high >> pin & 1u) != 0u)) {
          faults.push_back(reg + " pin " + std::to_string(pin));
        }
      }
    });
  }
  std::vector<std::string> faults;
};

TEST(DrillImage, BootsToItsLoopAt128MHzWithEveryPinSafeFromItsFirstWriteAndRunsForSeconds) {
  sim::isolated([] {
    drill_board b;
    first_write_watch watch(b.chip);
    b.run_ms(3000);
    EXPECT_TRUE(watch.faults.empty()) << watch.faults.front();
    EXPECT_EQ(SystemCoreClock, 128000000u);
    EXPECT_EQ(b.chip.rcc.hclk(), 128000000u);
    EXPECT_EQ(drill_debug_pwm_stage_available, 1u);
    EXPECT_EQ(drill_debug_timebase_available, 1u);
    expect_pins_safe(b.chip);
    EXPECT_FALSE(b.chip.tim1.running());
    EXPECT_EQ(b.chip.tim1.at(0x20), 0u);  // CCER: no output enabled

    // One idle pass per SysTick wake-up, none measured against the one before.
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
    EXPECT_NEAR(drill_debug_timing.windows, 3000.0, 5.0);
    EXPECT_EQ(drill_debug_timing.active_windows, 0u);
    EXPECT_EQ(drill_debug_timing.max_gap_us, 0u);
    EXPECT_LT(drill_debug_timing.max_cycles, DT_CYCLES);
    EXPECT_NEAR(drill_debug_tick_wakeups, 3000.0, 5.0);
    EXPECT_NEAR(drill_debug_now_us, 3000000.0, 2000.0);
  });
}

TEST(DrillImage, TheKeyReachesTheClickDecoderAndTheEncoderFollowsQuadratureEdges) {
  sim::isolated([] {
    using board = sim::stm32_gpio::board;
    drill_board b;
    b.chip.gpioa.set_board(11, board::pull_high);  // key up
    b.chip.gpiob.set_board(2, board::drive_low);
    b.chip.gpioc.set_board(15, board::drive_low);
    b.run_ms(50);
    ASSERT_EQ(drill_debug_button.available, 1u);
    ASSERT_EQ(drill_debug_encoder.available, 1u);
    b.chip.gpioa.set_board(11, board::drive_low);
    b.run_ms(60);
    b.chip.gpioa.set_board(11, board::pull_high);
    b.run_ms(600);
    EXPECT_EQ(drill_debug_button.events, 1u);
    EXPECT_EQ(drill_debug_button.last_command, 1u);  // toggle run
    EXPECT_NEAR(drill_debug_button.samples, 710.0, 5.0);

    // Forward one turn of four edges, twice, one level per 3 ms.
    for (int turn = 0; turn < 2; ++turn) {
      for (unsigned ab : {1u, 3u, 2u, 0u}) {
        b.chip.gpiob.set_board(2, (ab & 2u) != 0u ? board::drive_high : board::drive_low);
        b.chip.gpioc.set_board(15, (ab & 1u) != 0u ? board::drive_high : board::drive_low);
        b.run_ms(3);
      }
    }
    EXPECT_EQ(drill_debug_encoder.edge_position, 8);
    EXPECT_EQ(drill_debug_encoder.invalid_transitions, 0u);
    EXPECT_EQ(drill_debug_encoder.service_gaps, 0u);
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
  });
}

TEST(DrillImage, AnExternalOscillatorFoundRunningHaltsBeforeAnyPinIsTouched) {
  sim::isolated([] {
    drill_board b;
    b.chip.rcc.at(0x00) |= 1u << 16;  // HSEON, as left by something before us
    b.run_ms(20);
    EXPECT_EQ(b.chip.rcc.at(0x4C), 0u);  // no GPIO clock
    EXPECT_EQ(b.chip.gpioa.reg(0x00), 0xABFFFFFFu);
    EXPECT_EQ(SystemCoreClock, 16000000u);
  });
}

TEST(DrillImage, APllThatNeverLocksHaltsAt16MHzWithThePinsSafe) {
  sim::isolated([] {
    sim::stm32g431::options o;
    o.ready_reads = sim::settling::never;
    drill_board b(o);
    b.run_ms(100);
    EXPECT_EQ(SystemCoreClock, 16000000u);
    EXPECT_EQ(drill_debug_pwm_stage_available, 0u);
    EXPECT_EQ(drill_debug_timebase_available, 0u);
    EXPECT_EQ(b.chip.rcc.at(0x60) & (1u << 11), 0u);  // TIM1 never clocked
    EXPECT_EQ(drill_debug_timing.magic, 0u);
    expect_pins_safe(b.chip);
  });
}

TEST(DrillImage, AStalledCycleCounterAtStartUpHaltsSafeWithTheCounterFault) {
  sim::isolated([] {
    drill_board b;
    b.chip.dwt.set_stuck(true);
    b.run_ms(20);
    EXPECT_EQ(drill_debug_timing.fault, DT_COUNTER);
    EXPECT_EQ(drill_debug_timing.epoch, 2u);
    EXPECT_EQ(drill_debug_timing.flags, 0u);
    EXPECT_EQ(drill_debug_timing.windows, 0u);
    EXPECT_EQ(drill_debug_timebase_available, 1u);
    expect_pins_safe(b.chip);
    const uint32_t wakeups = drill_debug_tick_wakeups;
    b.run_ms(10);
    EXPECT_NEAR(drill_debug_tick_wakeups - wakeups, 10.0, 1.0);  // halted, SysTick still counting
    EXPECT_EQ(drill_debug_timing.windows, 0u);
  });
}

// A window that the cycle counter finds over budget while the timebase finds
// it within 30 us: the end of the next window reads 4000 cycles more.
TEST(DrillImage, AWindowOver3840CyclesWithin30UsLatchesTheLimitAndHalts) {
  sim::isolated([] {
    drill_board b;
    b.run_ms(10);
    ASSERT_EQ(drill_debug_timing.fault, DT_NONE);
    bool last_was_timebase = false;
    bool done = false;
    b.chip.add_hook([&](sim::access& a) {
      if (a.kind != sim::op::read) {
        return;
      }
      const std::string reg = b.chip.describe(a.address);
      if (reg == "TIM2.CNT") {
        last_was_timebase = true;
      } else if (reg == "DWT.CYCCNT") {
        if (last_was_timebase && !done) {  // the end of a window reads the timebase, then the counter
          a.value += 4000u;
          done = true;
        }
        last_was_timebase = false;
      }
    });
    b.run_ms(10);
    ASSERT_TRUE(done);
    EXPECT_EQ(drill_debug_timing.fault, DT_LIMIT);
    EXPECT_GT(drill_debug_timing.last_cycles, DT_CYCLES);
    EXPECT_LE(drill_debug_timing.last_us, DT_US);
    EXPECT_EQ(drill_debug_timing.epoch % 2u, 0u);
    // The forced capture holds the latched fault.
    EXPECT_EQ(drill_debug_timing_capture_epoch, 2u);
    EXPECT_EQ(drill_debug_timing_capture.timing.fault, DT_LIMIT);
    EXPECT_EQ(drill_debug_timing_capture.timing.last_cycles, drill_debug_timing.last_cycles);
    const uint32_t windows = drill_debug_timing.windows;
    b.run_ms(10);
    EXPECT_EQ(drill_debug_timing.windows, windows);  // halted
    expect_pins_safe(b.chip);
  });
}

TEST(DrillImage, ACaptureRequestOfOneYieldsOneCaptureAndOtherValuesAreIgnored) {
  sim::isolated([] {
    drill_board b;
    b.run_ms(5);
    drill_debug_timing_capture_request = 2u;
    b.run_ms(5);
    EXPECT_EQ(drill_debug_timing_capture_request, 2u);
    EXPECT_EQ(drill_debug_timing_capture_epoch, 0u);
    drill_debug_timing_capture_request = 1u;
    b.run_ms(5);
    EXPECT_EQ(drill_debug_timing_capture_request, 0u);
    EXPECT_EQ(drill_debug_timing_capture_epoch, 2u);
    EXPECT_EQ(drill_debug_timing_capture.timing.magic, DT_MAGIC);
    EXPECT_EQ(drill_debug_timing_capture.timing.epoch % 2u, 0u);  // a closed window
    EXPECT_GT(drill_debug_timing_capture.timing.windows, 5u);
    EXPECT_LT(drill_debug_timing_capture.timing.windows, drill_debug_timing.windows);
  });
}

TEST(DrillImage, ANullIdlePointerLatchesTheSequenceFaultAndCapturesIt) {
  sim::isolated([] {
    drill_board b;
    b.run_ms(5);
    EXPECT_FALSE(drill_timed_foreground(nullptr));
    EXPECT_EQ(drill_debug_timing.fault, DT_SEQUENCE);
    EXPECT_EQ(drill_debug_timing_capture.timing.fault, DT_SEQUENCE);
    EXPECT_EQ(drill_debug_timing_capture_epoch, 2u);
  });
}

}  // namespace

// The bench starts a configuration run from a halt between two passes; the
// image's own loop then carries it to the end.
TEST(DrillImage, TheImageProgrammesTheDriverAfterABenchBeginAndStaysReady) {
  sim::isolated([] {
    drill_board b;
    b.run_ms(5);
    EXPECT_EQ(drill_debug_spi_available, 1u);
    EXPECT_EQ(drill_config.state, DC_IDLE);
    ASSERT_TRUE(b.bench_begin_config());
    b.run_ms(30);
    ASSERT_EQ(drill_config.state, DC_READY) << "error " << drill_config.error << " step " << int{drill_config.step}
                                            << " timing fault " << drill_debug_timing.fault;
    EXPECT_TRUE(dc_feedback_ready(&drill_config));
    for (const auto& r : model::drv8316_model::kConfiguredRegisters) {
      EXPECT_EQ(b.chip.drv.chip.regs[r[0]], r[1]) << "register " << int{r[0]};
    }
    EXPECT_TRUE(b.chip.drv.awake());
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
    EXPECT_GT(drill_debug_timing.active_windows, 22u);
    EXPECT_LE(drill_debug_timing.max_cycles, DT_CYCLES);
    printf("worst pass %u cycles, %u us; worst gap after a busy pass %u us\n", drill_debug_timing.max_cycles,
           drill_debug_timing.max_us, drill_debug_timing.max_gap_us);
    b.run_ms(100);
    EXPECT_EQ(drill_config.state, DC_READY);
    EXPECT_FALSE(b.chip.tim1.running());
    EXPECT_TRUE(b.chip.gpioa.level(12));  // DRVOFF still high
  });
}

TEST(DrillImage, ATimingFaultEndsInTheSafeOffAndMarksTheConfigurationFailed) {
  sim::isolated([] {
    drill_board b;
    b.run_ms(5);
    b.chip.dwt.set_stuck(true);
    b.run_ms(5);
    EXPECT_EQ(drill_debug_timing.fault, DT_COUNTER);
    EXPECT_EQ(drill_config.state, DC_FAILED);
    EXPECT_EQ(drill_config.error, DC_TIME);
    EXPECT_EQ(b.chip.spi2.at(0x00) & (1u << 6), 0u);  // SPI2 disabled
    expect_pins_safe(b.chip);
  });
}

namespace {

// Halts the image between two passes (no timing window open).
void between_passes(drill_board& b) {
  while (drill_debug_timing.epoch % 2u != 0u) {
    b.run.run_for(b.chip.us(1));
  }
}

// Halts the image just after a SysTick wake-up, before the pass it starts: a
// bench step whose next service is due within 30 us goes in here.
void after_wakeup(drill_board& b) {
  const uint32_t w = drill_debug_tick_wakeups;
  while (drill_debug_tick_wakeups == w) {
    b.run.run_for(b.chip.cycles_per_access);  // one access at a time: the pass has not begun
  }
  ASSERT_EQ(drill_debug_timing.epoch % 2u, 0u);
}

uint32_t image_now() {
  uint32_t t = 0;
  EXPECT_TRUE(drill_timebase_get(&t));
  return t;
}

// The image with its gate driver programmed by a bench begin.
void configured(drill_board& b) {
  b.run_ms(5);
  between_passes(b);
  ASSERT_TRUE(drill_config_bench_begin(image_now(), true));
  b.run_ms(30);
  ASSERT_EQ(drill_config.state, DC_READY);
}

void worst_pass() {
  printf("worst pass %u cycles, %u us; worst gap after a busy pass %u us (last %u cycles %u us gap %u)\n",
         drill_debug_timing.max_cycles, drill_debug_timing.max_us, drill_debug_timing.max_gap_us,
         drill_debug_timing.last_cycles, drill_debug_timing.last_us, drill_debug_timing.last_gap_us);
}

}  // namespace

TEST(DrillImage, AfterConfigurationTheImageCapturesTheFourAnalogInputs) {
  sim::isolated([] {
    drill_board b;
    configured(b);
    for (uint16_t v : {100, 1000, 3000, 4095}) {
      b.chip.adc12.adc1.push(v);
    }
    between_passes(b);
    ASSERT_TRUE(drill_adc_bench_begin(image_now(), true));
    b.run_ms(10);
    ASSERT_EQ(drill_adc_state, DA_READY) << int{drill_adc_error};
    after_wakeup(b);  // the first conversion is due within 1000 us
    ASSERT_TRUE(drill_adc_capture_start(image_now()));
    b.run_ms(1);
    ASSERT_EQ(drill_adc_state, DA_DONE) << int{drill_adc_error};
    between_passes(b);
    da_sample s{};
    ASSERT_TRUE(drill_adc_take(&s, image_now()));
    EXPECT_EQ(s.raw[0], 100);
    EXPECT_EQ(s.raw[1], 1000);
    EXPECT_EQ(s.raw[2], 3000);
    EXPECT_EQ(s.raw[3], 4095);
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
    worst_pass();
  });
}

TEST(DrillImage, AfterConfigurationTheImageStreamsCalibratesTheZeroAndHoldsTheLiveCurrent) {
  sim::isolated([] {
    drill_board b;
    configured(b);
    between_passes(b);
    ASSERT_TRUE(drill_dual_bench_begin(image_now(), true));
    b.run_ms(10);
    ASSERT_EQ(drill_dual_state, DU_READY) << drill_dual_error;
    b.chip.adc12.adc1.set_level(2048);
    b.chip.adc12.adc2.set_level(2050);
    // The stream and its zero in the same halt: the zero from the first 256
    // samples, then every sample converted.
    after_wakeup(b);
    ASSERT_TRUE(drill_dual_stream_start(image_now()));
    const cq_profile profile = {3300000, 3300000, 500};
    ASSERT_TRUE(drill_current_bench_begin(&profile, image_now(), true));
    b.run_ms(14);
    worst_pass();
    ASSERT_EQ(drill_dual_state, DU_STREAM) << drill_dual_error << " timing fault " << drill_debug_timing.fault;
    EXPECT_NEAR(drill_debug_stream_received, 280.0, 2.0);
    EXPECT_EQ(drill_debug_stream_sample.ia_raw, 2048);
    EXPECT_EQ(drill_debug_stream_sample.ib_raw, 2050);
    EXPECT_EQ(drill_debug_stream_epoch, 2u * drill_debug_stream_received);
    ASSERT_EQ(drill_debug_current.state, CQ_READY)
        << drill_debug_current.fault << " dual " << drill_dual_error << " timing " << drill_debug_timing.fault;
    EXPECT_EQ(drill_debug_current.zero_a_q8, 2048u * 256u);
    EXPECT_EQ(drill_debug_current.zero_b_q8, 2050u * 256u);
    EXPECT_EQ(drill_debug_current.flags, 7u);
    EXPECT_EQ(drill_debug_current.sense_a_ma, 0);
    EXPECT_EQ(drill_debug_current.sense_b_ma, 0);

    // 100 counts above the zero on phase A: 100 x 176043 / 65536 = 269 mA,
    // phase C the opposite.
    b.chip.adc12.adc1.set_level(2148);
    b.run_ms(1);
    EXPECT_EQ(drill_debug_current.sense_a_ma, 269);
    EXPECT_EQ(drill_debug_current.reconstructed_c_ma, -269);
    EXPECT_EQ(drill_debug_current.state, CQ_READY);
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);

    // A DMA transfer error: the dual ADC fails into the safe-off with its
    // reason, the current module follows, the loop runs on.
    b.chip.dma1.inject_transfer_error(1);
    b.run_ms(1);
    EXPECT_EQ(drill_dual_state, DU_FAILED);
    EXPECT_EQ(drill_dual_error, DU_REASON_DMA);
    EXPECT_EQ(drill_debug_current.state, CQ_FAILED);
    EXPECT_EQ(drill_debug_current.fault, CQ_INTERLOCK);
    EXPECT_EQ(drill_config.state, DC_FAILED);
    EXPECT_EQ(drill_config.error, DC_INTERLOCK);
    expect_pins_safe(b.chip);
    EXPECT_FALSE(b.chip.tim1.running());
    EXPECT_EQ(b.chip.rcc.at(0x48) & 5u, 0u);          // DMA1 and DMAMUX1 unclocked
    EXPECT_EQ(b.chip.rcc.at(0x4C) & (1u << 13), 0u);  // ADC12 unclocked
    const uint32_t received = drill_debug_stream_received;
    drill_debug_timing_capture_request = 1u;
    b.run_ms(5);
    EXPECT_EQ(drill_debug_stream_received, received);
    EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
    EXPECT_EQ(drill_debug_timing_capture.dual_state, DU_FAILED);
    EXPECT_EQ(drill_debug_timing_capture.config_state, DC_FAILED);
    EXPECT_EQ(drill_debug_timing_capture.stream_received, received);
    EXPECT_EQ(drill_debug_timing_capture.sample.ib_raw, 2050);
  });
}
