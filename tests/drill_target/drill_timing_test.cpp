// Cycle-budget timing on the simulated STM32G431: its start-up checks of the
// cycle counter, the window and gap limits (clock readings scripted through
// read hooks, so each limit is met exactly), call order, and the epoch.
#include "drill_target/include/drill_timing.h"

#include <gtest/gtest.h>

#include <functional>

#include "drill_target/include/drill_clock.h"
#include "drill_target/include/drill_timebase.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/sim/isolated.h"

using namespace stm32g431;

namespace {

// Each body runs in an isolated process on a fresh chip built from `o`; `timebase` chooses whether
// the bring-up starts the timebase, which drill_timing_init needs or it latches DT_CLOCK.
void on_board(const sim::stm32g431::options& o, bool timebase, const std::function<void(sim::stm32g431&)>& body) {
  sim::isolated([&] {
    sim::stm32g431 chip(o);
    drill_fixture::bring_up(timebase);
    body(chip);
  });
}

// The usual board: default options with the timebase running.
void on_board(const std::function<void(sim::stm32g431&)>& body) { on_board({}, true, body); }

// From now on the i-th read of TIM2.CNT returns the first one plus us[i],
// and the i-th read of DWT.CYCCNT the first one plus cycles[i] (further
// reads are left alone).
struct clock_script {
  // Offsets count from the first read's real value, not from each read's own: with us = {0, 10,
  // 30} and a first TIM2.CNT read of 500, the reads return 500, 510 and 530, and a fourth passes
  // through unchanged.
  clock_script(sim::machine& m, std::vector<uint32_t> us, std::vector<uint32_t> cycles)
      : us_(std::move(us)), cycles_(std::move(cycles)) {
    // The hook holds `this`, so the script must stay alive and in place while the chip is still
    // being read.
    m.add_hook([this, &m](sim::access& a) {
      if (a.kind != sim::op::read) {
        return;
      }
      const std::string reg = m.describe(a.address);
      if (reg == "TIM2.CNT") {
        step(a.value, us_, us_seen_, us_first_);
      } else if (reg == "DWT.CYCCNT") {
        step(a.value, cycles_, cycles_seen_, cycles_first_);
      }
    });
  }
  // `seen` keeps counting past the plan's end, so an exhausted plan never applies again.
  static void step(uint32_t& value, const std::vector<uint32_t>& plan, size_t& seen, uint32_t& first) {
    if (seen == 0u) {
      first = value;
    }
    if (seen < plan.size()) {
      value = first + plan[seen];
    }
    ++seen;
  }
  std::vector<uint32_t> us_, cycles_;
  size_t us_seen_ = 0, cycles_seen_ = 0;
  uint32_t us_first_ = 0, cycles_first_ = 0;
};

// Copies the published record one 32-bit word at a time through a volatile pointer, so every field
// is read afresh from drill_debug_timing.
dt_record record() {
  dt_record r;
  const volatile uint32_t* from = reinterpret_cast<const volatile uint32_t*>(&drill_debug_timing);
  uint32_t* to = reinterpret_cast<uint32_t*>(&r);
  for (size_t i = 0; i < sizeof r / 4u; ++i) {
    to[i] = from[i];
  }
  return r;
}

// Checks a latched fault: the record shows `f`, the window flag is clear, the epoch rose by
// `epoch_rise` to an even value, and begin, end and init all refuse afterwards without moving it.
// An open window leaves the epoch odd, so a fault inside one adds one (1 to 2) and a fault between
// windows adds two (0 to 2).
void expect_latched(dt_fault f, uint32_t epoch_before, uint32_t epoch_rise) {
  const dt_record r = record();
  EXPECT_EQ(r.fault, f);
  EXPECT_EQ(r.flags & DT_FLAG_WITHIN, 0u);
  EXPECT_EQ(r.epoch, epoch_before + epoch_rise);
  EXPECT_EQ(r.epoch % 2u, 0u);
  uint32_t now = 0;
  EXPECT_FALSE(drill_timing_begin(&now));
  EXPECT_FALSE(drill_timing_end(true));
  EXPECT_FALSE(drill_timing_init());
  EXPECT_EQ(record().epoch, r.epoch);
}

TEST(DrillTiming, InitPublishesTheRecordAndTakesARunningCycleCounter) {
  on_board([](sim::stm32g431& chip) {
    ASSERT_TRUE(drill_timing_init());
    const dt_record r = record();
    EXPECT_EQ(r.magic, 0x544D3830u);
    EXPECT_EQ(r.version, 1u);
    // The cycle limit is the microsecond limit at this clock: 30 × 128 = 3840.
    EXPECT_EQ(r.core_hz, 128000000u);
    EXPECT_EQ(r.limit_cycles, 3840u);
    EXPECT_EQ(r.limit_us, 30u);
    EXPECT_EQ(r.flags, DT_FLAG_OWNED);
    EXPECT_EQ(r.epoch, 0u);
    EXPECT_TRUE(chip.dwt.counting());
    EXPECT_TRUE(drill_timing_init());  // owned: re-verifies
  });
}

// For a missing DWT counter, a stuck one, or no running timebase, init must fail, still publish
// the record's identity and limits with no flags, and latch the matching fault from epoch 0 to 2.
TEST(DrillTiming, ACounterThatIsMissingStuckOrUnclockedFailsInit) {
  struct start_fault {
    const char* what;
    bool has_counter;
    bool stuck;
    bool timebase;
    dt_fault fault;
  };
  const start_fault cases[] = {
      {"no cycle counter", false, false, true, DT_COUNTER},
      {"stuck counter", true, true, true, DT_COUNTER},
      {"timebase not running", true, false, false, DT_CLOCK},
  };
  for (const start_fault& c : cases) {
    sim::stm32g431::options o;
    o.has_cycle_counter = c.has_counter;
    on_board(o, c.timebase, [&](sim::stm32g431& chip) {
      chip.dwt.set_stuck(c.stuck);
      EXPECT_FALSE(drill_timing_init()) << c.what;
      const dt_record r = record();
      EXPECT_EQ(r.magic, 0x544D3830u) << c.what;
      EXPECT_EQ(r.limit_cycles, 3840u) << c.what;
      EXPECT_EQ(r.flags, 0u) << c.what;
      expect_latched(c.fault, 0u, 2u);
    });
  }
}

TEST(DrillTiming, AWindowMayLastExactly30UsAnd3840CyclesButNoMore) {
  struct window {
    uint32_t us;
    uint32_t cycles;
    dt_fault fault;
  };
  const window cases[] = {
      {30, 3840, DT_NONE}, {31, 3840, DT_LIMIT}, {30, 3841, DT_LIMIT}, {0, 3841, DT_LIMIT}, {5, 0, DT_COUNTER},
  };
  // The begin's and the end's readings are `us` and `cycles` apart; both limits are inclusive, and
  // 5 us with zero cycles reads as a counter that did not count.
  for (const window& c : cases) {
    on_board([&](sim::stm32g431& chip) {
      ASSERT_TRUE(drill_timing_init());
      clock_script script(chip, {0, c.us}, {0, c.cycles});
      uint32_t now = 0;
      ASSERT_TRUE(drill_timing_begin(&now));
      // An odd epoch marks an open window.
      EXPECT_EQ(record().epoch, 1u);
      EXPECT_EQ(drill_timing_end(false), c.fault == DT_NONE) << c.us << " us, " << c.cycles << " cycles";
      const dt_record r = record();
      // Stored before the limit test, so the offending values show.
      EXPECT_EQ(r.last_us, c.us);
      EXPECT_EQ(r.max_us, c.us);
      EXPECT_EQ(r.last_cycles, c.cycles);
      EXPECT_EQ(r.max_cycles, c.cycles);
      if (c.fault == DT_NONE) {
        EXPECT_EQ(r.epoch, 2u);
        EXPECT_EQ(r.windows, 1u);
        EXPECT_EQ(r.active_windows, 1u);
        EXPECT_EQ(r.flags, DT_FLAG_OWNED | DT_FLAG_WITHIN);
      } else {
        EXPECT_EQ(r.windows, 0u);
        // The fault comes while the window is open, so the epoch goes from 1 to 2.
        expect_latched(c.fault, 1u, 1u);
      }
    });
  }
}

// A busy pass, ended with end(false), limits the time to the next begin; the gap runs from the
// previous begin's reading, so with readings at 0, 10 and 30 us it is 30, not 20. After an idle
// pass a 5000 us gap passes and no gap is recorded.
TEST(DrillTiming, AfterABusyPassTheNextWindowMustStartWithinTheBudget) {
  struct gap {
    bool busy;
    uint32_t us;
    uint32_t cycles;
    bool ok;
  };
  const gap cases[] = {
      {true, 30, 3840, true},
      {true, 31, 3000, false},
      {true, 20, 3841, false},
      {false, 5000, 640000, true},
  };
  for (const gap& c : cases) {
    on_board([&](sim::stm32g431& chip) {
      ASSERT_TRUE(drill_timing_init());
      clock_script script(chip, {0, 10, c.us}, {0, 1280, c.cycles});
      uint32_t now = 0;
      ASSERT_TRUE(drill_timing_begin(&now));
      ASSERT_TRUE(drill_timing_end(!c.busy));
      EXPECT_EQ(drill_timing_begin(&now), c.ok) << c.us << " us, " << c.cycles << " cycles";
      const dt_record r = record();
      EXPECT_EQ(r.last_gap_us, c.busy ? c.us : 0u);
      EXPECT_EQ(r.max_gap_us, c.busy ? c.us : 0u);
      if (c.ok) {
        EXPECT_EQ(r.epoch, 3u);  // the window is open
        // The begin hands back the third scripted reading.
        EXPECT_EQ(now, script.us_first_ + c.us);
      } else {
        // The failing begin had already opened the window, so the epoch goes from 3 to 4.
        expect_latched(DT_LIMIT, 3u, 1u);
      }
    });
  }
}

// Four misuses each latch DT_SEQUENCE: an end with no open window, a second begin inside a window,
// a begin with a null output, and a begin before init.
TEST(DrillTiming, CallsOutOfOrderLatchTheSequenceFaultWithAnEvenEpoch) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    EXPECT_FALSE(drill_timing_end(true));
    expect_latched(DT_SEQUENCE, 0u, 2u);
  });
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    uint32_t now = 0;
    ASSERT_TRUE(drill_timing_begin(&now));
    EXPECT_FALSE(drill_timing_begin(&now));
    expect_latched(DT_SEQUENCE, 1u, 1u);
  });
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    EXPECT_FALSE(drill_timing_begin(nullptr));
    expect_latched(DT_SEQUENCE, 0u, 2u);
  });
  on_board([](sim::stm32g431&) {
    uint32_t now = 0;
    EXPECT_FALSE(drill_timing_begin(&now));  // not owned
    expect_latched(DT_SEQUENCE, 0u, 2u);
  });
}

TEST(DrillTiming, ACounterStoppedByADebuggerFailsTheNextWindow) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    uint32_t now = 0;
    ASSERT_TRUE(drill_timing_begin(&now));
    ASSERT_TRUE(drill_timing_end(true));
    mmio::clear_bits(cortex_m::DWT->CTRL, cortex_m::DWT_CTRL_CYCCNTENA);
    EXPECT_FALSE(drill_timing_begin(&now));
    expect_latched(DT_COUNTER, 2u, 2u);  // the begin had opened the window
  });
}

// A window shares its opening's read-back of the timebase and the clock
// tree with the rest of its pass, its closing reading included, and with
// nothing after it: a tree that breaks within a pass fails the next window's
// opening, and every check between passes reads it in full.
TEST(DrillTiming, APassSharesItsOpeningReadBackAndOnlyThatPass) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    uint32_t now = 0;
    ASSERT_TRUE(drill_timing_begin(&now));
    // One hertz below the expected core frequency is enough to break the clock check.
    SystemCoreClock = DRILL_CORE_HZ - 1u;
    uint32_t t = 0;
    EXPECT_TRUE(drill_timebase_get(&t));
    EXPECT_TRUE(drill_clock_verified());
    EXPECT_TRUE(drill_timing_end(false));
    EXPECT_FALSE(drill_timebase_get(&t));
    EXPECT_FALSE(drill_clock_verified());
    EXPECT_FALSE(drill_timing_begin(&now));
    expect_latched(DT_CLOCK, 2u, 2u);
    EXPECT_FALSE(drill_clock_verified());
    SystemCoreClock = DRILL_CORE_HZ;
  });
}

// The counts start one and zero below the maximum; two more windows leave both at 0xFFFFFFFF
// instead of wrapping to 0 and 1.
TEST(DrillTiming, WindowCountsSaturate) {
  on_board([](sim::stm32g431&) {
    ASSERT_TRUE(drill_timing_init());
    drill_debug_timing.windows = 0xFFFFFFFEu;
    drill_debug_timing.active_windows = 0xFFFFFFFFu;
    uint32_t now = 0;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(drill_timing_begin(&now));
      ASSERT_TRUE(drill_timing_end(false));
    }
    EXPECT_EQ(drill_debug_timing.windows, 0xFFFFFFFFu);
    EXPECT_EQ(drill_debug_timing.active_windows, 0xFFFFFFFFu);
  });
}

}  // namespace
