/*
 * Tests a per-chip fault monitor in two layers: a pure decode that turns MODE2 plus six EFLAG
 * bytes into a record, and a poll-driven monitor that gathers those bytes through a blocking read
 * callback. Each monitor cycle reads MODE2, EFLAG registers 0x41 to 0x46, then MODE2 again, one
 * register per poll. It publishes a record on the eighth poll and withdraws it on the next. Timing
 * failures, read failures and a MODE2 change all latch the monitor into a failed state that later
 * polls leave in place.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <vector>

#include "lamp_control/pca9956b_fault_monitor.h"

namespace {

// Each EFLAG byte holds four 2-bit codes, lowest bits first: 1 is short, 2 is open, 3 is invalid.
// For example, 0xE4 in byte 2 is codes 0, 1, 2, 3 for outputs 8 to 11, giving short 1<<9, open
// 1<<10 and invalid 1<<11.
struct decode_case {
  const char* name;
  uint8_t mode2;
  uint8_t eflag[6];
  uint32_t requested;
  uint32_t eligible;
  uint32_t short_mask, open_mask, invalid_mask;
  bool overtemperature, global_error, mismatch, coverage;
};

TEST(Pca9956bFaultMonitorDecode, RegisterBytesToRecord) {
  // MODE2 0x40 is the error bit and 0x80 is overtemperature. A mismatch is expected whenever the
  // error bit and the presence of any nonzero code disagree. Coverage is expected only when
  // requested is nonzero and eligible equals it.
  const decode_case cases[] = {
      {"clean", 0x05, {}, 0xFFFFFF, 0xFFFFFF, 0, 0, 0, false, false, false, true},
      {"short 0", 0x45, {0x01}, 0xFFFFFF, 0, 1, 0, 0, false, true, false, false},
      {"open 0", 0x45, {0x02}, 0xFFFFFF, 0, 0, 1, 0, false, true, false, false},
      {"invalid 0", 0x45, {0x03}, 0xFFFFFF, 0, 0, 0, 1, false, true, false, false},
      {"invalid 23", 0x45, {0, 0, 0, 0, 0, 0xC0}, 0xFFFFFF, 0, 0, 0, 1u << 23, false, true, false, false},
      {"error bit alone", 0x45, {}, 0x1FFF, 0x1FFF, 0, 0, 0, false, true, true, true},
      {"short 1 without error bit", 0x05, {0x04}, 0x1FFF, 0x1FFF, 2, 0, 0, false, false, true, true},
      {"overtemperature", 0x85, {}, 1, 0, 0, 0, 0, true, false, false, false},
      {"every code in one byte", 0x45, {0, 0, 0xE4}, 0, 0, 1u << 9, 1u << 10, 1u << 11, false, true, false, false},
      {"unrequested output flagged",
       0x45,
       {0, 0, 0, 0, 0, 0x80},
       0x1FFF,
       0x1FFF,
       0,
       1u << 23,
       0,
       false,
       true,
       false,
       true},
      {"nothing requested", 0x05, {}, 0, 0, 0, 0, 0, false, false, false, false},
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(c.name);
    pca_fault_snapshot s;
    // Filling the record with 0xA5 first shows that decode writes every checked field, and that it
    // zeroes the timestamps and sequence.
    memset(&s, 0xA5, sizeof s);
    ASSERT_TRUE(pca_fault_decode(c.mode2, c.mode2, c.eflag, c.requested, c.eligible, &s));
    EXPECT_EQ(s.short_mask, c.short_mask);
    EXPECT_EQ(s.open_mask, c.open_mask);
    EXPECT_EQ(s.invalid_code_mask, c.invalid_mask);
    EXPECT_EQ(s.requested_mask, c.requested);
    EXPECT_EQ(s.eligible_mask, c.eligible);
    EXPECT_EQ(s.mode2_before, c.mode2);
    EXPECT_EQ(s.mode2_after, c.mode2);
    EXPECT_EQ(s.overtemperature, c.overtemperature);
    EXPECT_EQ(s.global_error, c.global_error);
    EXPECT_EQ(s.summary_mismatch, c.mismatch);
    EXPECT_EQ(s.coverage_complete, c.coverage);
    EXPECT_EQ(s.first_read_ms, 0u);
    EXPECT_EQ(s.completed_ms, 0u);
    EXPECT_EQ(s.sequence, 0u);
  }
}

// The cases cover a null EFLAG pointer, MODE2 differing between its two reads, a requested mask
// wider than 24 bits, and eligible bits outside requested.
TEST(Pca9956bFaultMonitorDecode, RefusalsLeaveTheRecordAlone) {
  const uint8_t eflag[6] = {};
  struct {
    const char* name;
    uint8_t before, after;
    const uint8_t* eflag;
    uint32_t requested, eligible;
  } const cases[] = {
      {"null eflag", 5, 5, nullptr, 1, 1},
      {"MODE2 changed", 0x05, 0x45, eflag, 1, 1},
      {"25 outputs", 5, 5, eflag, 0x1FFFFFF, 0},
      {"eligible outside requested", 5, 5, eflag, 0x1FFF, 0x2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pca_fault_snapshot s;
    memset(&s, 0xA5, sizeof s);
    pca_fault_snapshot before = s;
    EXPECT_FALSE(pca_fault_decode(c.before, c.after, c.eflag, c.requested, c.eligible, &s));
    // A byte-for-byte compare shows that a refused decode writes nothing, not even padding.
    EXPECT_EQ(memcmp(&s, &before, sizeof s), 0);
  }
  EXPECT_FALSE(pca_fault_decode(5, 5, eflag, 1, 1, nullptr));
}

// A chip as the monitor sees it through its blocking read.
struct fake_chip {
  // MODE2 defaults to 0x05 with no error bit. operator[] returns 0 for any EFLAG register not set,
  // so unset outputs read as clean.
  std::map<uint8_t, uint8_t> regs{{0x01, 0x05}};
  std::vector<uint8_t> log;
  bool fail_next = false;
  uint8_t address = 0;

  static bool read(void* ctx, uint8_t address, uint8_t reg, uint8_t* value) {
    auto* c = static_cast<fake_chip*>(ctx);
    c->address = address;
    c->log.push_back(reg);
    // While fail_next is set, each read is logged and returns false without touching *value.
    if (c->fail_next) {
      return false;
    }
    *value = c->regs[reg];
    return true;
  }
};

class Pca9956bFaultMonitor : public ::testing::Test {
 public:
  fake_chip chip;

 protected:
  pca_fault_monitor m{};
  // The cycle starts near UINT32_MAX, so elapsed-time checks must use wrapping subtraction.
  uint32_t now = 0xFFFFFFF0u;  // cycles cross the wrap

  void SetUp() override { ASSERT_TRUE(pca_fault_init(&m, &chip, fake_chip::read, 0x19, 0x1FFF, 0x0FFF, now)); }
  void poll(uint32_t dt = 1) {
    now += dt;
    pca_fault_poll(&m, now);
  }
};

TEST_F(Pca9956bFaultMonitor, EightReadsPublishARecordUntilTheNextPoll) {
  chip.regs[0x41] = 0x01;
  chip.regs[0x46] = 0x80;
  // The first poll advances the clock 1 ms before the first MODE2 read.
  const uint32_t first = now + 1;
  pca_fault_snapshot s{};
  for (int i = 0; i < 7; ++i) {
    poll();
    EXPECT_FALSE(pca_fault_get(&m, now, &s));
  }
  poll();
  ASSERT_TRUE(pca_fault_get(&m, now, &s));
  EXPECT_EQ(chip.log, (std::vector<uint8_t>{0x01, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x01}));
  EXPECT_EQ(chip.address, 0x19);
  EXPECT_EQ(s.sequence, 1u);
  EXPECT_EQ(s.first_read_ms, first);
  EXPECT_EQ(s.completed_ms, now);
  EXPECT_EQ(s.short_mask, 1u);
  EXPECT_EQ(s.open_mask, 1u << 23);
  EXPECT_EQ(s.requested_mask, 0x1FFFu);
  EXPECT_EQ(s.eligible_mask, 0x0FFFu);
  // Open on output 23 with MODE2 0x05 is a flag without the error bit, so a mismatch is expected.
  // Eligible 0x0FFF differs from requested 0x1FFF, so coverage is incomplete.
  EXPECT_TRUE(s.summary_mismatch);
  EXPECT_FALSE(s.coverage_complete);
  // Fresh for 5 ms after the last poll, then stale.
  EXPECT_TRUE(pca_fault_get(&m, now + 5, &s));
  EXPECT_FALSE(pca_fault_get(&m, now + 6, &s));
  poll();  // the next cycle's MODE2 read withdraws it
  EXPECT_FALSE(pca_fault_get(&m, now, &s));
  for (int i = 0; i < 7; ++i) {
    poll();
  }
  ASSERT_TRUE(pca_fault_get(&m, now, &s));
  EXPECT_EQ(s.sequence, 2u);
}

TEST_F(Pca9956bFaultMonitor, FailuresLatch) {
  struct {
    const char* name;
    int polls_before;  // good polls first, `gap` ms apart
    uint32_t gap;
    void (*spoil)(Pca9956bFaultMonitor&);
    uint32_t dt;  // then the failing poll
  } const cases[] = {
      {"gap of 6 ms", 3, 1, [](Pca9956bFaultMonitor&) {}, 6},
      {"failed read", 2, 1, [](Pca9956bFaultMonitor& t) { t.chip.fail_next = true; }, 1},
      {"MODE2 changed", 7, 1, [](Pca9956bFaultMonitor& t) { t.chip.regs[0x01] = 0x45; }, 1},
      {"cycle of 21 ms", 7, 3, [](Pca9956bFaultMonitor&) {}, 3},  // first read + 6 x 3 + 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_chip fresh;
    chip = fresh;
    now = 100;
    ASSERT_TRUE(pca_fault_init(&m, &chip, fake_chip::read, 0x19, 0x1FFF, 0x1FFF, now));
    for (int i = 0; i < c.polls_before; ++i) {
      poll(c.gap);
    }
    c.spoil(*this);
    const size_t reads = chip.log.size();
    poll(c.dt);
    EXPECT_TRUE(m.failed);
    EXPECT_FALSE(m.valid);
    // Latched: a later poll reads nothing.
    poll();
    // The failing poll may issue one read itself, but the latched poll after it issues none.
    EXPECT_LE(chip.log.size(), reads + 1u);
    pca_fault_snapshot s;
    EXPECT_FALSE(pca_fault_get(&m, now, &s));
  }
}

TEST_F(Pca9956bFaultMonitor, GapIsMeasuredFromInitialisation) {
  poll(5);
  EXPECT_FALSE(m.failed);
  ASSERT_TRUE(pca_fault_init(&m, &chip, fake_chip::read, 0x19, 1, 1, now));
  const size_t reads = chip.log.size();
  // A 6 ms wait after init exceeds the 5 ms gap, so the monitor fails before issuing any read.
  poll(6);
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(chip.log.size(), reads);  // failed without reading
}

TEST(Pca9956bFaultMonitorInit, Arguments) {
  fake_chip chip;
  struct {
    pca_fault_read_fn read;
    uint8_t addr;
    uint32_t requested, eligible;
    bool ok;
  } const cases[] = {
      {fake_chip::read, 0x08, 1, 1, true},
      {fake_chip::read, 0x77, 0xFFFFFF, 0, true},
      {fake_chip::read, 0x07, 1, 1, false},
      {fake_chip::read, 0x78, 1, 1, false},
      {nullptr, 0x15, 1, 1, false},
      {fake_chip::read, 0x15, 0x1000000, 0, false},
      {fake_chip::read, 0x15, 0x1FFF, 0x2000, false},
  };
  for (const auto& c : cases) {
    pca_fault_monitor m;
    // The 0xA5 fill shows that init sets bound, failed, step, mask and last_poll on both accepted
    // and refused paths. A refusal leaves the mask and last_poll at 0.
    memset(&m, 0xA5, sizeof m);
    EXPECT_EQ(pca_fault_init(&m, &chip, c.read, c.addr, c.requested, c.eligible, 7), c.ok);
    EXPECT_EQ(m.bound, c.ok);
    EXPECT_EQ(m.failed, !c.ok);
    EXPECT_EQ(m.step, 0u);
    EXPECT_EQ(m.requested_mask, c.ok ? c.requested : 0u);
    EXPECT_EQ(m.last_poll, c.ok ? 7u : 0u);
  }
  EXPECT_FALSE(pca_fault_init(nullptr, &chip, fake_chip::read, 0x15, 1, 1, 0));
}

}  // namespace
