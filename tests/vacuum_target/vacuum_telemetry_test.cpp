/*
 * Checks the telemetry conversions (ADC counts to millivolts, VDDA from the internal reference,
 * bus voltage, fan current and timer autoreload) against tables of two inputs and an expected
 * result. Every function under test takes two values and an output pointer and returns whether it
 * accepted them. The run helper feeds each case through a lambda that narrows the inputs to the
 * function's own types, checks the returned flag and the output, and checks that the same inputs
 * with a null output are refused.
 */
#include <gtest/gtest.h>

#include "vacuum_target/src/vacuum_telemetry.h"

namespace {

// Stored in the output before each call, so a refused call can be shown to have left it alone.
constexpr uint32_t kUntouched = 0xDEADBEEF;
// Marks a case the function must refuse; no accepted case here expects this value.
constexpr uint32_t kRefused = 0xFFFFFFFF;

struct Case {
  uint32_t a, b;
  uint32_t result;  // kRefused: false and the output left alone
};

// Out is the function's output type; for a uint16_t output the sentinel narrows to 0xBEEF, which
// no accepted case in its table expects.
template <typename Out, typename Fn>
void run(const char* name, Fn fn, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << name << "(" << c.a << ", " << c.b << ")");
    Out out = static_cast<Out>(kUntouched);
    const bool ok = fn(c.a, c.b, &out);
    EXPECT_EQ(ok, c.result != kRefused);
    EXPECT_EQ(out, ok ? static_cast<Out>(c.result) : static_cast<Out>(kUntouched));
    // The null-output call repeats every case, so even inputs accepted above must be refused when
    // there is nowhere to write.
    EXPECT_FALSE(fn(c.a, c.b, nullptr));
  }
}

// Inputs such as 4096 still fit in 16 bits, so they reach the function's own range check instead
// of wrapping.
auto u16(uint32_t v) { return static_cast<uint16_t>(v); }

// The table fits millivolts = count x reference / 4095, rounded: 2048 x 3300 / 4095 = 1650.4 gives
// 1650; counts above 4095 and references outside 1000 to 3600 mV are refused.
TEST(VacuumTelemetry, AdcCountToMillivolts) {
  run<uint32_t>("adc_count_to_mv",
                [](uint32_t raw, uint32_t vref, uint32_t* out) {
                  return vacuum_adc_count_to_mv(u16(raw), u16(vref), out);
                },
                {{4095, 3300, 3300},
                 {2048, 3300, 1650},
                 {0, 3300, 0},
                 {1, 3600, 1},
                 {4095, 1000, 1000},
                 {4096, 3300, kRefused},
                 {100, 999, kRefused},
                 {100, 3601, kRefused}});
}

// The table fits 3000 x calibration / count, rounded, kept within 2000 to 3600 mV: 3000 x 1654 /
// 1504 = 3299.2 gives 3299.
TEST(VacuumTelemetry, VddaFromVrefint) {
  run<uint32_t>("vdda_from_vrefint",
                [](uint32_t raw, uint32_t cal, uint32_t* out) {
                  return vacuum_vdda_from_vrefint(u16(raw), u16(cal), out);
                },
                {{1654, 1654, 3000},
                 {1504, 1654, 3299},  // 3299.2
                 {1503, 1654, 3301},  // 3301.4
                 {1500, 1200, 2400},
                 {3000, 2000, 2000},
                 {3001, 2000, kRefused},  // 1999.3
                 {1000, 1200, 3600},
                 {999, 1200, kRefused},  // 3603.6
                 {0, 1654, kRefused},
                 {1654, 0, kRefused},
                 {4096, 4095, kRefused},
                 {4095, 4096, kRefused}});
}

// A count of 1271 at VDDA 3300 mV is 1024 mV at the pin; 1241 counts 1000 mV.
TEST(VacuumTelemetry, BusVoltageAndFanCurrent) {
  // Pin millivolts scaled by 386 / 56.
  run<uint32_t>("vbus_count_to_mv",
                [](uint32_t raw, uint32_t vref, uint32_t* out) {
                  return vacuum_vbus_count_to_mv(u16(raw), u16(vref), out);
                },
                {{1241, 3300, 6893},  // 1000 mV x 386 / 56 = 6892.9
                 {0, 3300, 0},
                 {4095, 3600, 24814},  // 3600 x 386 / 56 = 24814.3
                 {4096, 3300, kRefused},
                 {100, 999, kRefused}});
  // Pin millivolts times 5: count 4095 at 3300 mV is 3300 mV, hence 16500 mA.
  run<uint32_t>("current_count_to_ma",
                [](uint32_t raw, uint32_t vref, uint32_t* out) {
                  return vacuum_current_count_to_ma(u16(raw), u16(vref), out);
                },
                {{124, 3300, 500},  // 99.93 -> 100 mV: 5 mA per mV
                 {4095, 3300, 16500},
                 {0, 2000, 0},
                 {4096, 3300, kRefused},
                 {1, 3601, kRefused}});
}

// The table fits a period of clock / hz rounded to nearest, kept within 2 to 65536, minus one:
// 16000000 / 25000 = 640 gives 639, and 65537 / 1 is refused.
TEST(VacuumTelemetry, TimerAutoreload) {
  run<uint16_t>("timer_autoreload",
                [](uint32_t clock, uint32_t hz, uint16_t* out) { return vacuum_timer_autoreload(clock, hz, out); },
                {{16000000, 25000, 639},
                 {16000000, 245, 65305},     // period 65306
                 {16000000, 244, kRefused},  // period 65574
                 {16000000, 200, kRefused},  // period 80000
                 {2, 1, 1},
                 {3, 2, 1},         // (3 + 1) / 2 = 2
                 {3, 3, kRefused},  // period 1
                 {1, 2, kRefused},  // request above the clock
                 {0, 1, kRefused},
                 {16000000, 0, kRefused},
                 {65536, 1, 65535},
                 {65537, 1, kRefused}});
}

}  // namespace
