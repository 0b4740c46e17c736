// The ADC and DMA bring-up run by the whole drill image, with one fault
// injected at one wait of the sequence per run, for every wait and every
// kind of fault that applies there: the single capture's regulator,
// calibration, gap, ready and four conversions; the dual ADC's regulator,
// calibration, gap, ready, one triggered capture and the first stream
// transfers. Each run must end with the drive in its safe-off, the failure
// latched in the module's record with its reason, nothing driven again, and
// the loop still keeping its timing.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

#include "drill_target/include/drill_adc_capture.h"
#include "drill_target/include/drill_dual_adc.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

namespace {

using drill_fixture::drill_board;

enum class fault : uint8_t { calibration_never_ends, never_ready, missing_eos, overrun, transfer_error, mux_overrun };

struct fault_kind {
  fault f;
  const char* name;
};
const fault_kind kFaults[] = {{fault::calibration_never_ends, "calibration never ending"},
                              {fault::never_ready, "ready never set"},
                              {fault::missing_eos, "EOS missing"},
                              {fault::overrun, "OVR"},
                              {fault::transfer_error, "DMA transfer error"},
                              {fault::mux_overrun, "DMAMUX overrun"}};

// One wait of a bring-up: the state the module waits in, and for the
// stream the transfers already done.
struct wait_point {
  const char* name;
  uint8_t state;
  int transfers;  // -1: not a stream wait
};

const wait_point kCaptureWaits[] = {
    {"regulator", DA_REGULATOR, -1}, {"calibration", DA_CALIBRATION, -1}, {"gap", DA_CAL_GAP, -1},
    {"ready", DA_ENABLE, -1},        {"channel 1", DA_CONVERT, 0},        {"channel 2", DA_CONVERT, 1},
    {"channel 3", DA_CONVERT, 2},    {"channel 4", DA_CONVERT, 3},
};
const wait_point kDualWaits[] = {
    {"regulator", DU_REG, -1},
    {"calibration", DU_CAL, -1},
    {"gap", DU_GAP, -1},
    {"ready", DU_ENABLE, -1},
    {"triggered capture", DU_WAIT, -1},
    {"stop", DU_STOP, -1},
    {"stream transfer 1", DU_STREAM, 0},
    {"stream transfer 2", DU_STREAM, 1},
    {"stream transfer 3", DU_STREAM, 2},
    {"stream transfer 4", DU_STREAM, 3},
};

bool applies(fault f, const wait_point& w, bool dual) {
  switch (f) {
    case fault::calibration_never_ends: return w.state == (dual ? uint8_t{DU_CAL} : uint8_t{DA_CALIBRATION});
    case fault::never_ready: return w.state == (dual ? uint8_t{DU_GAP} : uint8_t{DA_CAL_GAP});  // before ADEN
    case fault::missing_eos: return dual ? w.state == DU_WAIT : w.state == DA_CONVERT;
    case fault::overrun: return true;
    default: return dual && w.state == DU_STREAM;  // DMA faults: only while the DMA is owned
  }
}

void inject(sim::stm32g431& c, fault f, bool dual) {
  switch (f) {
    case fault::calibration_never_ends: c.adc12.stall_calibration(true); break;
    case fault::never_ready: c.adc12.stall_ready(true); break;
    case fault::missing_eos: c.adc12.adc1.drop_eos(1); break;
    case fault::overrun:  // on an ADC in use: the single capture leaves ADC2 powered down
      (dual ? c.adc12.adc2 : c.adc12.adc1).inject_overrun();
      break;
    case fault::transfer_error: c.dma1.inject_transfer_error(1); break;
    case fault::mux_overrun: c.dmamux1.inject_overrun(0); break;
  }
}

uint32_t expected_reason(fault f, bool dual) {
  switch (f) {
    case fault::calibration_never_ends:
    case fault::never_ready: return dual ? uint32_t{DU_REASON_TIME} : uint32_t{DA_TIME};
    case fault::transfer_error:
    case fault::mux_overrun: return DU_REASON_DMA;
    default: return dual ? uint32_t{DU_REASON_FLAGS} : uint32_t{DA_FLAGS};
  }
}

uint32_t image_now() {
  uint32_t t = 0;
  EXPECT_TRUE(drill_timebase_get(&t));
  return t;
}

void between_passes(drill_board& b) {
  while (drill_debug_timing.epoch % 2u != 0u) {
    b.run.run_for(b.chip.us(1));
  }
}

// Every register that could drive the power stage, the sampling trigger and
// the clocks of the ADCs and DMA: none may change once the failure is latched.
std::vector<uint32_t> outputs(sim::stm32g431& c) {
  return {c.gpioa.reg(0x00), c.gpioa.reg(0x14), c.gpiob.reg(0x00), c.gpiob.reg(0x14),
          c.gpiof.reg(0x00), c.gpiof.reg(0x14), c.tim1.at(0x00),   c.tim1.at(0x04),
          c.tim1.at(0x20),   c.tim1.at(0x44),   c.rcc.at(0x48),    c.rcc.at(0x4C)};
}

void expect_safe_and_still(drill_board& b) {
  sim::stm32g431& c = b.chip;
  drill_fixture::expect_pins_safe(c);
  EXPECT_FALSE(c.tim1.running());
  EXPECT_EQ(c.tim1.at(0x04), 0u);              // no trigger
  EXPECT_EQ(c.tim1.at(0x20), 0u);              // CCER
  EXPECT_EQ(c.rcc.at(0x4C) & (1u << 13), 0u);  // ADC12 unclocked
  EXPECT_EQ(c.rcc.at(0x48) & 5u, 0u);          // DMA1, DMAMUX1 unclocked
  EXPECT_EQ(drill_config.state, DC_FAILED);
  EXPECT_EQ(drill_config.error, DC_INTERLOCK);
  const std::vector<uint32_t> latched = outputs(c);
  const uint32_t windows = drill_debug_timing.windows;
  b.run_ms(10);
  EXPECT_EQ(outputs(c), latched);
  EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
  EXPECT_GT(drill_debug_timing.windows, windows + 5u);
}

// Injects `f` on the first access at which the module waits at `w`.
void arm(drill_board& b, const wait_point& w, bool dual, fault f) {
  auto done = std::make_shared<bool>(false);
  b.chip.add_hook([&b, w, dual, f, done](sim::access&) {
    if (*done) {
      return;
    }
    const uint8_t state = dual ? uint8_t{drill_dual_state} : uint8_t{drill_adc_state};
    int progress = -1;
    if (w.transfers >= 0) {
      progress = dual ? static_cast<int>(b.chip.dma1.transfers(1)) : static_cast<int>(b.chip.adc12.adc1.conversions());
    }
    if (state == w.state && progress == w.transfers) {
      *done = true;
      inject(b.chip, f, dual);
    }
  });
}

// The bench sequence of the single capture; each step only once its
// predecessor got there.
void run_capture(drill_board& b) {
  between_passes(b);
  if (!drill_adc_bench_begin(image_now(), true)) {
    return;
  }
  b.run_ms(7);
  between_passes(b);
  if (drill_adc_state == DA_READY && drill_adc_capture_start(image_now())) {
    b.run_ms(2);
  }
}

// Just after a SysTick wake-up, before the pass it starts: a bench step
// whose next service is due within microseconds goes in here, not after an
// idle pass that the loop follows with a sleep.
void after_wakeup(drill_board& b) {
  const uint32_t w = drill_debug_tick_wakeups;
  while (drill_debug_tick_wakeups == w) {
    b.run.run_for(b.chip.cycles_per_access);
  }
}

void run_dual(drill_board& b) {
  between_passes(b);
  if (!drill_dual_bench_begin(image_now(), true)) {
    return;
  }
  b.run_ms(7);
  after_wakeup(b);
  if (drill_dual_state != DU_READY || !drill_dual_capture_start(image_now())) {
    return;
  }
  while (drill_dual_busy()) {  // the take is due within 100 us of the latch
    b.run.run_for(b.chip.us(1));
  }
  between_passes(b);
  du_sample s{};
  if (drill_dual_state != DU_DONE || !drill_dual_take(&s, image_now())) {
    return;
  }
  b.run_ms(1);
  after_wakeup(b);
  if (drill_dual_stream_start(image_now())) {
    b.run_ms(1);
  }
}

void sweep(bool dual, const wait_point* waits, size_t count, const char* what) {
  int runs = 0;
  for (const fault_kind& k : kFaults) {
    for (size_t i = 0; i < count; ++i) {
      const wait_point& w = waits[i];
      if (!applies(k.f, w, dual)) {
        continue;
      }
      SCOPED_TRACE(std::string(k.name) + " at " + w.name);
      ++runs;
      sim::isolated([&] {
        drill_board b;
        b.run_ms(5);
        ASSERT_TRUE(b.bench_begin_config());
        b.run_ms(30);
        ASSERT_EQ(drill_config.state, DC_READY);
        arm(b, w, dual, k.f);
        if (dual) {
          run_dual(b);
        } else {
          run_capture(b);
        }
        if (dual) {
          ASSERT_EQ(drill_dual_state, DU_FAILED);
          EXPECT_EQ(drill_dual_error, expected_reason(k.f, true));
        } else {
          ASSERT_EQ(drill_adc_state, DA_FAILED);
          EXPECT_EQ(drill_adc_error, expected_reason(k.f, false));
        }
        expect_safe_and_still(b);
      });
    }
  }
  printf("drill %s bring-up sweep: %zu waits, %d runs, %s\n", what, count, runs,
         ::testing::Test::HasFailure() ? "NOT ALL SAFE" : "all safe");
}

TEST(DrillAdcSweep, AFaultAtEveryWaitOfTheSingleCaptureEndsSafeLatchedAndStill) {
  sweep(false, kCaptureWaits, sizeof kCaptureWaits / sizeof kCaptureWaits[0], "single ADC capture");
}

TEST(DrillAdcSweep, AFaultAtEveryWaitOfTheDualAdcAndItsStreamEndsSafeLatchedAndStill) {
  sweep(true, kDualWaits, sizeof kDualWaits / sizeof kDualWaits[0], "dual ADC and DMA stream");
}

}  // namespace
