// The error-flag scan bound to the I2C engine, on the simulated board. Each
// test runs in a process of its own: the binding is the image's one
// instance.
#include <gtest/gtest.h>

#include "lamp_target/include/lamp_driver_diagnostics.h"
#include "lamp_target/include/lamp_i2c.h"
#include "tests/lamp_target/lamp_board.h"
#include "tools/sim/isolated.h"

namespace {

constexpr uint32_t kCr2 = 0x40005404u, kTxdr = 0x40005428u;
constexpr uint32_t kNone[3] = {0, 0, 0};

class LampDriverDiagnostics : public lamp_board::fixture {
 protected:
  void start() {
    board_out_of_reset();
    ASSERT_TRUE(lamp_i2c_pins_init());
    ASSERT_TRUE(lamp_i2c_clock_init());
    ASSERT_TRUE(lamp_driver_diagnostics_init(kNone, now()));
  }
  void poll() {
    tick();
    lamp_driver_diagnostics_poll(now());
  }
  // Polls until a snapshot is out; false after 30 ms of polls.
  bool next_snapshot(pca_async_snapshot* s) {
    const uint32_t t0 = now();
    while (now() - t0 < 30u) {
      poll();
      if (lamp_driver_diagnostics_get(now(), s)) {
        return true;
      }
    }
    return false;
  }
};

TEST_F(LampDriverDiagnostics, ScansTheThreeChipsContinuously) {
  sim::isolated([&] {
    start();
    bank.at(0x19).chip.set_fault(0, 1);
    bank.at(0x65).chip.overtemperature = true;
    pca_async_snapshot s{};
    for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
      ASSERT_TRUE(next_snapshot(&s)) << cycle;
      EXPECT_EQ(s.sequence, cycle);
      EXPECT_LE(s.completed_ms - s.first_read_ms, 20u);
    }
    EXPECT_EQ(s.chip[0].mode2_before, 0x05);
    EXPECT_EQ(s.chip[1].short_mask, 1u);
    EXPECT_TRUE(s.chip[1].global_error);
    EXPECT_FALSE(s.chip[1].summary_mismatch);
    EXPECT_TRUE(s.chip[2].overtemperature);
    EXPECT_EQ(s.chip[2].requested_mask, 0x1FFFu);
    EXPECT_FALSE(s.chip[0].coverage_complete);  // no channel declared eligible
    EXPECT_FALSE(lamp_driver_diagnostics_failed());
    EXPECT_FALSE(lamp_driver_diagnostics_init(kNone, now()));  // the scan has started
  });
}

TEST_F(LampDriverDiagnostics, PauseOnlyAtACleanPointAndResumeFromTheFirstRead) {
  sim::isolated([&] {
    start();
    poll();  // a read is pending
    EXPECT_FALSE(lamp_driver_diagnostics_pause(now()));
    EXPECT_FALSE(lamp_driver_diagnostics_resume(now()));
    pca_async_snapshot s{};
    ASSERT_TRUE(next_snapshot(&s));
    ASSERT_TRUE(lamp_driver_diagnostics_pause(now()));
    EXPECT_FALSE(lamp_driver_diagnostics_pause(now()));
    EXPECT_FALSE(lamp_driver_diagnostics_get(now(), &s));
    EXPECT_TRUE(lamp_i2c_owner_idle());

    // Paused: nothing reaches the bus however long it lasts.
    mcu.start_log();
    for (int i = 0; i < 200; ++i) {
      poll();
    }
    for (const sim::access& a : mcu.log()) {
      EXPECT_FALSE(a.kind == sim::op::write && a.address == kCr2);
    }
    ASSERT_TRUE(lamp_driver_diagnostics_resume(now()));
    mcu.clear_log();
    for (int i = 0; i < 40; ++i) {
      poll();
    }
    std::vector<uint32_t> first;
    for (const sim::access& a : mcu.log()) {
      if (a.kind == sim::op::write && (a.address == kCr2 || a.address == kTxdr) && first.size() < 2) {
        first.push_back(a.value);
      }
    }
    EXPECT_EQ(first, (std::vector<uint32_t>{0x00012000u | 0x15 << 1, 0x01}));  // MODE2 of 0x15
    ASSERT_TRUE(next_snapshot(&s));
    EXPECT_EQ(s.sequence, 2u);
  });
}

TEST_F(LampDriverDiagnostics, AFailedReadOrAnAbortFailsTheScanForGood) {
  sim::isolated([&] {
    start();
    bank.at(0x65).nack_at = bank.at(0x65).acks + 1;
    pca_async_snapshot s{};
    EXPECT_FALSE(next_snapshot(&s));
    EXPECT_TRUE(lamp_driver_diagnostics_failed());
    EXPECT_FALSE(lamp_i2c_clock_available());
  });
  sim::isolated([&] {
    start();
    poll();  // a read on the wire
    lamp_driver_diagnostics_abort();
    EXPECT_TRUE(lamp_driver_diagnostics_failed());
    EXPECT_EQ(mcu.i2c1.cr1(), 0u);
    pca_async_snapshot s{};
    EXPECT_FALSE(next_snapshot(&s));
  });
}

}  // namespace
