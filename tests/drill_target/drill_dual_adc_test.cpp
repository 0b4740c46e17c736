// The dual ADC on the simulated board: ADC1 and ADC2 in regular
// simultaneous mode on TIM1 TRGO2, single captures and the DMA stream.
#include "drill_target/include/drill_dual_adc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drill_target/include/drill_adc_capture.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;
using drill_fixture::now_us;
using drill_fixture::on_board;

namespace {

// Polls every `step` us until the state leaves `from` or `limit` us passed.
void poll_while(sim::stm32g431& chip, du_state from, uint32_t step = 5, uint32_t limit = 6000) {
  const uint32_t t0 = now_us();
  while (drill_dual_state == from && now_us() - t0 < limit) {
    chip.busy(chip.us(step));
    drill_dual_poll(now_us());
  }
}

void bring_to_ready(sim::stm32g431& chip) {
  ASSERT_TRUE(drill_dual_bench_begin(now_us(), true));
  for (du_state s : {DU_REG, DU_CAL, DU_GAP, DU_ENABLE}) {
    poll_while(chip, s);
  }
  ASSERT_EQ(drill_dual_state, DU_READY) << "reason " << drill_dual_error;
}

// The drive safe and everything sampling shut: the failure's common end.
void expect_failed_safe(sim::stm32g431& chip, uint32_t reason, const std::string& what = "") {
  EXPECT_EQ(drill_dual_state, DU_FAILED) << what;
  EXPECT_EQ(drill_dual_error, reason) << what;
  EXPECT_EQ(drill_config.state, DC_FAILED) << what;
  EXPECT_EQ(drill_config.error, DC_INTERLOCK) << what;
  EXPECT_TRUE(drill_spi_failed()) << what;
  EXPECT_FALSE(chip.gpiof.level(1)) << what;  // driver asleep
  EXPECT_TRUE(chip.gpioa.level(12)) << what;  // DRVOFF high
  EXPECT_FALSE(chip.tim1.running()) << what;
  EXPECT_EQ(chip.tim1.at(0x04), 0u) << what;              // no trigger
  EXPECT_EQ(chip.rcc.at(0x4C) & (1u << 13), 0u) << what;  // ADC12 unclocked
  EXPECT_EQ(chip.rcc.at(0x48) & 5u, 0u) << what;          // DMA1 and DMAMUX1 unclocked
}

TEST(DrillDualAdc, BringsBothAdcsUpOnTimeAndCapturesOneSimultaneousPair) {
  on_board([](sim::stm32g431& chip) {
    chip.start_log();
    const uint32_t t0 = now_us();
    ASSERT_TRUE(drill_dual_bench_begin(t0, true));
    EXPECT_TRUE(drill_dual_busy());
    drill_dual_poll(t0 + 39);
    EXPECT_EQ(drill_dual_state, DU_REG);  // the regulator's 40 us
    chip.busy(chip.us(40));
    drill_dual_poll(t0 + 40);
    EXPECT_EQ(drill_dual_state, DU_CAL);
    uint32_t cal_end = 0;
    while (drill_dual_state == DU_CAL && now_us() - t0 < 1000u) {
      chip.busy(chip.us(1));
      cal_end = now_us();
      drill_dual_poll(cal_end);
    }
    ASSERT_EQ(drill_dual_state, DU_GAP);
    drill_dual_poll(cal_end + 1);
    EXPECT_EQ(drill_dual_state, DU_GAP);
    chip.busy(chip.us(2));
    drill_dual_poll(cal_end + 2);
    EXPECT_EQ(drill_dual_state, DU_ENABLE);
    poll_while(chip, DU_ENABLE, 1);
    ASSERT_EQ(drill_dual_state, DU_READY);
    EXPECT_FALSE(drill_dual_busy());
    // ADC2's ADEN before ADC1's; the master configured for TRGO2.
    const auto w = drill_fixture::writes(chip, "ADC");
    EXPECT_NE(std::find(w.begin(), w.end(), "ADC1.CFGR=0x00000540"), w.end());
    const auto aden2 = std::find(w.begin(), w.end(), "ADC2.CR=0x10000001");
    ASSERT_NE(aden2, w.end());
    EXPECT_NE(std::find(aden2, w.end(), "ADC1.CR=0x10000001"), w.end());

    chip.adc12.adc1.push(0x123);
    chip.adc12.adc2.push(0xABC);
    const uint32_t armed = now_us();
    ASSERT_TRUE(drill_dual_capture_start(armed));
    EXPECT_TRUE(chip.tim1.running());
    poll_while(chip, DU_WAIT, 2, 100);
    poll_while(chip, DU_STOP, 1, 100);
    ASSERT_EQ(drill_dual_state, DU_DONE) << "reason " << drill_dual_error;
    EXPECT_FALSE(chip.tim1.running());  // paused after the trigger
    du_sample s{};
    EXPECT_FALSE(drill_dual_take(nullptr, now_us()));
    ASSERT_TRUE(drill_dual_take(&s, now_us()));
    EXPECT_EQ(s.ia_raw, 0x123);
    EXPECT_EQ(s.ib_raw, 0xABC);
    EXPECT_EQ(s.armed_us, armed);
    EXPECT_EQ(s.sequence, 1u);
    EXPECT_GE(s.observed_us - armed, 12u);  // the trigger comes half-way up the count
    EXPECT_FALSE(s.calibration_verified);
    EXPECT_EQ(drill_dual_state, DU_READY);
    EXPECT_EQ(chip.adc12.pairs(), 1u);
  });
}

// Arming the trigger writes TIM1 before it can refuse: a refusal after its
// first write leaves the trigger aborted and the stage blanked, nothing else.
TEST(DrillDualAdc, AnArmThatFailsAfterItsFirstWriteIsAbortedAndTheBeginRefused) {
  on_board([](sim::stm32g431& chip) {
    bool armed_write = false;
    chip.add_hook([&](sim::access& a) {
      const std::string reg = chip.describe(a.address);
      if (a.kind == sim::op::write && reg == "TIM1.CCR4") {
        armed_write = true;
      } else if (a.kind == sim::op::read && armed_write && reg == "TIM1.CR2") {
        a.value = 0;  // the trigger never reads back
      }
    });
    chip.start_log();
    EXPECT_FALSE(drill_dual_bench_begin(now_us(), true));
    ASSERT_TRUE(armed_write);
    EXPECT_EQ(drill_dual_state, DU_IDLE);
    EXPECT_EQ(chip.tim1.at(0x04), 0u);  // CR2: no trigger
    EXPECT_FALSE(chip.tim1.running());
    EXPECT_EQ(chip.tim1.at(0x20), 0u);              // CCER
    EXPECT_EQ(chip.rcc.at(0x4C) & (1u << 13), 0u);  // the ADCs never clocked
    EXPECT_TRUE(drill_fixture::writes(chip, "ADC").empty());
    EXPECT_TRUE(dc_feedback_ready(&drill_config));
    EXPECT_FALSE(drill_pwm_sampling_arm());  // never again before a reset
    EXPECT_FALSE(drill_dual_bench_begin(now_us(), true));
    EXPECT_EQ(drill_dual_state, DU_IDLE);
  });
}

TEST(DrillDualAdc, BeginIsRefusedWithoutChangingAnythingWhileAPreconditionFails) {
  const std::function<void(sim::stm32g431&)> spoil[] = {
      [](sim::stm32g431&) {},  // qualified false, below
      [](sim::stm32g431&) { drill_config.error = DC_IO; },
      [](sim::stm32g431& chip) { chip.rcc.at(0x4C) |= 1u << 13; },  // ADC12 clock already on
      [](sim::stm32g431& chip) { chip.rcc.at(0x2C) |= 1u << 13; },  // ADC12 held in reset
  };
  for (size_t i = 0; i < sizeof spoil / sizeof spoil[0]; ++i) {
    on_board([&](sim::stm32g431& chip) {
      spoil[i](chip);
      chip.start_log();
      EXPECT_FALSE(drill_dual_bench_begin(now_us(), i != 0u)) << i;
      EXPECT_EQ(drill_dual_state, DU_IDLE) << i;
      EXPECT_TRUE(drill_fixture::writes(chip).empty()) << i;
    });
  }
}

struct capture_fault {
  const char* what;
  std::function<void(sim::stm32g431&)> inject;
  uint32_t reason;
};

TEST(DrillDualAdc, ACaptureThatGoesWrongFailsIntoTheSafeOff) {
  const capture_fault faults[] = {
      {"EOS missing in ADC2", [](sim::stm32g431& c) { c.adc12.adc2.drop_eos(1); }, DU_REASON_FLAGS},
      {"bit 12 of phase A", [](sim::stm32g431& c) { c.adc12.adc1.push(0x1000); }, DU_REASON_RANGE},
      {"bit 12 of phase B (word bit 28)", [](sim::stm32g431& c) { c.adc12.adc2.push(0x1000); }, DU_REASON_RANGE},
      {"overrun", [](sim::stm32g431& c) { c.adc12.adc1.inject_overrun(); }, DU_REASON_FLAGS},
      {"drive pin driven", [](sim::stm32g431&) { mmio::write(GPIOA->BSRR, 1u << 5); }, DU_REASON_INTERLOCK},
      {"single capture not idle", [](sim::stm32g431&) { drill_adc_state = DA_READY; }, DU_REASON_INTERLOCK},
  };
  for (const capture_fault& f : faults) {
    on_board([&](sim::stm32g431& chip) {
      bring_to_ready(chip);
      ASSERT_TRUE(drill_dual_capture_start(now_us()));
      f.inject(chip);
      poll_while(chip, DU_WAIT, 2, 100);
      poll_while(chip, DU_STOP, 1, 100);
      expect_failed_safe(chip, f.reason, f.what);
    });
  }
}

TEST(DrillDualAdc, ACaptureIsHandedOutWithin100UsOfItsLatchAndNotAfter) {
  for (uint32_t late : {100u, 101u}) {
    on_board([&](sim::stm32g431& chip) {
      bring_to_ready(chip);
      uint32_t stamp = 0;  // the latest timebase reading: the latch's, once the pair is latched
      chip.add_hook([&](sim::access& a) {
        if (a.kind == sim::op::read && chip.describe(a.address) == "TIM2.CNT") {
          stamp = a.value;
        }
      });
      ASSERT_TRUE(drill_dual_capture_start(now_us()));
      uint32_t latched = 0;
      while (drill_dual_state == DU_WAIT) {
        chip.busy(chip.us(2));
        const uint32_t t = now_us();
        drill_dual_poll(t);
        latched = stamp;
      }
      poll_while(chip, DU_STOP, 1, 100);
      ASSERT_EQ(drill_dual_state, DU_DONE);
      du_sample s{};
      const bool taken = drill_dual_take(&s, latched + late);
      EXPECT_EQ(taken, late <= 100u) << late;
      if (taken) {
        EXPECT_EQ(s.observed_us, latched);
        EXPECT_EQ(drill_dual_state, DU_READY);
      } else {
        expect_failed_safe(chip, DU_REASON_TIME);
      }
    });
  }
}

// Starts the stream from DU_READY; the first pair lands 12.5 us later.
uint32_t start_stream(sim::stm32g431& chip) {
  bring_to_ready(chip);
  const uint32_t t0 = now_us();
  EXPECT_TRUE(drill_dual_stream_start(t0));
  EXPECT_EQ(drill_dual_state, DU_STREAM) << "reason " << drill_dual_error;
  return t0;
}

// Takes the stream's next sample, servicing it every `step` us.
bool next_sample(sim::stm32g431& chip, du_sample* s, uint32_t step = 5) {
  for (int i = 0; i < 100 && drill_dual_state == DU_STREAM; ++i) {
    if (drill_dual_stream_take(s, now_us())) {
      return true;
    }
    chip.busy(chip.us(step));
  }
  return false;
}

// The counter reads 0 for 2 us after every second word, until it reloads.
TEST(DrillDualAdc, StreamsOnePairEvery50UsThroughACounterReadingZeroAtItsReload) {
  on_board([](sim::stm32g431& chip) {
    chip.dma1.set_reload_delay(chip.us(2));
    for (uint16_t i = 0; i < 40; ++i) {
      chip.adc12.adc1.push(static_cast<uint16_t>(2000 + i));
      chip.adc12.adc2.push(static_cast<uint16_t>(2100 - i));
    }
    const uint32_t t0 = start_stream(chip);
    EXPECT_TRUE(drill_dual_busy());
    uint32_t previous = 0;
    uint32_t armed = 0;
    for (uint32_t i = 0; i < 40; ++i) {
      du_sample s{};
      ASSERT_TRUE(next_sample(chip, &s, 1)) << "sample " << i << " reason " << drill_dual_error;
      EXPECT_EQ(s.sequence, i + 1u);
      EXPECT_EQ(s.ia_raw, 2000 + i);
      EXPECT_EQ(s.ib_raw, 2100 - i);
      armed = i == 0u ? s.armed_us : armed;
      EXPECT_EQ(s.armed_us, armed);
      EXPECT_GE(s.armed_us, t0);
      if (i > 0) {
        EXPECT_NEAR(s.observed_us - previous, 50.0, 12.0) << i;  // latched by a service every ~11 us
      }
      previous = s.observed_us;
    }
    EXPECT_EQ(chip.dma1.transfers(1), 40u);
    EXPECT_EQ(chip.dmamux1.lost(), 0u);
    EXPECT_EQ(chip.adc12.adc1.at(0x00) & 0x7F0u, 0u);  // no overrun
  });
}

// A conversion that ends without EOS while streaming yields no half pair:
// the pair's DMA request comes only once both ADCs have their result, and a
// sequence of one conversion says with EOS nothing EOC does not. Each sample
// pairs the two ADCs' results of the same trigger, and the stream goes on.
TEST(DrillDualAdc, AStreamedPairWithoutEndOfSequenceIsStillAWholePair) {
  on_board([](sim::stm32g431& chip) {
    for (uint16_t i = 0; i < 8; ++i) {
      chip.adc12.adc1.push(static_cast<uint16_t>(1000 + i));
      chip.adc12.adc2.push(static_cast<uint16_t>(3000 + i));
    }
    bring_to_ready(chip);
    chip.adc12.adc1.drop_eos(3);
    chip.adc12.adc2.drop_eos(5);
    ASSERT_TRUE(drill_dual_stream_start(now_us()));
    for (uint32_t i = 0; i < 8; ++i) {
      du_sample s{};
      ASSERT_TRUE(next_sample(chip, &s, 1)) << "sample " << i << " reason " << drill_dual_error;
      EXPECT_EQ(s.sequence, i + 1u);
      EXPECT_EQ(s.ia_raw, 1000 + i);
      EXPECT_EQ(s.ib_raw, 3000 + i);
    }
    EXPECT_EQ(drill_dual_state, DU_STREAM);
    EXPECT_EQ(chip.adc12.adc1.conversions(), chip.adc12.adc2.conversions());
  });
}

// The stream's time starts once its trigger runs: the caller's `now` only
// gates the start, and every sample carries the reading taken after TIM1
// started; a timebase that no longer reads back there fails the start.
TEST(DrillDualAdc, TheStreamsTimeIsReadOnceItsTriggerRuns) {
  for (const bool readable : {true, false}) {
    on_board([&](sim::stm32g431& chip) {
      bring_to_ready(chip);
      const uint32_t late = now_us();
      chip.busy(chip.us(20));
      uint32_t started = 0;
      chip.add_hook([&](sim::access& a) {
        const std::string reg = chip.describe(a.address);
        if (a.kind == sim::op::write && reg == "TIM1.CR1" && (a.value & TIM_CR1_CEN) != 0u) {
          started = chip.tim2.counter();
        } else if (!readable && started != 0u && a.kind == sim::op::read && reg == "TIM2.PSC") {
          a.value = 0;
        }
      });
      EXPECT_EQ(drill_dual_stream_start(late), readable);
      ASSERT_NE(started, 0u);
      if (!readable) {
        expect_failed_safe(chip, DU_REASON_TIME);
        return;
      }
      du_sample s{};
      ASSERT_TRUE(next_sample(chip, &s, 1)) << "reason " << drill_dual_error;
      EXPECT_GE(s.armed_us, started);
      EXPECT_GE(s.armed_us, late + 20u);
    });
  }
}

// What the stream service makes of the transfer counter and the DMA flags
// it reads, from the moment its first sample (ring word 1, counter 1) was
// taken: each poll at an offset from that sample's latch, with CNDTR1 and the
// ISR's HTIF1 and TCIF1 as listed (-1: as the DMA has them).
struct stream_poll {
  uint32_t after_us;
  int cndtr;
  uint32_t flags;
  uint32_t clock_us = 0;  // the timebase reads this long after the first latch (0: as it runs)
};
struct stream_case {
  const char* what;
  bool taken;
  std::vector<stream_poll> polls;
  int reason;  // a du_reason, or kLatched, or kWaits
};
constexpr int kLatched = -1;
constexpr int kWaits = -2;
constexpr uint32_t kHt = 4u, kTc = 2u;

TEST(DrillDualAdc, TheStreamServiceReadsTheCounterAndItsFlagsTogether) {
  const stream_case cases[] = {
      {"counter 3", true, {{5, 3, 0}}, DU_REASON_DMA},
      {"counter 2 with TC: ring word 2", true, {{5, 2, kTc}}, kLatched},
      {"counter 0 counts as 2", true, {{5, 0, kTc}}, kLatched},
      {"counter 2 with HT", true, {{5, 2, kHt}}, DU_REASON_STREAM_SEQUENCE},
      {"counter 2 with both flags", true, {{5, 2, kHt | kTc}}, DU_REASON_STREAM_SEQUENCE},
      {"HT with the counter unchanged", true, {{5, 1, kHt}}, DU_REASON_STREAM_SEQUENCE},
      {"a new transfer before the sample was taken", false, {{5, 2, kTc}}, DU_REASON_STREAM_SEQUENCE},
      {"counter moved, flag not yet visible", true, {{20, 2, 0}}, kWaits},
      {"... and still not visible 31 us after the latch", true, {{20, 2, 0}, {31, 2, 0}}, DU_REASON_STREAM_TIME},
      {"services 31 us apart", true, {{31, -1, 0}}, DU_REASON_STREAM_TIME},
      {"a latch whose reading is 40 us after the last service", true, {{25, 2, kTc, 40}}, kLatched},
      {"a latch whose reading is 41 us after the last service", true, {{25, 2, kTc, 41}}, DU_REASON_STREAM_SEQUENCE},
      {"no new sample within 100 us", true, {{25, 1, 0}, {50, 1, 0}, {75, 1, 0}, {100, 1, 0}}, kWaits},
      {"no new sample for 101 us", true, {{25, 1, 0}, {50, 1, 0}, {75, 1, 0}, {101, 1, 0}}, DU_REASON_STREAM_TIME},
  };
  for (const stream_case& c : cases) {
    on_board([&](sim::stm32g431& chip) {
      start_stream(chip);
      uint32_t latch = 0;
      if (c.taken) {
        du_sample s{};
        ASSERT_TRUE(next_sample(chip, &s, 2));
        latch = s.observed_us;
      } else {
        for (int i = 0; i < 100 && chip.dma1.transfers(1) == 0u; ++i) {
          drill_dual_poll(now_us());  // serviced, nothing landed yet
        }
        latch = now_us();
        drill_dual_poll(latch);  // latched, not taken
      }
      int cndtr = -1;
      uint32_t flags = 0;
      uint32_t clock = 0;
      chip.add_hook([&](sim::access& a) {
        const std::string reg = chip.describe(a.address);
        if (cndtr < 0) {
          return;
        }
        if (a.kind == sim::op::read && reg == "TIM2.CNT" && clock != 0u) {
          a.value = latch + clock;  // the latch's own reading
        } else if (a.kind == sim::op::read && reg == "DMA1.CNDTR1") {
          a.value = static_cast<uint32_t>(cndtr);
        } else if (a.kind == sim::op::read && reg == "DMA1.ISR") {
          a.value = flags | (flags != 0u ? 1u : 0u);
        } else if (a.kind == sim::op::write && reg == "DMA1.IFCR") {
          flags &= ~a.value;
        }
      });
      for (const stream_poll& p : c.polls) {
        cndtr = p.cndtr;
        flags = p.flags;
        clock = p.clock_us;
        drill_dual_poll(latch + p.after_us);
      }
      if (c.reason >= 0) {
        expect_failed_safe(chip, static_cast<uint32_t>(c.reason), c.what);
        return;
      }
      ASSERT_EQ(drill_dual_state, DU_STREAM) << c.what << ": reason " << drill_dual_error;
      du_sample s{};
      const uint32_t last = latch + c.polls.back().after_us;
      EXPECT_EQ(drill_dual_stream_take(&s, last), c.reason == kLatched) << c.what;
    });
  }
}

// The DMA moves a word just after the service has read the counter: its
// flag, read after the counter, must not count as a flag without a transfer.
// The next service takes the word.
TEST(DrillDualAdc, ATransferLandingJustAfterTheCounterWasReadIsTakenByTheNextService) {
  on_board([](sim::stm32g431& chip) {
    start_stream(chip);
    du_sample s{};
    ASSERT_TRUE(next_sample(chip, &s, 1));
    bool armed = true;
    chip.add_hook([&](sim::access& a) {
      if (armed && a.kind == sim::op::read && chip.describe(a.address) == "DMA1.CNDTR1") {
        armed = false;
        chip.dma1.request(1);  // lands right after this read
      }
    });
    EXPECT_FALSE(drill_dual_stream_take(&s, now_us()));
    ASSERT_FALSE(armed);
    ASSERT_EQ(drill_dual_state, DU_STREAM) << "reason " << drill_dual_error;
    ASSERT_TRUE(drill_dual_stream_take(&s, now_us())) << "reason " << drill_dual_error;
    EXPECT_EQ(s.sequence, 2u);
  });
}

struct stream_fault {
  const char* what;
  std::function<void(sim::stm32g431&)> inject;
  uint32_t reason;
};

TEST(DrillDualAdc, AStreamThatGoesWrongFailsIntoTheSafeOff) {
  const stream_fault faults[] = {
      {"DMA transfer error", [](sim::stm32g431& c) { c.dma1.inject_transfer_error(1); }, DU_REASON_DMA},
      {"DMAMUX overrun", [](sim::stm32g431& c) { c.dmamux1.inject_overrun(0); }, DU_REASON_DMA},
      {"ADC2 overrun", [](sim::stm32g431& c) { c.adc12.adc2.inject_overrun(); }, DU_REASON_FLAGS},
      {"bit 12 of phase B", [](sim::stm32g431& c) { c.adc12.adc2.push(0x1000); }, DU_REASON_RANGE},
      {"drive pin driven", [](sim::stm32g431&) { mmio::write(GPIOA->BSRR, 1u << 5); }, DU_REASON_INTERLOCK},
      {"a take with a pass time 31 us old",
       [](sim::stm32g431&) {
         du_sample s{};
         EXPECT_FALSE(drill_dual_stream_take(&s, now_us() - 31u));
       },
       DU_REASON_STREAM_TIME},
      {"stream stopped", [](sim::stm32g431&) { drill_dual_stream_stop(); }, DU_REASON_STOPPED},
      {"aborted", [](sim::stm32g431&) { drill_dual_abort(); }, DU_REASON_ABORT},
  };
  for (const stream_fault& f : faults) {
    on_board([&](sim::stm32g431& chip) {
      start_stream(chip);
      du_sample s{};
      ASSERT_TRUE(next_sample(chip, &s));
      f.inject(chip);
      for (int i = 0; i < 4 && next_sample(chip, &s);) {
        ++i;
      }
      expect_failed_safe(chip, f.reason, f.what);
      EXPECT_EQ(chip.dmamux1.at(0x00), 0u) << f.what;  // C0CR
      EXPECT_FALSE(drill_dual_stream_start(now_us())) << f.what;
    });
  }
}

TEST(DrillDualAdc, StopAndAbortDoNothingBeforeAnythingStarted) {
  on_board([](sim::stm32g431& chip) {
    chip.start_log();
    drill_dual_stream_stop();
    drill_dual_abort();
    EXPECT_EQ(drill_dual_state, DU_IDLE);
    EXPECT_TRUE(drill_fixture::writes(chip).empty());
    bring_to_ready(chip);
    drill_dual_stream_stop();  // no stream was ever started
    EXPECT_EQ(drill_dual_state, DU_READY);
  });
}

}  // namespace
