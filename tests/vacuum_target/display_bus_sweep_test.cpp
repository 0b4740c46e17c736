// The dust collector image's traffic on the bit-banged bus, with one fault
// injected at one transaction per run, for every transaction of the first
// whole display frame and the first pressure read and every kind of fault.
// Each run must end with the fan off, the failure recorded by its owner (the
// display given up for good, the pressure read rejected and zeroed), and
// nothing more written to a display that failed.
#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/vacuum_target/vacuum_image_fixture.h"
#include "tools/sim/isolated.h"
#include "vacuum_target/include/vacuum_image.h"
#include "vacuum_target/src/pressure_age.h"
#include "vacuum_target/src/pressure_decode.h"
#include "vacuum_target/src/soft_i2c.h"
#include "vacuum_target/src/vacuum_board.h"

namespace {

using vacuum_fixture::image;

// The first frame's 40 writes, one per 5 ms display slot from 100 ms, and
// the first pressure read, which follows write 30 in the pass at 250 ms.
constexpr uint32_t kTransactions = 41;
constexpr uint32_t kPressureRead = 31;

struct fault_kind {
  const char* tag;  // the test's name
  const char* name;
  si_status status;  // what the failed transaction records
  bool lasting;      // the fault stays: every later transaction fails too
  void (*arm)(sim::open_drain_i2c& bus);
  void (*disarm)(sim::open_drain_i2c& bus);
};

void nothing(sim::open_drain_i2c&) {}

const fault_kind kKinds[] = {
    {"Nack", "address not acknowledged", SI_NACK, false, [](sim::open_drain_i2c& bus) { bus.fault_at.nack_byte = 0; },
     [](sim::open_drain_i2c& bus) { bus.fault_at.nack_byte = -1; }},
    {"StuckSda", "SDA stuck low", SI_BUSY, true,
     [](sim::open_drain_i2c& bus) {
       bus.fault_at.sda_stuck_low = true;
       bus.update();
     },
     nothing},
    // One clock held low 200 us, twice the master's limit.
    {"Stretch", "SCL stretched past its limit", SI_STRETCH_TIMEOUT, false,
     [](sim::open_drain_i2c& bus) { bus.stretch(200, 1); }, nothing},
};

// Arms the fault as the image counts transaction `index` (a display write or
// a pressure read), before it reaches the bus; a passing fault is taken away
// once the master has ended that transaction with a STOP.
struct injector {
  injector(image& im, const fault_kind& kind, uint32_t index) {
    im.board.chip.add_hook([this, &im, &kind, index](sim::access&) {
      sim::open_drain_i2c& bus = im.board.bus;
      const uint32_t attempts = g_pressure_attempts;
      if (!armed && g_display_packets + attempts == index + 1u) {
        armed = true;
        pressure = attempts != attempts_seen;
        stops = bus.stops();
        kind.arm(bus);
      } else if (armed && !disarmed && bus.stops() != stops) {
        disarmed = true;
        kind.disarm(bus);
      }
      attempts_seen = attempts;
    });
  }
  bool armed = false;
  bool disarmed = false;
  bool pressure = false;  // the faulted transaction is the pressure read
  uint32_t attempts_seen = 0;
  uint32_t stops = 0;
};

void expect_fan_off(const image& im) {
  EXPECT_FALSE(im.fan_powered);
  EXPECT_FALSE(im.board.chip.gpioa.level(vacuum_pins::FAN_POWER_EN_PIN));
  EXPECT_FALSE(g_vacuum_diagnostics.fan_power_enabled);
}

// A rejected read: nothing of the frame survives, the tracker says so.
void expect_pressure_rejected(si_status status) {
  EXPECT_EQ(g_pressure_status, status);
  EXPECT_EQ(g_pressure_bus_ok, 0u);
  EXPECT_EQ(g_pressure_decode_status, XP_NO_DATA);
  EXPECT_EQ(g_pressure_age_status, PV_REJECTED);
  EXPECT_EQ(g_pressure_read_recent, 0u);
  EXPECT_FALSE(g_pressure_decoded.valid);
  EXPECT_EQ(g_pressure_decoded.pressure_mpa, 0);
  for (uint8_t b : g_pressure_raw) {
    EXPECT_EQ(b, 0u);
  }
  EXPECT_EQ(g_pressure_epoch % 2u, 0u);
}

void run_one(const fault_kind& kind, uint32_t index) {
  image im;
  im.board.sensor.set_count(0x080000);  // 250 Pa: a good read is not all zero
  injector fault(im, kind, index);
  uint32_t ms = 0;
  auto settled = [&] {
    return fault.pressure ? g_pressure_attempts == 1u && g_pressure_epoch % 2u == 0u : g_display_fault != 0u;
  };
  while (ms < 400u && !(fault.armed && settled())) {
    im.run_to_ms(++ms);
  }
  ASSERT_TRUE(fault.armed && settled()) << "the transaction never failed";
  EXPECT_EQ(fault.pressure, index == kPressureRead);
  expect_fan_off(im);

  if (fault.pressure) {
    expect_pressure_rejected(kind.status);
    // Tried again 250 ms later: a passing fault has gone, a lasting one has
    // taken the display with it at its next write.
    im.run_to_ms(510);
    EXPECT_EQ(g_pressure_attempts, 2u);
    if (kind.lasting) {
      expect_pressure_rejected(kind.status);
      EXPECT_EQ(g_display_fault, kind.status);
    } else {
      EXPECT_EQ(g_pressure_age_status, PV_FRESH);
      EXPECT_EQ(g_pressure_decoded.pressure_mpa, 250000);
      EXPECT_EQ(g_display_fault, 0u);
      EXPECT_EQ(g_display_frames, 1u);
    }
  } else {
    EXPECT_EQ(g_display_fault, kind.status);
    EXPECT_EQ(g_display_frames, 0u);
    // The slot that failed also tried to switch the panel off; after it, the
    // display is never written again.
    im.run_to_ms(ms + 5u);
    const uint32_t packets = g_display_packets;
    const std::vector<uint8_t> commands = im.board.display.commands;
    const auto ram = im.board.display.ram;
    im.run_to_ms(ms + 40u);
    EXPECT_EQ(g_display_packets, packets);
    EXPECT_EQ(im.board.display.commands, commands);
    EXPECT_EQ(im.board.display.ram, ram);
    EXPECT_EQ(g_display_fault, kind.status);
  }
  expect_fan_off(im);
}

class DisplayBusSweep : public ::testing::TestWithParam<fault_kind> {};

TEST_P(DisplayBusSweep, AFaultAtEveryTransactionLeavesTheFanOffAndTheFailureRecorded) {
  const fault_kind& kind = GetParam();
  for (uint32_t index = 0; index < kTransactions; ++index) {
    SCOPED_TRACE(std::string(kind.name) + " at transaction " + std::to_string(index));
    sim::isolated([&] { run_one(kind, index); });
  }
  printf("dust collector bus sweep, %s: transactions 0-%u (40 display writes, pressure read at %u), %s\n", kind.name,
         kTransactions - 1u, kPressureRead, HasFailure() ? "NOT ALL SAFE" : "all safe");
}

void PrintTo(const fault_kind& kind, std::ostream* os) { *os << kind.name; }
std::string tag(const ::testing::TestParamInfo<fault_kind>& kind) { return kind.param.tag; }
INSTANTIATE_TEST_SUITE_P(Kinds, DisplayBusSweep, ::testing::ValuesIn(kKinds), tag);

}  // namespace
