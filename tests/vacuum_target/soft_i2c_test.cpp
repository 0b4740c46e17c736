// The bit-banged master against an ideal two-wire bus whose one target
// acknowledges every byte, with a counter the test steers: the limits of a
// transaction (deadline, clock stretching, stalled counter) and its failure
// exits. Register reads run against the sensor model in display_bus_test.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "vacuum_target/src/soft_i2c.h"

namespace {

struct wire {
  // What the controller does.
  bool scl_released = true;
  bool sda_released = true;
  unsigned line_calls = 0;
  // The target and the faults.
  bool acking = true;
  bool sda_stuck_low = false;
  bool scl_stuck_low = false;
  // A target cut off in the middle of a byte: SDA held low through this many
  // more clocks (-1: for good), let go when SCL falls after the last.
  int held_clocks = 0;
  bool held = false;
  bool scl_stuck_high = false;
  uint16_t stretch_ticks = 0;  // SCL held low this long after each release inside a transaction
  // The counter: advances one tick per read unless frozen.
  uint16_t now = 0;
  bool frozen = false;
  // Bus events.
  unsigned rises = 0;          // since the last START
  unsigned rises_outside = 0;  // outside a transaction
  unsigned starts = 0;
  unsigned stops = 0;
  bool in_transaction = false;
  uint16_t released_at = 0;
  std::function<void(wire&)> on_stop_release;

  bool target_sda_low() const {
    const unsigned r = rises % 9u;
    return acking && in_transaction && rises > 0u && ((r == 8u && !scl_level_raw()) || (r == 0u && scl_level_raw()));
  }
  bool scl_level_raw() const { return scl_released; }
  bool scl() const {
    if (scl_stuck_high || scl_stuck_low) {
      return scl_stuck_high;
    }
    return scl_released && !(in_transaction && static_cast<uint16_t>(now - released_at) < stretch_ticks);
  }
  bool sda() const { return sda_released && !sda_stuck_low && !held && !target_sda_low(); }

  static wire& of(void* ctx) { return *static_cast<wire*>(ctx); }
  static void set_scl(void* ctx, bool release) {
    wire& w = of(ctx);
    ++w.line_calls;
    if (release && !w.scl_released) {
      w.released_at = w.now;
      w.scl_released = true;
      ++(w.in_transaction ? w.rises : w.rises_outside);
      if (w.held && w.held_clocks > 0) {
        --w.held_clocks;
      }
    } else if (!release && w.scl_released && w.held && w.held_clocks == 0) {
      w.held = false;
    }
    w.scl_released = release;
  }
  static void set_sda(void* ctx, bool release) {
    wire& w = of(ctx);
    ++w.line_calls;
    const bool was = w.sda();
    w.sda_released = release;
    const bool is = w.sda();
    if (w.scl_released && was && !is) {  // START
      ++w.starts;
      w.rises = 0;
      w.in_transaction = true;
    } else if (w.scl_released && !was && is) {  // STOP
      ++w.stops;
      w.in_transaction = false;
      if (w.on_stop_release) {
        w.on_stop_release(w);
      }
    }
  }
  static bool read_scl(void* ctx) { return of(ctx).scl(); }
  static bool read_sda(void* ctx) { return of(ctx).sda(); }
  static uint16_t ticks(void* ctx) {
    wire& w = of(ctx);
    const uint16_t t = w.now;
    if (!w.frozen) {
      w.now = static_cast<uint16_t>(w.now + 1u);
    }
    return t;
  }

  si_bus bus() { return si_bus{this, set_scl, set_sda, read_scl, read_sda, ticks, SI_OK, 0, 0}; }
};

const uint8_t kTwo[2] = {0x00, 0xAE};

void expect_released(const wire& w) {
  EXPECT_TRUE(w.scl_released);
  EXPECT_TRUE(w.sda_released);
}

TEST(SoftI2c, WriteCompletesWithStartAndStop) {
  wire w;
  si_bus b = w.bus();
  uint8_t seventeen[17] = {};
  EXPECT_TRUE(si_write(&b, 0x3C, seventeen, 17));
  EXPECT_EQ(b.status, SI_OK);
  EXPECT_EQ(w.starts, 1u);
  EXPECT_EQ(w.stops, 1u);
  EXPECT_EQ(w.rises, 18u * 9u + 1u);  // address and 17 bytes of nine clocks, and the STOP's
  expect_released(w);
}

TEST(SoftI2c, ArgumentsRefusedWithoutTouchingTheLines) {
  uint8_t buffer[18] = {};
  struct Case {
    const char* what;
    uint8_t addr;
    const uint8_t* data;
    size_t n;
    bool null_callback;
  };
  const Case cases[] = {
      {"no bytes", 0x3C, buffer, 0, false},     {"18 bytes", 0x3C, buffer, 18, false},
      {"null buffer", 0x3C, nullptr, 2, false}, {"address 0x80", 0x80, buffer, 2, false},
      {"null callback", 0x3C, buffer, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire w;
    si_bus b = w.bus();
    b.status = SI_OK;
    if (c.null_callback) {
      b.ticks = nullptr;
    }
    EXPECT_FALSE(si_write(&b, c.addr, c.data, c.n));
    EXPECT_EQ(b.status, SI_ARGUMENT);
    EXPECT_EQ(w.line_calls, 0u);
  }
  EXPECT_FALSE(si_write(nullptr, 0x3C, kTwo, 2));
}

// The deadline is 4000 ticks after the start, measured as a 16-bit
// difference; here the counter wraps through zero during the transaction.
// The jump lands the STOP's last check on 3999 ticks (passes) or 4000
// (fails, with both lines released).
TEST(SoftI2c, DeadlineAcrossTheCounterWrap) {
  for (const uint16_t last_check : {uint16_t{3999}, uint16_t{4000}}) {
    SCOPED_TRACE(last_check);
    wire w;
    w.now = 0xFF00;
    si_bus b = w.bus();
    w.on_stop_release = [&b, last_check](wire& x) {
      // The STOP's half-bit wait reads the counter 7 more times after this,
      // the last of them its last deadline check.
      x.now = static_cast<uint16_t>(b.started + last_check - 6u);
    };
    const bool ok = si_write(&b, 0x3C, kTwo, 2);
    EXPECT_EQ(ok, last_check == 3999);
    EXPECT_EQ(b.status, last_check == 3999 ? SI_OK : SI_DEADLINE);
    expect_released(w);
    EXPECT_EQ(b.started, 0xFF00);
  }
}

TEST(SoftI2c, FailuresEndWithTheLinesReleased) {
  struct Case {
    const char* what;
    std::function<void(wire&)> fault;
    si_status status;
  };
  const Case cases[] = {
      {"SDA low before START", [](wire& w) { w.sda_stuck_low = true; }, SI_BUSY},
      {"address not acknowledged", [](wire& w) { w.acking = false; }, SI_NACK},
      {"SCL stretched 90 ticks", [](wire& w) { w.stretch_ticks = 90; }, SI_OK},
      {"SCL stretched 110 ticks", [](wire& w) { w.stretch_ticks = 110; }, SI_STRETCH_TIMEOUT},
      {"SCL does not fall", [](wire& w) { w.scl_stuck_high = true; }, SI_DATA_HELD},
      {"counter stopped", [](wire& w) { w.frozen = true; }, SI_TIMER_STALLED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire w;
    c.fault(w);
    si_bus b = w.bus();
    EXPECT_EQ(si_write(&b, 0x3C, kTwo, 2), c.status == SI_OK);
    EXPECT_EQ(b.status, c.status);
    if (c.status == SI_NACK || c.status == SI_OK) {
      EXPECT_EQ(w.stops, 1u);  // a refused byte still gets its STOP
    }
    expect_released(w);
  }
}

// A target cut off in the middle of a byte keeps SDA low. The master clocks
// it free, at most nine clocks, then sends a STOP before its START; a target
// that still holds SDA after nine clocks leaves the bus busy.
TEST(SoftI2c, SdaHeldBeforeStartIsClockedFree) {
  for (const int held : {1, 2, 3, 4, 5, 6, 7, 8, 9, -1}) {
    SCOPED_TRACE(held);
    wire w;
    w.held = true;
    w.held_clocks = held;
    std::vector<unsigned> starts_at_stops;
    w.on_stop_release = [&starts_at_stops](wire& x) { starts_at_stops.push_back(x.starts); };
    si_bus b = w.bus();
    const bool freed = held >= 1 && held <= 8;
    EXPECT_EQ(si_write(&b, 0x3C, kTwo, 2), freed);
    if (freed) {
      EXPECT_EQ(b.status, SI_OK);
      EXPECT_EQ(w.rises_outside, static_cast<unsigned>(held) + 1u);  // the held clocks and the STOP's
      EXPECT_EQ(starts_at_stops, (std::vector<unsigned>{0, 1}));
      EXPECT_EQ(w.rises, 3u * 9u + 1u);
    } else {
      EXPECT_EQ(b.status, SI_BUSY);
      EXPECT_EQ(w.rises_outside, 9u);
      EXPECT_EQ(w.starts, 0u);
      EXPECT_TRUE(starts_at_stops.empty());
    }
    expect_released(w);
  }
}

// SCL low at the idle check is busy at once; clocking SDA free still counts
// against the deadline and the check budget.
TEST(SoftI2c, ClockingSdaFreeStaysBounded) {
  struct Case {
    const char* what;
    std::function<void(wire&, si_bus&)> fault;
    si_status status;
    unsigned clocks;  // the last one the failure exit's, when it found SCL low
  };
  const Case cases[] = {
      {"SCL low as well", [](wire& w, si_bus&) { w.scl_stuck_low = true; }, SI_BUSY, 0},
      {"counter jumps 1000 ticks at each look at SDA",
       [](wire&, si_bus& b) {
         b.read_sda = [](void* ctx) {
           wire& x = wire::of(ctx);
           x.now = static_cast<uint16_t>(x.now + 1000u);
           return x.sda();
         };
       },
       SI_DEADLINE, 3},
      {"counter stops at the first look at SDA",
       [](wire&, si_bus& b) {
         b.read_sda = [](void* ctx) {
           wire& x = wire::of(ctx);
           x.frozen = true;
           return x.sda();
         };
       },
       SI_TIMER_STALLED, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wire w;
    w.held = true;
    w.held_clocks = -1;
    si_bus b = w.bus();
    c.fault(w, b);
    EXPECT_FALSE(si_write(&b, 0x3C, kTwo, 2));
    EXPECT_EQ(b.status, c.status);
    EXPECT_EQ(w.rises_outside, c.clocks);
    EXPECT_EQ(w.starts, 0u);
    expect_released(w);
  }
}

TEST(SoftI2c, StalledCounterEndsAfterTheCheckBudget) {
  wire w;
  w.frozen = true;
  si_bus b = w.bus();
  EXPECT_FALSE(si_write(&b, 0x3C, kTwo, 2));
  EXPECT_EQ(b.status, SI_TIMER_STALLED);
  EXPECT_EQ(b.polls, SI_MAX_POLLS + 1u);
}

TEST(SoftI2c, ReleasedOneBitThatReadsLowIsDataHeld) {
  wire w;
  si_bus b = w.bus();
  // Once the START is on the bus, something holds SDA low: the first 1 bit
  // of the address (0x3C << 1 = 0x78) cannot be sent.
  b.read_sda = [](void* ctx) {
    wire& x = wire::of(ctx);
    return x.starts == 0u && x.sda();
  };
  EXPECT_FALSE(si_write(&b, 0x3C, kTwo, 2));
  EXPECT_EQ(b.status, SI_DATA_HELD);
  expect_released(w);
}

// A read whose arguments are refused must not write through a null buffer,
// nor past a buffer that the count cannot describe; within bounds it clears.
TEST(SoftI2c, RefusedReadClearsOnlyABufferItMayWrite) {
  wire w;
  si_bus b = w.bus();
  EXPECT_FALSE(si_read_register(&b, 0x58, 0x04, nullptr, 5));
  EXPECT_EQ(b.status, SI_ARGUMENT);

  std::array<uint8_t, 18> big;
  big.fill(0xA5);
  EXPECT_FALSE(si_read_register(&b, 0x58, 0x04, big.data(), 18));
  for (uint8_t v : big) {
    EXPECT_EQ(v, 0xA5);
  }

  std::array<uint8_t, 5> out;
  out.fill(0xA5);
  EXPECT_FALSE(si_read_register(&b, 0x80, 0x04, out.data(), 5));
  EXPECT_EQ(b.status, SI_ARGUMENT);
  for (uint8_t v : out) {
    EXPECT_EQ(v, 0);
  }
  EXPECT_EQ(w.line_calls, 0u);
}

}  // namespace
