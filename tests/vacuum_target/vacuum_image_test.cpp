// The whole dust collector image booted on the simulated board (OLED and
// pressure sensor on the bit-banged bus, tachometer on PA1) and run for
// seconds of virtual time. Each test runs in a process of its own, so every
// boot starts from a reset image.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "stm32_shared/include/fw_runtime.h"
#include "stm32_shared/include/stm32g030.h"
#include "tests/vacuum_target/vacuum_image_fixture.h"
#include "tools/sim/isolated.h"
#include "tools/sim/runner.h"
#include "tools/sim/vacuum_board.h"
#include "vacuum_control/fan_manager.h"
#include "vacuum_target/include/vacuum_image.h"
#include "vacuum_target/src/pressure_age.h"
#include "vacuum_target/src/soft_i2c.h"
#include "vacuum_target/src/vacuum_board.h"
#include "vacuum_target/src/vacuum_display.h"

namespace {

using namespace vacuum_pins;
using namespace stm32g030;
using vacuum_fixture::image;

void in_process(const std::function<void()>& body) { sim::isolated(body); }

TEST(VacuumImage, BootsWithTheFanOffAndTicksEveryMillisecond) {
  in_process([] {
    image im;
    im.run_to_ms(1);
    const auto& a = im.board.chip.gpioa;
    EXPECT_TRUE(a.drives(FAN_POWER_EN_PIN));
    EXPECT_FALSE(a.output_level(FAN_POWER_EN_PIN));
    EXPECT_EQ(mmio::read(cortex_m::SysTick->LOAD), 15999u);
    EXPECT_EQ(mmio::read(cortex_m::SysTick->CTRL) & 7u, 7u);
    EXPECT_EQ(im.board.chip.core.priority(15), 0xC0u);
    EXPECT_EQ(SystemCoreClock, 16000000u);
    im.run_to_ms(1001);
    EXPECT_NEAR(g_millis, 1000.0, 1.0);
    EXPECT_FALSE(im.fan_powered);
    EXPECT_EQ(g_display_fault, 0u);
    // Panel every 10 ms; the fan policy's sample every 100 ms.
    EXPECT_NEAR(g_vacuum_panel_debug.samples, 100.0, 2.0);
    EXPECT_EQ(g_vacuum_panel_debug.epoch % 2u, 0u);
    EXPECT_EQ(g_vacuum_panel_debug.output_locked, 1u);
    EXPECT_EQ(g_vacuum_panel_debug.key, 1u);  // PK_NONE
    EXPECT_NEAR(g_vacuum_diagnostics.sampled_at_ms, 1000.0, 10.0);
    EXPECT_EQ(g_vacuum_diagnostics.fan_status, VACUUM_FAN_NOT_READY);
  });
}

// The status view reaches the OLED: a frame of 40 writes starts 100 ms after
// the loop begins and another every 500 ms, each leaving the controller
// configured and lit with the frame in its RAM.
TEST(VacuumImage, DisplayShowsTheStatusView) {
  in_process([] {
    image im;
    im.run_to_ms(95);
    EXPECT_TRUE(im.board.display.commands.empty());
    im.run_to_ms(400);
    const sim::ssd1306& d = im.board.display;
    EXPECT_EQ(g_display_frames, 1u);
    EXPECT_EQ(g_display_packets, 40u);
    EXPECT_TRUE(d.on);
    EXPECT_EQ(d.multiplex, 0x1F);
    EXPECT_TRUE(d.segment_remap);
    EXPECT_TRUE(d.com_reversed);
    EXPECT_EQ(d.com_pins, 0x02);
    EXPECT_TRUE(d.charge_pump);
    EXPECT_EQ(d.addressing_mode, 0x02);
    EXPECT_EQ(d.unknown_commands, 0u);
    EXPECT_EQ(im.shown(), image::frame_of(1, false));  // FAN OFF, LEVEL 1, SUCTION --%, VALUE UNAVAILABLE
    im.run_to_ms(1400);
    EXPECT_EQ(g_display_frames, 3u);
    EXPECT_EQ(d.dark_periods, 2u);
    EXPECT_EQ(g_display_fault, 0u);
  });
}

// A run request through the power key reaches the fan manager, which has no
// valid measurement or profile in this release: it fails closed for one
// policy period, the panel drops the request, and the fan is never powered.
// Frames that start during the latch show FAULT. The measurements the fan
// manager gets are real: bus voltage, current and tachometer edges.
TEST(VacuumImage, RunRequestFailsClosedAndTheDisplayShowsTheFault) {
  in_process([] {
    image im;
    im.board.tach.set_hz(370);
    im.run_to_ms(500);
    EXPECT_NEAR(g_vacuum_diagnostics.estimated_vbus_mv, 12000.0, 40.0);
    EXPECT_NEAR(g_vacuum_diagnostics.estimated_current_ma, 100.0, 5.0);
    EXPECT_NEAR(g_vacuum_diagnostics.tach_edges_100ms, 37.0, 1.0);

    const auto fan_off = image::frame_of(1, false);
    const auto fault = image::frame_of(1, true);
    unsigned frames_with_fault = 0, latches = 0, requests = 0;
    uint32_t frames = g_display_frames;
    bool was_latched = false, was_requested = false;
    // Press the power key for 60 ms every 170 ms for two and a half seconds.
    for (uint32_t t = 500; t < 3000; t += 10) {
      im.board.press_power((t - 500) % 170 < 60);
      im.run_to_ms(t + 10);
      const bool latched = g_vacuum_diagnostics.fan_fault_latched;
      latches += latched && !was_latched;
      was_latched = latched;
      const bool requested = g_vacuum_panel_debug.run_requested != 0u;
      requests += requested && !was_requested;
      was_requested = requested;
      if (g_display_frames != frames) {
        frames = g_display_frames;
        const auto shown = im.shown();
        EXPECT_TRUE(shown == fan_off || shown == fault) << "frame " << frames;
        frames_with_fault += shown == fault;
      }
    }
    EXPECT_GE(requests, 10u);
    EXPECT_LE(requests - latches, 1u);  // the last request may not have met a policy step yet
    EXPECT_GE(frames_with_fault, 1u);
    EXPECT_FALSE(im.fan_powered);
    EXPECT_EQ(im.board.chip.tim1.reg(0x34), 0u);
    EXPECT_FALSE(g_vacuum_diagnostics.fan_power_enabled);
  });
}

// Every 250 ms the sensor's frame is read, decoded and published as fresh,
// with the pressure epoch odd for the whole read; a sensor that stops
// answering leaves a rejected, zeroed reading.
TEST(VacuumImage, PressureReadEvery250msAndAged) {
  in_process([] {
    image im;
    im.board.sensor.set_count(0x080000);  // 250000 mPa on the +-500 Pa profile
    im.board.sensor.registers[7] = 0xAB;
    unsigned reads_seen = 0;
    bool odd_during_reads = true;
    im.board.chip.add_hook([&](sim::access&) {
      if (im.board.sensor.frame_reads != reads_seen) {
        reads_seen = im.board.sensor.frame_reads;
        odd_during_reads = odd_during_reads && (g_pressure_epoch % 2u) == 1u;
      }
    });
    im.run_to_ms(245);
    EXPECT_EQ(g_pressure_attempts, 0u);
    EXPECT_EQ(g_pressure_age_status, PV_EMPTY);
    im.run_to_ms(260);
    EXPECT_EQ(g_pressure_attempts, 1u);
    EXPECT_EQ(g_pressure_age_status, PV_FRESH);
    EXPECT_EQ(g_pressure_read_recent, 1u);
    EXPECT_EQ(g_pressure_decoded.pressure_mpa, 250000);
    EXPECT_TRUE(g_pressure_decoded.valid);
    EXPECT_EQ(g_pressure_raw[0], 0x08);
    EXPECT_EQ(g_pressure_raw[3], 0xAB);
    EXPECT_EQ(g_pressure_decode_status, 0u);
    EXPECT_EQ(g_pressure_status, SI_OK);
    EXPECT_EQ(g_pressure_epoch % 2u, 0u);
    const uint32_t first = g_pressure_started_ms;
    EXPECT_GE(first, 250u);
    EXPECT_LE(g_pressure_finished_ms - first, 2u);

    im.run_to_ms(1260);
    EXPECT_EQ(g_pressure_attempts, 5u);
    EXPECT_NEAR(g_pressure_started_ms - first, 1000.0, 20.0);
    EXPECT_EQ(g_pressure_age_status, PV_FRESH);

    im.board.bus.fault_at.nack_byte = 0;
    im.run_to_ms(1520);
    EXPECT_EQ(g_pressure_attempts, 6u);
    EXPECT_EQ(g_pressure_age_status, PV_REJECTED);
    EXPECT_EQ(g_pressure_read_recent, 0u);
    EXPECT_EQ(g_pressure_decoded.pressure_mpa, 0);
    EXPECT_FALSE(g_pressure_decoded.valid);
    EXPECT_EQ(g_pressure_bus_ok, 0u);
    EXPECT_EQ(g_pressure_status, SI_NACK);
    EXPECT_EQ(g_pressure_decode_status, 3u);  // XP_NO_DATA
    EXPECT_EQ(g_pressure_raw[0], 0);
    EXPECT_EQ(reads_seen, 5u);
    EXPECT_TRUE(odd_during_reads);
  });
}

// The first pressure read, cut off by its deadline in its first data byte
// while the sensor sends a 0 bit, leaves the sensor holding SDA for more
// clocks. The display write that follows in the same frame clears the bus:
// the frame completes, the display is not given up, and the next read is
// fresh.
TEST(VacuumImage, SensorHoldingSdaAfterACutOffReadCostsOnlyThatRead) {
  for (const int held : {1, 8}) {
    SCOPED_TRACE(held);
    in_process([held] {
      image im;
      im.board.sensor.set_count(0x080000);  // first byte 0x08: its bit 2 is a 0
      sim::open_drain_i2c& bus = im.board.bus;
      uint32_t read_from = 0;
      bool cut = false, armed = false, sda_low = false;
      uint32_t cut_status = 0;
      im.board.chip.add_hook([&](sim::access&) {
        if (g_pressure_attempts == 0u) {
          read_from = bus.clocks();
        } else if (!cut && bus.clocks() - read_from == 31u) {
          // Rise 31 of the read samples bit 2 of its first data byte.
          cut = true;
          im.board.chip.tim14.set_count(im.board.chip.tim14.count() + SI_DEADLINE_TICKS);
        } else if (cut && !armed && g_pressure_epoch % 2u == 0u) {
          armed = true;
          cut_status = g_pressure_status;
          sda_low = !bus.sda();
          im.board.sensor.hold_sda(held);
          bus.update();
        }
      });
      im.run_to_ms(510);
      ASSERT_TRUE(armed);
      EXPECT_EQ(cut_status, SI_DEADLINE);
      EXPECT_TRUE(sda_low);
      EXPECT_EQ(g_display_fault, 0u);
      EXPECT_EQ(g_display_frames, 1u);
      EXPECT_EQ(im.shown(), image::frame_of(1, false));
      EXPECT_EQ(g_pressure_attempts, 2u);
      EXPECT_EQ(g_pressure_status, SI_OK);
      EXPECT_EQ(g_pressure_age_status, PV_FRESH);
      EXPECT_EQ(g_pressure_decoded.pressure_mpa, 250000);
    });
  }
}

// The display's fault record names the write that failed, not the
// display-off write after it; the display stays given up, the panel sees a
// fault, and the pressure reads go on.
TEST(VacuumImage, FailedDisplayWriteIsRecordedAndFinal) {
  in_process([] {
    image im;
    im.run_to_ms(400);
    ASSERT_EQ(g_display_frames, 1u);
    im.board.display.refuse_next = true;
    im.run_to_ms(700);
    EXPECT_EQ(g_display_fault, SI_NACK);
    EXPECT_EQ(im.board.display.commands.back(), 0xAE);  // the display-off write went through
    EXPECT_FALSE(im.board.display.on);
    const uint32_t packets = g_display_packets;
    const uint32_t attempts = g_pressure_attempts;
    im.board.press_power(true);
    im.run_to_ms(1700);
    EXPECT_EQ(g_display_packets, packets);
    EXPECT_EQ(g_display_frames, 1u);
    EXPECT_EQ(g_vacuum_panel_debug.run_requested, 0u);
    EXPECT_EQ(g_pressure_attempts, attempts + 4u);
  });
}

TEST(VacuumImage, WithoutTheDisplayBusNothingIsSentAndRunRequestsAreDropped) {
  in_process([] {
    // AHB at 8 MHz: the image runs, but the bus needs its 16 MHz timing.
    image im([](sim::vacuum_board& b) { b.chip.rcc.at(0x08) = 0x8u << 8; });
    im.run_to_ms(200);
    im.board.press_power(true);
    im.run_to_ms(2000);
    EXPECT_EQ(SystemCoreClock, 8000000u);
    EXPECT_EQ(g_display_fault, VACUUM_DISPLAY_FAULT_NO_BUS);
    EXPECT_EQ(im.board.bus.starts(), 0u);
    EXPECT_EQ(g_pressure_attempts, 0u);
    EXPECT_EQ(g_pressure_age_status, PV_EMPTY);
    EXPECT_EQ(g_vacuum_panel_debug.run_requested, 0u);
    EXPECT_GT(g_vacuum_panel_debug.samples, 100u);
  });
}

// The tachometer handler clears only its own pending bit, by writing it.
TEST(VacuumImage, TachometerInterruptClearsOnlyItsLine) {
  in_process([] {
    image im;
    bool only_line_1 = true;
    unsigned clears = 0;
    im.board.chip.add_hook([&](sim::access& a) {
      if (a.kind == sim::op::write && a.address == 0x4002180Cu) {
        only_line_1 = only_line_1 && a.value == 2u;
        ++clears;
      }
    });
    im.board.tach.set_hz(1000);
    im.run_to_ms(300);
    EXPECT_TRUE(only_line_1);
    EXPECT_NEAR(clears, 300.0, 5.0);
    EXPECT_NEAR(g_tach_edges, 300.0, 5.0);
  });
}

// A failed board start-up or sample halts the image with the fan forced off.
TEST(VacuumImage, HaltsWithTheFanOff) {
  struct Case {
    const char* what;
    uint32_t stall_at_ms;  // 0: before boot
  };
  const Case cases[] = {{"ADC never ready at start-up", 0}, {"ADC stalls while running", 500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    in_process([&c] {
      image im([&c](sim::vacuum_board& b) { b.chip.adc.stall(c.stall_at_ms == 0u); });
      im.run_to_ms(c.stall_at_ms + 1);
      im.board.chip.adc.stall(true);
      im.run_to_ms(c.stall_at_ms + 300);
      const uint32_t samples = g_vacuum_panel_debug.samples;
      im.run_to_ms(c.stall_at_ms + 1000);
      EXPECT_EQ(g_vacuum_panel_debug.samples, samples);
      EXPECT_EQ(im.board.chip.gpioa.mode(FAN_PWM_PIN), GPIO_MODE_INPUT);
      EXPECT_FALSE(im.board.chip.gpioa.level(FAN_POWER_EN_PIN));
      EXPECT_FALSE(im.fan_powered);
      EXPECT_GT(g_millis, c.stall_at_ms + 900u);  // SysTick still counts
    });
  }
}

}  // namespace
