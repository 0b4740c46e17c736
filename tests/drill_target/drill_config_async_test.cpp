// The DRV8316 configuration engine over a board of callbacks that hands its
// words to the DRV8316 chip model. Times are what the tests pass.
#include "drill_target/include/drill_config_async.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tools/models/drv8316_model.h"

namespace {

static_assert(std::size(model::drv8316_model::kConfigurationWords) == DC_STEPS, "one SPI step per word");

struct board {
  model::drv8316_model chip;
  bool off_ok = true;
  bool fault_high = true;
  bool awake_ok = true;
  bool submit_ok = true;
  bool io_failed = false;
  bool awake = false;
  bool pending = false;
  uint32_t reply_ready_at = 0;  // receive() answers from this time on
  uint32_t reply_delay = 0;
  uint16_t reply = 0;
  std::vector<uint16_t> words;
  std::vector<uint32_t> word_times;
  int stops = 0;
  uint32_t state_at_stop = 0;
  volatile dc_runtime* r = nullptr;

  static board& of(void* ctx) { return *static_cast<board*>(ctx); }

  dc_hal hal() {
    return {this,
            [](void* c) { return of(c).off_ok; },
            [](void* c) { return of(c).fault_high; },
            [](void* c, bool a) {
              of(c).awake = a;
              return of(c).awake_ok;
            },
            [](void* c, uint16_t w, uint32_t now) {
              board& b = of(c);
              if (!b.submit_ok) {
                return false;
              }
              b.words.push_back(w);
              b.word_times.push_back(now);
              b.reply = b.chip.exchange(w);
              b.pending = true;
              b.reply_ready_at = now + b.reply_delay;
              return true;
            },
            [](void* c, uint16_t* w, uint32_t now) {
              board& b = of(c);
              if (!b.pending || now < b.reply_ready_at) {
                return false;
              }
              b.pending = false;
              *w = b.reply;
              return true;
            },
            [](void* c) { return of(c).io_failed; },
            [](void* c) {
              board& b = of(c);
              ++b.stops;
              b.state_at_stop = b.r->state;
            }};
  }
};

struct run {
  board b;
  dc_hal h = b.hal();
  volatile dc_runtime r{};
  uint32_t t = 1000;

  run() { b.r = &r; }
  bool begin() { return dc_begin(&r, &h, t, true); }
  void poll_at(uint32_t at) {
    t = at;
    dc_poll(&r, &h, t);
  }
  // Polls every `step` us until the run settles or `limit` us have passed.
  void poll_until_settled(uint32_t step = 5, uint32_t limit = 30000) {
    const uint32_t end = t + limit;
    while (r.state != DC_READY && r.state != DC_FAILED && t < end) {
      poll_at(t + step);
    }
  }
};

TEST(DrillConfigAsync, ARunSleepsWakesProgrammesAndVerifiesTheDriverAndStaysReady) {
  run x;
  x.b.chip.npor = true;  // left over from an earlier run: allowed before the programme
  ASSERT_TRUE(x.begin());
  EXPECT_EQ(x.r.state, DC_SLEEP);
  EXPECT_FALSE(x.b.awake);
  x.poll_at(1000 + 999);
  EXPECT_EQ(x.r.state, DC_SLEEP);
  x.poll_at(1000 + 1000);
  EXPECT_EQ(x.r.state, DC_WAKE);
  EXPECT_TRUE(x.b.awake);
  x.poll_at(2000 + 1999);
  EXPECT_EQ(x.r.state, DC_WAKE);
  x.poll_at(2000 + 2000);  // ends the wake time, tests the fault pin, sends nothing
  EXPECT_EQ(x.r.state, DC_SUBMIT);
  EXPECT_TRUE(x.b.words.empty());
  x.poll_at(4001);
  EXPECT_TRUE(x.b.words.empty());
  x.poll_at(4002);
  ASSERT_EQ(x.b.words.size(), 1u);
  x.poll_until_settled();
  EXPECT_EQ(x.b.words, std::vector<uint16_t>(std::begin(model::drv8316_model::kConfigurationWords),
                                             std::end(model::drv8316_model::kConfigurationWords)));
  EXPECT_EQ(x.r.state, DC_READY);
  EXPECT_EQ(x.r.step, 22);
  EXPECT_TRUE(dc_feedback_ready(&x.r));
  EXPECT_EQ(x.r.control2_readback, 0x40);
  EXPECT_EQ(x.r.gain_readback, 0x01);
  for (size_t i = 1; i < x.b.word_times.size(); ++i) {
    EXPECT_GE(x.b.word_times[i] - x.b.word_times[i - 1], 2u);
  }
  EXPECT_EQ(x.b.chip.regs[0x03], 0x06);
  EXPECT_EQ(x.b.chip.regs[0x04], 0x40);
  EXPECT_EQ(x.b.stops, 0);
  x.poll_at(x.t + 0x7FFFFFFFu);  // ready has no time limit
  EXPECT_TRUE(dc_feedback_ready(&x.r));
  x.r.error = DC_INTERLOCK;  // another module's failure, state untouched
  EXPECT_FALSE(dc_feedback_ready(&x.r));
  EXPECT_FALSE(dc_feedback_ready(nullptr));
}

TEST(DrillConfigAsync, EveryReplyOfTheProgrammeIsCheckedInItsOrder) {
  struct reply_case {
    uint32_t step;
    uint16_t reply;
    dc_error error;
  };
  const reply_case cases[] = {
      {0, 0x0100, DC_STATUS},                           // a header bit other than bit 3
      {0, 0x8000, DC_STATUS},    {0, 0x0808, DC_NONE},  // no-power-on-reset flag before the programme
      {0, 0x0010, DC_STATUS},                           // register 0 with a fault bit
      {1, 0x0001, DC_STATUS},                           // register 1 not 0
      {2, 0x0080, DC_STATUS},                           // register 2 not 0
      {3, 0x00FF, DC_NONE},                             // a write's data is not checked
      {3, 0x0400, DC_STATUS},                           // but its header is
      {4, 0x0002, DC_READBACK},                         // register 0x03 reads back 0x02
      {6, 0x0841, DC_READBACK},                         // register 0x04 still has its fault-clear bit
      {6, 0x0040, DC_STATUS},                           // register 0x04 read back with a zero header
      {7, 0x004F, DC_STATUS},                           // from then on every header needs the flag
      {12, 0x0803, DC_READBACK},                        // the current-sense gain
      {18, 0x0807, DC_READBACK},                        // the lock
      {19, 0x0800, DC_STATUS},                          // register 0 without the flag at the end
      {19, 0x0818, DC_STATUS},   {20, 0x0802, DC_STATUS}, {21, 0x0001, DC_STATUS},
  };
  for (const reply_case& c : cases) {
    run x;
    x.b.chip.reply_at = static_cast<int>(c.step);
    x.b.chip.reply_value = c.reply;
    ASSERT_TRUE(x.begin());
    x.poll_until_settled();
    const std::string what = "step " + std::to_string(c.step) + " reply " + std::to_string(c.reply);
    EXPECT_EQ(x.r.error, c.error) << what;
    EXPECT_EQ(x.r.state, c.error == DC_NONE ? DC_READY : DC_FAILED) << what;
    if (c.error != DC_NONE) {
      EXPECT_EQ(x.b.words.size(), c.step + 1u) << what;
      EXPECT_EQ(x.r.step, c.step) << what;
      EXPECT_EQ(x.r.header, c.reply >> 8) << what;
      EXPECT_EQ(x.r.data, c.reply & 0xFFu) << what;
      EXPECT_EQ(x.b.stops, 1) << what;
      EXPECT_NE(x.b.state_at_stop, DC_FAILED) << what;  // the stop comes first
      EXPECT_FALSE(dc_feedback_ready(&x.r)) << what;
    }
  }
}

TEST(DrillConfigAsync, TimeLimitsAtOneUnderAndAtEachLimit) {
  // The whole run within 20000 us of its begin.
  for (uint32_t late : {20000u, 20001u}) {
    run x;
    ASSERT_TRUE(x.begin());
    x.poll_at(1000 + late);
    EXPECT_EQ(x.r.state, late == 20000u ? DC_WAKE : DC_FAILED) << late;
    EXPECT_EQ(x.r.error, late == 20000u ? DC_NONE : DC_TIME) << late;
  }
  // A reply within 250 us of its word.
  for (uint32_t delay : {250u, 251u}) {
    run x;
    x.b.reply_delay = delay;
    ASSERT_TRUE(x.begin());
    x.poll_at(2000);
    x.poll_at(4000);
    x.poll_at(4002);
    ASSERT_EQ(x.r.state, DC_RECEIVE);
    x.poll_at(4002 + 249);
    EXPECT_EQ(x.r.state, DC_RECEIVE);
    x.poll_at(4002 + delay);
    EXPECT_EQ(x.r.state, delay == 250u ? DC_SUBMIT : DC_FAILED) << delay;
    EXPECT_EQ(x.r.error, delay == 250u ? DC_NONE : DC_TIME) << delay;
  }
  // Time that runs backwards by one microsecond.
  run x;
  ASSERT_TRUE(x.begin());
  x.poll_at(1500);
  x.poll_at(1499);
  EXPECT_EQ(x.r.state, DC_FAILED);
  EXPECT_EQ(x.r.error, DC_TIME);
}

TEST(DrillConfigAsync, PinsAndTheLinkAreWatchedFromTheirStatesOn) {
  {  // a fault while asleep or waking shows first on the poll that ends the wake
    run x;
    ASSERT_TRUE(x.begin());
    x.b.fault_high = false;
    x.poll_at(2000);
    x.poll_at(3999);
    EXPECT_EQ(x.r.state, DC_WAKE);
    x.poll_at(4000);
    EXPECT_EQ(x.r.state, DC_FAILED);
    EXPECT_EQ(x.r.error, DC_STATUS);
    EXPECT_TRUE(x.b.words.empty());
  }
  struct ready_case {
    const char* what;
    void (*spoil)(board&);
    dc_error error;
  };
  const ready_case cases[] = {
      {"sleep pin low", [](board& b) { b.off_ok = false; }, DC_INTERLOCK},
      {"link failed", [](board& b) { b.io_failed = true; }, DC_INTERLOCK},
      {"fault pin low", [](board& b) { b.fault_high = false; }, DC_STATUS},
  };
  for (const ready_case& c : cases) {
    run x;
    ASSERT_TRUE(x.begin());
    x.poll_until_settled();
    ASSERT_EQ(x.r.state, DC_READY);
    c.spoil(x.b);
    x.poll_at(x.t + 1);
    EXPECT_EQ(x.r.state, DC_FAILED) << c.what;
    EXPECT_EQ(x.r.error, c.error) << c.what;
    EXPECT_EQ(x.b.stops, 1) << c.what;
  }
  {  // a word that cannot be submitted, a wake that does not read back
    run x;
    x.b.submit_ok = false;
    ASSERT_TRUE(x.begin());
    x.poll_until_settled();
    EXPECT_EQ(x.r.error, DC_IO);
    run y;
    ASSERT_TRUE(y.begin());
    y.b.awake_ok = false;
    y.poll_at(2000);
    EXPECT_EQ(y.r.error, DC_IO);
  }
}

TEST(DrillConfigAsync, BeginRefusesWithoutChangeAndFailsOnItsInterlockAndSleepPin) {
  run x;
  dc_hal missing = x.h;
  missing.stop = nullptr;
  EXPECT_FALSE(dc_begin(nullptr, &x.h, 0, true));
  EXPECT_FALSE(dc_begin(&x.r, &missing, 0, true));
  EXPECT_FALSE(dc_begin(&x.r, nullptr, 0, true));
  EXPECT_FALSE(dc_begin(&x.r, &x.h, 0, false));
  EXPECT_EQ(x.r.state, DC_IDLE);
  EXPECT_EQ(x.b.stops, 0);
  for (uint32_t s : {DC_SLEEP, DC_READY, DC_FAILED}) {
    run y;
    y.r.state = s;
    y.r.last = 77;
    EXPECT_FALSE(y.begin());
    EXPECT_EQ(y.r.state, s);
    EXPECT_EQ(y.r.last, 77u);
  }
  run interlock;
  interlock.b.off_ok = false;
  EXPECT_FALSE(interlock.begin());
  EXPECT_EQ(interlock.r.state, DC_FAILED);
  EXPECT_EQ(interlock.r.error, DC_INTERLOCK);
  EXPECT_EQ(interlock.b.stops, 1);
  run asleep;
  asleep.b.awake_ok = false;
  EXPECT_FALSE(asleep.begin());
  EXPECT_EQ(asleep.r.error, DC_IO);
  // A callback gone at a poll.
  run gone;
  ASSERT_TRUE(gone.begin());
  gone.h.receive = nullptr;
  gone.poll_at(1001);
  EXPECT_EQ(gone.r.error, DC_ARGUMENT);
  EXPECT_EQ(gone.b.stops, 1);
}

}  // namespace
