#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <utility>
#include <vector>

#include "lamp_control/pca9956b_async_bank.h"

namespace {

constexpr uint32_t kAll[3] = {0xFFFFFF, 0xFFFFFF, 0x1FFF};

// A non-blocking reader over three chips' registers: a read completes on
// the `latency`-th poll after its begin.
struct fake_reader {
  std::map<std::pair<uint8_t, uint8_t>, uint8_t> regs;
  std::vector<std::pair<uint8_t, uint8_t>> begun;
  int latency = 1;
  int polls_left = 0;
  bool refuse_begin = false;
  bool fail_read = false;
  bool never_ready = false;
  int cancels = 0;
  uint8_t address = 0, reg = 0;

  uint8_t value(uint8_t a, uint8_t r) {
    auto it = regs.find({a, r});
    return it == regs.end() ? (r == 0x01 ? 0x05 : 0x00) : it->second;
  }
  static fake_reader& of(void* ctx) { return *static_cast<fake_reader*>(ctx); }
  static bool begin(void* ctx, uint8_t a, uint8_t r, uint32_t) {
    fake_reader& f = of(ctx);
    f.begun.emplace_back(a, r);
    f.address = a, f.reg = r, f.polls_left = f.latency;
    return !f.refuse_begin;
  }
  static void poll(void* ctx, uint32_t) {
    fake_reader& f = of(ctx);
    if (f.polls_left > 0) {
      --f.polls_left;
    }
  }
  static bool take(void* ctx, uint32_t, uint8_t* v) {
    fake_reader& f = of(ctx);
    if (f.never_ready || f.polls_left > 0) {
      return false;
    }
    *v = f.value(f.address, f.reg);
    return true;
  }
  static bool failed(void* ctx) { return of(ctx).fail_read; }
  static void cancel(void* ctx) { ++of(ctx).cancels; }
};

constexpr pca_async_ops kOps = {fake_reader::begin, fake_reader::poll, fake_reader::take, fake_reader::failed,
                                fake_reader::cancel};

class Pca9956bAsyncBank : public ::testing::Test {
 protected:
  fake_reader reader;
  pca_async_bank b{};
  uint32_t now = 0xFFFFFFF8u;  // the first cycle crosses the wrap

  void SetUp() override { ASSERT_TRUE(pca_async_init(&b, &reader, kOps, kAll, now)); }
  void poll(uint32_t dt = 0) {
    now += dt;
    pca_async_poll(&b, now);
  }
  // Polls until a cycle completes (at most `limit` polls), `dt` ms apart.
  int cycle(uint32_t dt = 0, int limit = 200) {
    for (int n = 1; n <= limit; ++n) {
      poll(dt);
      if (b.valid || b.failed) {
        return n;
      }
    }
    return -1;
  }
};

TEST_F(Pca9956bAsyncBank, CycleReadsInterleavedAndPublishesOnThe25thPoll) {
  reader.regs[{0x19, 0x41}] = 0x02;  // chip 1 output 0 open
  reader.regs[{0x19, 0x01}] = 0x45;
  reader.regs[{0x65, 0x46}] = 0xC0;  // chip 2 output 23 invalid (not populated)
  reader.regs[{0x65, 0x01}] = 0x45;
  const uint32_t start = now;
  pca_async_snapshot s{};
  // Each poll takes a read and begins the next one.
  for (int i = 1; i < 25; ++i) {
    poll(i % 4 == 0 ? 1 : 0);
    ASSERT_FALSE(b.valid) << i;
  }
  poll();
  ASSERT_TRUE(b.valid);
  ASSERT_TRUE(pca_async_get(&b, now, &s));

  std::vector<std::pair<uint8_t, uint8_t>> order;
  for (uint8_t step = 0; step < 8; ++step) {
    for (uint8_t a : {0x15, 0x19, 0x65}) {
      order.emplace_back(a, step == 0 || step == 7 ? 0x01 : 0x40 + step);
    }
  }
  EXPECT_EQ(reader.begun, order);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.first_read_ms, start);
  EXPECT_EQ(s.completed_ms, now);
  for (int chip = 0; chip < 3; ++chip) {
    EXPECT_EQ(s.chip[chip].sequence, 1u);
    EXPECT_EQ(s.chip[chip].first_read_ms, start);
    EXPECT_EQ(s.chip[chip].requested_mask, kAll[chip]);
    EXPECT_TRUE(s.chip[chip].coverage_complete);
  }
  EXPECT_EQ(s.chip[2].first_read_ms, start);
  EXPECT_EQ(s.chip[0].completed_ms, start + 5);  // read 21 is taken on poll 23
  EXPECT_EQ(s.chip[1].open_mask, 1u);
  EXPECT_FALSE(s.chip[1].summary_mismatch);
  EXPECT_EQ(s.chip[2].invalid_code_mask, 1u << 23);
  EXPECT_EQ(s.chip[0].mode2_after, 0x05);

  // The next poll withdraws it and begins cycle 2 with chip 0's MODE2.
  poll();
  EXPECT_FALSE(pca_async_get(&b, now, &s));
  EXPECT_EQ(reader.begun.back(), std::make_pair(uint8_t{0x15}, uint8_t{0x01}));
  ASSERT_EQ(cycle(), 24);
  ASSERT_TRUE(pca_async_get(&b, now, &s));
  EXPECT_EQ(s.sequence, 2u);
}

TEST_F(Pca9956bAsyncBank, GetNeedsAFreshCycleAndARecentPoll) {
  ASSERT_GT(cycle(), 0);
  pca_async_snapshot s;
  EXPECT_TRUE(pca_async_get(&b, now + 5, &s));
  EXPECT_FALSE(pca_async_get(&b, now + 6, &s));
  EXPECT_FALSE(pca_async_get(&b, now, nullptr));
  EXPECT_FALSE(pca_async_get(nullptr, now, &s));

  // A cycle that took 20 ms is published and ages out at once.
  ASSERT_TRUE(pca_async_init(&b, &reader, kOps, kAll, now));
  const uint32_t start = now;
  for (int i = 1; i <= 25; ++i) {
    poll(i % 6 == 0 ? 5 : 0);
  }
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(now - start, 20u);
  EXPECT_TRUE(pca_async_get(&b, now, &s));
  EXPECT_FALSE(pca_async_get(&b, now + 1, &s));
}

struct failure_case {
  const char* name;
  int good_polls;  // before the spoiling step
  void (*spoil)(fake_reader&, pca_async_bank&);
  uint32_t dt;   // time before the failing poll
  bool pending;  // a read is pending when it fails
};

TEST_F(Pca9956bAsyncBank, EveryFailureLatchesAndCancelsOnlyAPendingRead) {
  const failure_case cases[] = {
      {"poll gap of 6 ms, first poll", 0, [](fake_reader&, pca_async_bank&) {}, 6, false},
      {"poll gap of 6 ms, read pending", 1, [](fake_reader&, pca_async_bank&) {}, 6, true},
      {"begin refused", 2, [](fake_reader& r, pca_async_bank&) { r.refuse_begin = true; }, 1, false},
      {"read failed", 3, [](fake_reader& r, pca_async_bank&) { r.fail_read = true; }, 1, true},
      {"MODE2 changed during the cycle", 24,
       [](fake_reader& r, pca_async_bank&) {
         r.regs[{0x65, 0x01}] = 0x45;
       },
       0, false},
      {"owner withdrew a cycle without restarting", 25, [](fake_reader&, pca_async_bank& bank) { bank.valid = false; },
       0, false},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    reader = fake_reader{};
    ASSERT_TRUE(pca_async_init(&b, &reader, kOps, kAll, now));
    for (int i = 0; i < c.good_polls; ++i) {
      poll();
    }
    ASSERT_FALSE(b.failed);
    c.spoil(reader, b);
    const size_t begun = reader.begun.size();
    const uint32_t published = b.snapshot.sequence;
    poll(c.dt);
    EXPECT_TRUE(b.failed);
    EXPECT_FALSE(b.valid);
    EXPECT_FALSE(b.pending);
    EXPECT_EQ(reader.cancels, c.pending ? 1 : 0);
    EXPECT_LE(reader.begun.size(), begun + 1u);
    EXPECT_EQ(b.snapshot.sequence, published);  // nothing of a failed cycle is published
    // Latched.
    reader.refuse_begin = reader.fail_read = false;
    poll();
    poll();
    EXPECT_TRUE(b.failed);
    EXPECT_LE(reader.begun.size(), begun + 1u);
    pca_async_snapshot s;
    EXPECT_FALSE(pca_async_get(&b, now, &s));
  }
}

TEST_F(Pca9956bAsyncBank, TimeLimits) {
  // The gap rule counts from initialisation; 5 ms passes.
  poll(5);
  EXPECT_FALSE(b.failed);

  // A read that never completes fails once older than 5 ms, cancelled once.
  ASSERT_TRUE(pca_async_init(&b, &reader, kOps, kAll, now));
  reader.never_ready = true;
  poll();
  for (int i = 0; i < 5; ++i) {
    poll(1);
    ASSERT_FALSE(b.failed) << i;
  }
  poll(1);
  EXPECT_TRUE(b.failed);
  EXPECT_EQ(reader.cancels, 1);

  // A cycle older than 20 ms fails at its next poll, even with each read in
  // time.
  reader = fake_reader{};
  ASSERT_TRUE(pca_async_init(&b, &reader, kOps, kAll, now));
  poll();
  for (int i = 0; i < 5; ++i) {
    poll(4);  // a read begun and taken 4 ms apart
    poll();
  }
  EXPECT_FALSE(b.failed);
  poll(1);  // 21 ms since the first read
  EXPECT_TRUE(b.failed);
}

TEST_F(Pca9956bAsyncBank, OwnerRestartAfterAPause) {
  ASSERT_GT(cycle(), 0);
  // Paused: withdraw, leave unpolled for a while, restart with fresh clocks.
  b.valid = false;
  now += 100;
  b.reads = 0;
  b.first_read = b.last_poll = now;
  reader.begun.clear();
  ASSERT_EQ(cycle(), 25);
  EXPECT_EQ(reader.begun.front(), std::make_pair(uint8_t{0x15}, uint8_t{0x01}));
  EXPECT_EQ(b.snapshot.sequence, 2u);
}

TEST(Pca9956bAsyncBankInit, Arguments) {
  fake_reader reader;
  const uint32_t bit24[3] = {0x1000000, 0, 0};
  const uint32_t bit13[3] = {0, 0, 0x2000};
  const uint32_t zero[3] = {};
  pca_async_ops no_cancel = kOps;
  no_cancel.cancel = nullptr;
  pca_async_ops no_begin = kOps;
  no_begin.begin = nullptr;
  struct {
    const char* name;
    pca_async_ops ops;
    const uint32_t* eligible;
    bool ok;
  } const cases[] = {
      {"all populated", kOps, kAll, true},  {"none eligible", kOps, zero, true},
      {"bit 24", kOps, bit24, false},       {"third chip bit 13", kOps, bit13, false},
      {"null masks", kOps, nullptr, false}, {"no cancel", no_cancel, kAll, false},
      {"no begin", no_begin, kAll, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pca_async_bank b;
    memset(&b, 0xA5, sizeof b);
    EXPECT_EQ(pca_async_init(&b, &reader, c.ops, c.eligible, 9), c.ok);
    EXPECT_EQ(b.bound, c.ok);
    EXPECT_EQ(b.failed, !c.ok);
    EXPECT_FALSE(b.valid);
    EXPECT_EQ(b.reads, 0u);
    EXPECT_EQ(b.sequence, 0u);
    EXPECT_EQ(b.last_poll, c.ok ? 9u : 0u);
    // Unbound or failed: polls do nothing.
    if (!c.ok) {
      const size_t begun = reader.begun.size();
      pca_async_poll(&b, 9);
      EXPECT_EQ(reader.begun.size(), begun);
    }
  }
  EXPECT_FALSE(pca_async_init(nullptr, &reader, kOps, kAll, 0));
}

}  // namespace
