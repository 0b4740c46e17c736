// Dark initialisation against the three simulated PCA9956B. Each test runs in
// a process of its own: the programme runs once per boot.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "lamp_target/include/lamp_dark_init.h"
#include "lamp_target/include/lamp_i2c.h"
#include "tests/lamp_target/lamp_board.h"
#include "tools/sim/isolated.h"

namespace {

using lamp_board::kCr2;
using lamp_board::kTxdr;

class LampDarkInit : public lamp_board::fixture {
 protected:
  void start() {
    board_out_of_reset();
    ASSERT_TRUE(lamp_i2c_pins_init());
    ASSERT_TRUE(lamp_i2c_clock_init());
    record_transfers();
    ASSERT_TRUE(lamp_dark_init_begin(now()));
  }
  // The main loop: a poll every `step_us` until the programme ends.
  void run(uint32_t step_us = 50) {
    for (int i = 0; i < 40000 && !lamp_dark_init_done() && !lamp_dark_init_failed(); ++i) {
      mcu.busy(mcu.us(step_us));
      lamp_dark_init_poll(now());
    }
  }
};

TEST_F(LampDarkInit, EveryRegisterOfEveryChipWrittenZeroAndReadBack) {
  sim::isolated([&] {
    start();
    const uint32_t begun = now();
    run();
    ASSERT_TRUE(lamp_dark_init_done());
    EXPECT_LE(now() - begun, 500u);

    const std::vector<lamp_board::bus_step> expected =
        lamp_board::register_programme([](size_t, uint32_t) { return 0u; });
    ASSERT_EQ(steps.size(), expected.size());
    EXPECT_TRUE(steps == expected);

    // The chips' next register waits for the oscillator: two ticks at least
    // after MODE1 was verified.
    for (size_t chip = 0; chip < 3; ++chip) {
      const size_t read = lamp_board::mode1_read(chip);
      EXPECT_GE(step_ms[read + 1] - step_ms[read], 2u) << chip;
    }
    for (sim::pca9956b_target& c : bank.chips) {
      EXPECT_FALSE(c.chip.sleeping());
      for (uint8_t reg = 0; reg <= 0x39; ++reg) {
        EXPECT_EQ(c.chip.value(reg), reg == 0x01 ? 0x05 : 0x00) << int(reg);
      }
    }
    EXPECT_TRUE(lamp_i2c_owner_idle());
    EXPECT_TRUE(lamp_i2c_clock_available());
    EXPECT_FALSE(lamp_dark_init_begin(now()));  // once per boot
  });
}

// A fault at every one of the programme's 348 transactions: refused
// acknowledges, a wrong value read back, a lost arbitration. The programme
// fails for good and every output stays dark. The programme runs once; at
// the start of each transaction a child process takes over with the fault.
TEST_F(LampDarkInit, AFaultAtAnyTransactionLatchesTheFailure) {
  sim::isolated([&] {
    int transactions = 0;
    int children_failed = 0;
    bool child = false;
    bool read_back_spoilt = false;
    mcu.add_hook([&](sim::access& a) {
      const uint32_t address = a.value & 0xFEu;
      const bool begins = !child && a.kind == sim::op::write && a.address == kCr2 &&
                          (a.value == (0x02022000u | address) || a.value == (0x00012000u | address));
      if (!begins) {
        return;
      }
      const int n = ++transactions;
      fflush(stdout);
      const pid_t pid = fork();
      if (pid != 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        children_failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
        return;
      }
      child = true;
      sim::pca9956b_target& t = bank.at(static_cast<uint8_t>(address >> 1));
      const bool read = (a.value & (1u << 25)) == 0u;
      switch (n % 3) {
        case 0: t.nack_at = t.acks + 1; break;  // the address
        case 1: t.nack_at = t.acks + 2; break;  // the register byte
        default:
          if (read) {
            t.corrupt_at = t.bytes_read + 1;
            read_back_spoilt = true;
          } else {
            mcu.i2c1.inject(sim::stm32_i2c::kArlo);
          }
      }
    });
    start();
    run(250);
    if (child) {
      EXPECT_TRUE(lamp_dark_init_failed()) << "fault at transaction " << transactions;
      // A failed transfer cuts the bus; a wrong value arrives on a good one.
      EXPECT_EQ(mcu.i2c1.cr1(), read_back_spoilt ? 1u : 0u) << transactions;
      EXPECT_TRUE(lamp_i2c_owner_idle());
      for (int i = 0; i < 10; ++i) {
        tick();
        lamp_dark_init_poll(now());
      }
      EXPECT_TRUE(lamp_dark_init_failed());
      EXPECT_FALSE(lamp_dark_init_begin(now()));
      for (sim::pca9956b_target& c : bank.chips) {
        EXPECT_FALSE(c.chip.any_lit(true));
      }
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    EXPECT_TRUE(lamp_dark_init_done());
    EXPECT_EQ(transactions, 348);
    EXPECT_EQ(children_failed, 0);
  });
}

TEST_F(LampDarkInit, APollSixMillisecondsLateCutsTheTransferOnTheWire) {
  sim::isolated([&] {
    start();
    lamp_dark_init_poll(now() + 1);
    lamp_dark_init_poll(now() + 7);
    EXPECT_TRUE(lamp_dark_init_failed());
    EXPECT_FALSE(lamp_i2c_clock_available());  // the write on the wire was cut
  });
}

}  // namespace
