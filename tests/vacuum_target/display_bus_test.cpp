// The display bus on the simulated board: PA6/PA7 open drain over the bus
// model with the OLED controller and the pressure sensor on it, TIM14 as the
// microsecond counter. Each test runs in a process of its own, since the
// binding keeps its state in statics.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "tools/sim/isolated.h"
#include "tools/sim/vacuum_board.h"
#include "vacuum_target/src/display_bus.h"

namespace {

using vacuum_pins::I2C_SCL_PIN;
using vacuum_pins::I2C_SDA_PIN;

const uint8_t kDisplayOff[2] = {0x00, 0xAE};

void expect_lines_released(sim::vacuum_board& b) {
  EXPECT_TRUE(b.chip.gpioa.output_level(I2C_SCL_PIN));
  EXPECT_TRUE(b.chip.gpioa.output_level(I2C_SDA_PIN));
}

TEST(DisplayBus, NothingMovesBeforeInit) {
  sim::isolated([] {
    sim::vacuum_board b;
    EXPECT_FALSE(display_bus_write(nullptr, 0x3C, kDisplayOff, 2));
    EXPECT_EQ(display_bus_last_status(), SI_ARGUMENT);
    std::array<uint8_t, 5> out;
    out.fill(0xA5);
    EXPECT_FALSE(display_bus_read_register(0x58, 0x04, out.data(), out.size()));
    EXPECT_EQ(out, (std::array<uint8_t, 5>{}));
    EXPECT_EQ(b.bus.starts(), 0u);
  });
}

TEST(DisplayBus, InitNeedsTheUndividedSixteenMegahertzClock) {
  struct Case {
    const char* what;
    uint32_t core_hz;
    uint32_t cfgr;
  };
  const Case cases[] = {
      {"core clock 8 MHz", 8000000u, 0u},
      {"AHB divided by 2", 16000000u, 0x8u << 8},
      {"APB divided by 2", 16000000u, 0x4u << 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::isolated([&c] {
      sim::vacuum_board b;
      SystemCoreClock = c.core_hz;
      b.chip.rcc.at(0x08) = c.cfgr;
      EXPECT_FALSE(display_bus_init());
      EXPECT_FALSE(display_bus_write(nullptr, 0x3C, kDisplayOff, 2));
      EXPECT_EQ(b.chip.tim14.reg(0x00), 0u);
    });
  }
}

TEST(DisplayBus, InitReleasesOpenDrainLinesAndStartsTheMicrosecondCounter) {
  sim::isolated([] {
    sim::vacuum_board b;
    ASSERT_TRUE(display_bus_init());
    for (unsigned pin : {I2C_SCL_PIN, I2C_SDA_PIN}) {
      EXPECT_EQ(b.chip.gpioa.mode(pin), stm32g030::GPIO_MODE_OUTPUT);
      EXPECT_TRUE(b.chip.gpioa.open_drain(pin));
      EXPECT_EQ(b.chip.gpioa.pull(pin), stm32g030::GPIO_PULL_NONE);
    }
    expect_lines_released(b);
    EXPECT_EQ(b.chip.tim14.reg(0x28), 15u);      // PSC
    EXPECT_EQ(b.chip.tim14.reg(0x2C), 0xFFFFu);  // ARR
    EXPECT_EQ(b.chip.tim14.reg(0x00), 1u);       // CR1: counting
    const uint32_t t0 = b.chip.tim14.count();
    b.chip.busy(b.chip.us(1000));
    EXPECT_EQ(b.chip.tim14.count() - t0, 1000u);
  });
}

// One write to the display and one register read from the sensor under each
// fault of the bus model; a failure leaves both lines released.
TEST(DisplayBus, TransactionsAgainstTheBusModelWithEachFault) {
  struct Case {
    const char* what;
    std::function<void(sim::vacuum_board&)> fault;
    si_status write_status;
    si_status read_status;
  };
  const Case cases[] = {
      {"no fault", [](sim::vacuum_board&) {}, SI_OK, SI_OK},
      {"address byte refused", [](sim::vacuum_board& b) { b.bus.fault_at.nack_byte = 0; }, SI_NACK, SI_NACK},
      {"second byte refused", [](sim::vacuum_board& b) { b.bus.fault_at.nack_byte = 2; }, SI_NACK, SI_NACK},
      {"SCL stuck low", [](sim::vacuum_board& b) { b.bus.fault_at.scl_stuck_low = true; }, SI_BUSY, SI_BUSY},
      {"SDA stuck low", [](sim::vacuum_board& b) { b.bus.fault_at.sda_stuck_low = true; }, SI_BUSY, SI_BUSY},
      {"every clock stretched 20 us", [](sim::vacuum_board& b) { b.bus.stretch(20, 0); }, SI_OK, SI_OK},
      {"one clock stretched 120 us", [](sim::vacuum_board& b) { b.bus.stretch(120, 1); }, SI_STRETCH_TIMEOUT,
       SI_STRETCH_TIMEOUT},
      {"SDA held at STOP", [](sim::vacuum_board& b) { b.bus.fault_at.hold_sda_at_stop = true; }, SI_DATA_HELD,
       SI_DATA_HELD},
      {"counter frozen", [](sim::vacuum_board& b) { b.chip.tim14.freeze(true); }, SI_TIMER_STALLED, SI_TIMER_STALLED},
      {"counter wraps during the transfer", [](sim::vacuum_board& b) { b.chip.tim14.set_count(0xFFFF - 100); }, SI_OK,
       SI_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim::isolated([&c] {
      sim::vacuum_board b;
      b.sensor.registers[4] = 0x10;
      b.sensor.registers[8] = 0x5A;
      ASSERT_TRUE(display_bus_init());

      c.fault(b);
      const uint8_t on[2] = {0x00, 0xAF};
      EXPECT_EQ(display_bus_write(nullptr, 0x3C, on, 2), c.write_status == SI_OK);
      EXPECT_EQ(+display_bus_last_status(), +c.write_status);
      EXPECT_EQ(b.display.on, c.write_status == SI_OK || c.write_status == SI_DATA_HELD);
      expect_lines_released(b);

      // A fresh transaction for the read, under the same fault.
      b.chip.busy(b.chip.us(200));
      b.bus.fault_at.hold_sda_at_stop = false;
      b.bus.update();
      b.bus.clear_record();
      c.fault(b);
      std::array<uint8_t, 5> out;
      out.fill(0xA5);
      EXPECT_EQ(display_bus_read_register(0x58, 0x04, out.data(), out.size()), c.read_status == SI_OK);
      EXPECT_EQ(+display_bus_last_status(), +c.read_status);
      const std::array<uint8_t, 5> frame{0x10, 0, 0, 0, 0x5A};
      const std::array<uint8_t, 5> zero{};
      EXPECT_EQ(out, c.read_status == SI_OK ? frame : zero);
      expect_lines_released(b);
      if (c.read_status == SI_NACK) {
        EXPECT_EQ(b.bus.stops(), 1u);
      }
    });
  }
}

// A register read cut off by its deadline in the first data byte, while the
// sensor sends a 0 bit, leaves the sensor holding SDA. The next transaction
// clocks it free and goes on; a sensor that never lets go leaves the bus
// busy after nine clocks, well inside the deadline.
TEST(DisplayBus, SensorHoldingSdaAfterACutOffReadIsClockedFree) {
  for (const int held : {1, 2, 3, 4, 5, 6, 7, 8, sim::pressure_sensor::kForGood}) {
    SCOPED_TRACE(held);
    sim::isolated([held] {
      sim::vacuum_board b;
      b.sensor.registers[5] = 0x12;
      b.sensor.registers[8] = 0x5A;
      ASSERT_TRUE(display_bus_init());
      // Rise 31 samples bit 2 of the first data byte (address, register,
      // repeated START and address take 28); the counter then jumps past the
      // deadline.
      bool cut = false;
      b.chip.add_hook([&b, &cut](sim::access&) {
        if (!cut && b.bus.clocks() == 31u) {
          cut = true;
          b.chip.tim14.set_count(b.chip.tim14.count() + SI_DEADLINE_TICKS);
        }
      });
      std::array<uint8_t, 5> out{};
      EXPECT_FALSE(display_bus_read_register(0x58, 0x04, out.data(), out.size()));
      EXPECT_EQ(display_bus_last_status(), SI_DEADLINE);
      ASSERT_FALSE(b.bus.sda());
      b.sensor.hold_sda(held);
      b.bus.update();

      b.bus.clear_record();
      const uint32_t t0 = b.chip.tim14.count();
      const bool freed = held != sim::pressure_sensor::kForGood;
      EXPECT_EQ(display_bus_write(nullptr, 0x3C, kDisplayOff, 2), freed);
      expect_lines_released(b);
      if (!freed) {
        EXPECT_EQ(display_bus_last_status(), SI_BUSY);
        EXPECT_EQ(b.bus.clocks(), 9u);
        EXPECT_EQ(b.bus.starts(), 0u);
        EXPECT_LT(b.chip.tim14.count() - t0, 1000u);
        return;
      }
      // The held clocks and the STOP's, then the write of three bytes with
      // its STOP; the sensor saw the first STOP and answers again.
      EXPECT_EQ(b.bus.clocks(), static_cast<uint32_t>(held) + 1u + 3u * 9u + 1u);
      EXPECT_EQ(b.bus.stops(), 2u);
      EXPECT_EQ(b.display.commands.back(), 0xAE);
      ASSERT_TRUE(display_bus_read_register(0x58, 0x04, out.data(), out.size()));
      EXPECT_EQ(out, (std::array<uint8_t, 5>{0, 0x12, 0, 0, 0x5A}));
    });
  }
}

TEST(DisplayBus, RegisterReadSendsPointerThenRepeatedStart) {
  sim::isolated([] {
    sim::vacuum_board b;
    b.sensor.set_count(-2);
    ASSERT_TRUE(display_bus_init());
    std::array<uint8_t, 5> out{};
    ASSERT_TRUE(display_bus_read_register(0x58, 0x04, out.data(), out.size()));
    EXPECT_EQ(out, (std::array<uint8_t, 5>{0xFF, 0xFF, 0xFE, 0, 0}));
    EXPECT_EQ(b.bus.bytes(), (std::vector<uint8_t>{0xB0, 0x04, 0xB1}));
    EXPECT_EQ(b.bus.starts(), 2u);
    EXPECT_EQ(b.bus.stops(), 1u);
    EXPECT_EQ(b.sensor.frame_reads, 1u);
  });
}

// Every clock keeps the bus's minimum times in counter ticks, whatever the
// code between the waits costs: SCL rises at least 6 ticks after SDA was
// last set and falls at least 6 ticks after it rose or after a START; SDA
// changes while SCL is high only as a START or STOP, 6 ticks into the high
// time.
TEST(DisplayBus, EveryClockKeepsItsMinimumTimes) {
  sim::isolated([] {
    sim::vacuum_board b;
    b.sensor.set_count(0x0AAAAA);
    ASSERT_TRUE(display_bus_init());
    struct line_write {
      uint32_t bsrr;
      uint32_t tick;
    };
    std::vector<line_write> writes;
    const uint32_t bsrr = stm32g030::GPIOA.address + 0x18u;
    b.chip.add_hook([&b, &writes, bsrr](sim::access& a) {
      if (a.kind == sim::op::write && a.address == bsrr) {
        writes.push_back({a.value, b.chip.tim14.count()});
      }
    });
    uint8_t data[17] = {0x40};  // a data stream of alternating bits
    for (size_t i = 1; i < sizeof data; ++i) {
      data[i] = (i % 2u) != 0u ? 0x55 : 0xAA;
    }
    ASSERT_TRUE(display_bus_write(nullptr, 0x3C, data, sizeof data));
    std::array<uint8_t, 5> out{};
    ASSERT_TRUE(display_bus_read_register(0x58, 0x04, out.data(), out.size()));

    bool scl_high = true;
    uint32_t sda_set = 0;    // tick of the last SDA write
    uint32_t high_from = 0;  // tick from which SCL counts as high (its rise, or a START)
    unsigned rises = 0;
    for (const line_write& w : writes) {
      const bool scl = (w.bsrr & (stm32gpio::GPIO_BSRR_BS(I2C_SCL_PIN) | stm32gpio::GPIO_BSRR_BR(I2C_SCL_PIN))) != 0u;
      const bool release =
          (w.bsrr & (stm32gpio::GPIO_BSRR_BS(I2C_SCL_PIN) | stm32gpio::GPIO_BSRR_BS(I2C_SDA_PIN))) != 0u;
      SCOPED_TRACE(testing::Message() << "write " << std::hex << w.bsrr << std::dec << " at tick " << w.tick);
      if (scl && release && !scl_high) {
        EXPECT_GE(w.tick - sda_set, 6u);
        scl_high = true;
        high_from = w.tick;
        ++rises;
      } else if (scl && !release && scl_high) {
        EXPECT_GE(w.tick - high_from, 6u);
        scl_high = false;
      } else if (!scl) {
        if (scl_high && rises > 0u) {
          EXPECT_GE(w.tick - high_from, 6u);
          high_from = w.tick;  // a START holds SCL high as long again
        }
        sda_set = w.tick;
      }
    }
    EXPECT_EQ(rises, (18u * 9u + 1u) + (3u * 9u + 1u + 5u * 9u + 1u));  // the write's clocks, then the read's
  });
}

// The longest transfer, a 17-byte display write, stays well inside the
// 4000-tick deadline and below 100 kHz (at least 12 ticks a bit).
TEST(DisplayBus, LongestWriteFitsItsDeadline) {
  sim::isolated([] {
    sim::vacuum_board b;
    ASSERT_TRUE(display_bus_init());
    uint8_t data[17] = {0x40};
    const uint32_t t0 = b.chip.tim14.count();
    ASSERT_TRUE(display_bus_write(nullptr, 0x3C, data, 17));
    const uint32_t took = b.chip.tim14.count() - t0;
    EXPECT_GT(took, 18u * 9u * 12u);
    EXPECT_LT(took, 3500u);
  });
}

}  // namespace
