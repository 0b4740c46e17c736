#include "lamp_control/pca9956b_bank_monitor.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/models/chip_log_lines.h"
#include "tools/models/pca9956b_model.h"

namespace {

constexpr uint8_t kAddresses[3] = {0x15, 0x19, 0x65};
constexpr uint32_t kAll[3] = {0xFFFFFF, 0xFFFFFF, 0x1FFF};

// The board behind both callbacks: three chips, a clock the test moves, and
// a read that can take time or change a register once it has been read.
struct board {
  model::pca9956b_bus bus;
  uint32_t t = 0;
  uint32_t read_ms = 0;  // each of the first `slow_reads` reads takes this long
  uint32_t slow_reads = 0;
  uint32_t reads = 0;
  uint32_t change_at = 0;  // after this read, `change` applies
  void (*change)(board&) = nullptr;

  static board& of(void* ctx) { return *static_cast<board*>(ctx); }
  static uint32_t now(void* ctx) { return of(ctx).t; }
  static bool read(void* ctx, uint8_t address, uint8_t reg, uint8_t* value) {
    board& b = of(ctx);
    const bool ok = model::pca9956b_bus::read_register(&b.bus, address, reg, value);
    b.t += b.reads < b.slow_reads ? b.read_ms : 0u;
    if (++b.reads == b.change_at && b.change != nullptr) {
      b.change(b);
    }
    return ok;
  }
};

class Pca9956bBankMonitor : public ::testing::Test {
 public:
  board brd;
  pca_bank bank{};

  void SetUp() override {
    brd = board{};
    brd.bus.reset(kAddresses, 3);
    brd.t = 0xFFFFFFF8u;  // every cycle below crosses the clock's wrap
    ASSERT_TRUE(pca_bank_init(&bank, &brd, board::read, board::now, kAll));
  }

  // `n` polls, the clock moving `step_ms` before each.
  void poll(size_t n, uint32_t step_ms = 0) {
    for (size_t i = 0; i < n; ++i) {
      brd.t += step_ms;
      pca_bank_poll(&bank);
    }
  }

  bool all_failed() const {
    return bank.failed && !bank.valid && bank.mon[0].failed && bank.mon[1].failed && bank.mon[2].failed;
  }
};

TEST_F(Pca9956bBankMonitor, ReadsTheChipsInterleavedAndPublishesAfterTheTwentyFourthPoll) {
  brd.bus.chips[1].regs[0x01] = 0x45;  // error bit
  brd.bus.chips[1].regs[0x41] = 0x01;  // output 0 shorted
  brd.bus.chips[2].regs[0x46] = 0x80;  // output 23 open, beyond the populated 13: MODE2 shows the error
  pca_bank_snapshot s{};
  const uint32_t start = brd.t;
  poll(23, 0);
  EXPECT_FALSE(pca_bank_get(&bank, &s));
  poll(1, 0);
  ASSERT_TRUE(pca_bank_get(&bank, &s));
  std::vector<std::string> expected;
  for (uint8_t reg : {0x01, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x01}) {
    for (uint8_t a : kAddresses) {
      const uint8_t value = brd.bus.chips[a == 0x15 ? 0 : a == 0x19 ? 1 : 2].value(reg);
      char line[32];
      snprintf(line, sizeof line, "r %02x %02x=%02x", a, reg, value);
      expected.emplace_back(line);
    }
  }
  EXPECT_EQ(model::lines(brd.bus.log), expected);
  EXPECT_EQ(s.first_read_ms, start);
  EXPECT_EQ(s.completed_ms, start);
  EXPECT_EQ(s.chip[1].short_mask, 1u);
  EXPECT_TRUE(s.chip[1].global_error);
  EXPECT_FALSE(s.chip[1].summary_mismatch);
  EXPECT_EQ(s.chip[2].open_mask, 1u << 23);
  EXPECT_EQ(s.chip[2].requested_mask, 0x1FFFu);
  EXPECT_TRUE(s.chip[0].coverage_complete);
  for (const auto& chip : s.chip) {
    EXPECT_EQ(chip.sequence, 1u);
  }
  poll(1, 0);  // begins the next cycle
  EXPECT_FALSE(pca_bank_get(&bank, &s));
  poll(23, 0);
  ASSERT_TRUE(pca_bank_get(&bank, &s));
  EXPECT_EQ(s.chip[0].sequence, 2u);
}

TEST_F(Pca9956bBankMonitor, InitRefusalsLeaveEverythingFailed) {
  const uint32_t outside[3] = {0, 0, 0x2000};
  EXPECT_FALSE(pca_bank_init(&bank, &brd, board::read, board::now, outside));
  EXPECT_TRUE(all_failed());
  EXPECT_FALSE(bank.bound);
  EXPECT_FALSE(pca_bank_init(&bank, &brd, nullptr, board::now, kAll));
  EXPECT_TRUE(bank.failed);
  EXPECT_FALSE(pca_bank_init(&bank, &brd, board::read, nullptr, kAll));
  EXPECT_FALSE(pca_bank_init(&bank, &brd, board::read, board::now, nullptr));
  EXPECT_FALSE(pca_bank_init(nullptr, &brd, board::read, board::now, kAll));
  pca_bank_poll(&bank);
  EXPECT_EQ(brd.bus.log.count, 0u);
}

// The poll on which each clock fails the bank (0: never within a cycle).
TEST_F(Pca9956bBankMonitor, TimeLimits) {
  const struct {
    const char* name;
    uint32_t step_ms;  // before each poll
    uint32_t read_ms;  // inside the first read
    size_t fails_on;
  } cases[] = {
      {"no time passes", 0, 0, 0},
      // The third monitor's first poll comes 6 ms after initialisation.
      {"2 ms per poll", 2, 0, 3},
      {"1 ms per poll: the cycle outgrows 20 ms", 1, 0, 22},
      {"a read of 5 ms", 0, 5, 0},
      {"a read of 6 ms", 0, 6, 1},
      {"6 ms between polls", 6, 0, 1},
  };
  for (const auto& c : cases) {
    SetUp();
    brd.read_ms = c.read_ms;
    brd.slow_reads = 1;
    size_t failed_on = 0;
    for (size_t p = 1; p <= 24 && failed_on == 0; ++p) {
      poll(1, c.step_ms);
      failed_on = bank.failed ? p : 0;
    }
    EXPECT_EQ(failed_on, c.fails_on) << c.name;
    if (c.fails_on != 0) {
      EXPECT_TRUE(all_failed()) << c.name;
      pca_bank_snapshot s{};
      EXPECT_FALSE(pca_bank_get(&bank, &s)) << c.name;
    } else {
      EXPECT_TRUE(bank.valid) << c.name;
    }
  }
}

TEST_F(Pca9956bBankMonitor, FailedReadOrChangedMode2FailsTheBankAndPublishesNothing) {
  brd.bus.nack_at = 10;
  poll(24);
  EXPECT_TRUE(all_failed());
  EXPECT_EQ(brd.bus.log.count, 10u);  // nothing after the failed read

  SetUp();
  brd.change_at = 1;  // chip 0 raises its error bit after its first MODE2 read
  brd.change = [](board& b) { b.bus.chips[0].regs[0x01] = 0x45; };
  poll(21);
  EXPECT_FALSE(bank.failed);
  poll(1);  // chip 0's second MODE2 read
  EXPECT_TRUE(all_failed());
}

TEST_F(Pca9956bBankMonitor, ResultIsFreshOnlyWithinTheGapAndAgeLimits) {
  poll(24, 0);
  pca_bank_snapshot s{};
  pca_bank_snapshot untouched{};
  untouched.completed_ms = 0xDEAD;
  s = untouched;
  brd.t += 6;
  EXPECT_FALSE(pca_bank_get(&bank, &s));
  EXPECT_EQ(s.completed_ms, 0xDEADu);
  brd.t -= 1;
  EXPECT_TRUE(pca_bank_get(&bank, &s));
  EXPECT_FALSE(pca_bank_get(&bank, nullptr));
  EXPECT_FALSE(pca_bank_get(nullptr, &s));
}

}  // namespace
