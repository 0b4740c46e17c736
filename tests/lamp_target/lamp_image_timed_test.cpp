// The lamp image as the firmware build links it, on the timed core
// (pessimistic timing), judged by its own debug records and by the scan
// cycle's reads on the bus: a quarter of every limit to spare for the
// traffic the lamp is built for, but for the scan cycle while messages
// arrive, which keeps 16 of its 20 ms, and the receive ring's drain gap in
// every state, whose limit is already half the time the wire takes to fill
// the ring.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "lamp_target/include/lamp_diagnostic_runtime.h"
#include "tools/timed/scenarios.h"

namespace {

constexpr double kScanWithTraffic = 16.0 / 20.0;

bool starts(const timed::figure& f, const char* what) { return f.what.rfind(what, 0) == 0; }

// Every figure within `share` of its limit, the scan cycle within
// `scan_share` of its own, the drain gap within its limit, and nothing the
// records show went wrong.
void expect_within(const timed::outcome& o, double share, double scan_share) {
  ASSERT_TRUE(o.fault.empty()) << o.fault;
  for (const std::string& why : o.failures) {
    ADD_FAILURE() << why;
  }
  for (const timed::figure& f : o.figures) {
    const double s = starts(f, "error scan cycle") ? scan_share : starts(f, "receive ring drain gap") ? 1.0 : share;
    EXPECT_FALSE(f.limit > 0 && f.value > s * f.limit)
        << f.what << ": " << f.value << " " << f.unit << " against " << s * f.limit;
  }
}

// Dark initialisation, then the error scan with the wire quiet: each scan
// cycle's 24 reads and the dark programme well inside their limits.
TEST(LampImageTimed, DarkInitialisationAndTheErrorScan) {
  const timed::outcome o = timed::lamp_scan(timed::setting::pessimistic, false);
  expect_within(o, 0.75, 0.75);
  EXPECT_EQ(o.records.at("lamp_debug_diagnostic_state"), LDR_READING);
  EXPECT_GE(o.records.at("scans"), 100u);  // 2 s of cycles
}

// A result about every 100 ms and UI commands on the wire while the ADC runs: no
// byte dropped, every message decoded, every poll gap kept. A scan cycle
// that a message meets takes up to about 15.3 ms on the bus, 15 or 16 ms in
// the records, depending on where in the cycle and the loop's pass it falls.
TEST(LampImageTimed, TheErrorScanWithWireTraffic) {
  const timed::outcome o = timed::lamp_scan(timed::setting::pessimistic, true);
  expect_within(o, 0.75, kScanWithTraffic);
  EXPECT_EQ(o.records.at("lamp_debug_diagnostic_state"), LDR_READING);
  EXPECT_GE(o.records.at("scans"), 100u);
  EXPECT_EQ(o.records.at("lamp_debug_uart_dropped_bytes"), 0u);
  EXPECT_EQ(o.records.at("lamp_debug_guard_rejections"), o.records.at("results sent"));
  EXPECT_GT(o.records.at("lamp_debug_ui_acks_queued"), 0u);
}

// A lit frame handed to the runtime as a bench's debugger would, while
// bursts of three results (318 bytes, more than the receive ring holds)
// arrive back to back: staged into the chips, reported ready, the scan
// resumed, and every byte of the bursts taken in and every result decoded.
TEST(LampImageTimed, FrameStagingWithBurstsOfResults) {
  const timed::outcome o = timed::lamp_staging(timed::setting::pessimistic);
  expect_within(o, 0.75, 0.75);
  EXPECT_EQ(o.records.at("channels staged wrong"), 0u);
  EXPECT_EQ(o.records.at("lamp_debug_frame_ready seen"), 1u);
  EXPECT_EQ(o.records.at("lamp_debug_diagnostic_state"), LDR_READING);
  EXPECT_GE(o.records.at("results sent"), 12u);  // a burst every 50.7 ms of a staging
  EXPECT_EQ(o.records.at("lamp_debug_uart_dropped_bytes"), 0u);
  EXPECT_EQ(o.records.at("lamp_debug_guard_rejections"), o.records.at("results sent"));
}

// Results back to back: bytes are lost, each one counted, and no frame is
// made of bytes from both sides of a loss. The quarter to spare is asked of
// the traffic the lamp is built for; here every limit must still hold.
TEST(LampImageTimed, ASaturatedWire) {
  const timed::outcome o = timed::lamp_saturated(timed::setting::pessimistic);
  expect_within(o, 1.0, 1.0);
  EXPECT_GT(o.records.at("lamp_debug_uart_dropped_bytes"), 0u);
  EXPECT_GT(o.records.at("results decoded"), 0u);
  EXPECT_LT(o.records.at("results decoded"), o.records.at("results sent"));
  EXPECT_GT(o.records.at("framer aborts"), 0u);
  EXPECT_EQ(o.records.at("lamp_debug_diagnostic_state"), LDR_READING);
}

// Malformed traffic for 1 s at up to the line's full rate, with and without
// good results among it: no fault on either setting; on the pessimistic one
// the scan cycle within 18 ms, every poll gap within three quarters of its
// limit, the receive ring drained within its limit, each stretch of the
// receive step within 1 ms, every byte framed, discarded or dropped and
// counted, every good result that reached the framer whole decoded (or held
// undecided when a loss ended the partial frame), and the five good results
// after the traffic each decoded on its last byte.
class LampWireTimed : public ::testing::TestWithParam<std::tuple<timed::wire_class, bool>> {};

TEST_P(LampWireTimed, KeepsEveryLimitAndAccountsForEveryByte) {
  const auto [kind, with_good] = GetParam();
  for (timed::setting s : {timed::setting::optimistic, timed::setting::pessimistic}) {
    SCOPED_TRACE(timed::name_of(s));
    const timed::outcome o = timed::lamp_wire(s, kind, with_good);
    ASSERT_TRUE(o.fault.empty()) << o.fault;
    for (const std::string& why : o.failures) {
      ADD_FAILURE() << why;
    }
    EXPECT_EQ(o.records.at("lamp_debug_diagnostic_state"), LDR_READING);
    EXPECT_EQ(o.records.at("results after the traffic"), 5u);
    if (s != timed::setting::pessimistic) {
      continue;
    }
    expect_within(o, 0.75, 18.0 / 20.0);
    bool stepped = false;
    for (const timed::figure& f : o.figures) {
      if (f.what == "receive step") {
        stepped = true;
        EXPECT_LE(f.value, 1000.0) << "us";
      }
    }
    EXPECT_TRUE(stepped);
    EXPECT_GT(o.records.at("lamp_debug_uart_dropped_bytes"), 0u);  // the wire brought more than the loop takes in
    if (with_good) {
      EXPECT_GT(o.records.at("results decoded"), 5u);
    }
  }
}

std::string class_name(const ::testing::TestParamInfo<LampWireTimed::ParamType>& param) {
  static const char* const kNames[] = {"LongestHeaders", "WrongCrc", "CutShort"};
  return std::string(kNames[static_cast<int>(std::get<0>(param.param))]) +
         (std::get<1>(param.param) ? "AmongGoodResults" : "Alone");
}

INSTANTIATE_TEST_SUITE_P(Traffic, LampWireTimed,
                         ::testing::Combine(::testing::Values(timed::wire_class::longest_headers,
                                                              timed::wire_class::wrong_crc,
                                                              timed::wire_class::cut_short),
                                            ::testing::Bool()),
                         class_name);

}  // namespace
