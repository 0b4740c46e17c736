/*
 * Tests the DRV8316 driver's SPI framing, its configuration run and its fault poll against a
 * recording model whose HAL callbacks log every transfer, output-off change, sleep or wake and
 * delay. Each configuration test compares the logged calls with a trace built by configure_trace
 * or failed_trace, so a change in call order, delay or word count shows up as a text mismatch.
 * Faults are injected by setting model fields before the HAL is taken, and every failing path is
 * expected to end with outputs off and then the device asleep. Poll tests must configure first,
 * because a poll is refused unless the report says configured.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drill_driver/drv8316.h"
#include "tools/models/drv8316_model.h"

namespace {

// One expected frame: the inputs given to drv8316_frame and the 16-bit word it must produce from
// them.
struct FrameCase {
  bool read;
  uint8_t address;
  uint8_t data;
  uint16_t word;
};

TEST(Drv8316Frame, Words) {
  // Worked example for the second row: address 0x04 shifted to bits 9 to 14 gives 0x0800 with one
  // set bit, and data 0x41 adds two more, three in all, so bit 8 is set to make the count even and
  // the word is 0x0941.
  const FrameCase cases[] = {
      {true, 0x00, 0x00, 0x8100},   // parity set by the read bit alone
      {false, 0x04, 0x41, 0x0941},  // parity in bit 8
      {false, 0x03, 0x03, 0x0603},  // already even
      {false, 0x05, 0x4F, 0x0B4F}, {false, 0x01, 0x01, 0x0201}, {true, 0x3F, 0x00, 0xFF00},  // highest register
      {true, 0x3F, 0xA5, 0xFF00},                                                            // a read carries no data
      {false, 0x3F, 0xFF, 0x7EFF}, {false, 0x3F, 0x00, 0x7E00}, {false, 0x00, 0x00, 0x0000},
  };
  for (const FrameCase& c : cases) {
    // Seeded with a nonzero value so a call that returns true without writing its output is
    // caught.
    uint16_t word = 0x1234;
    EXPECT_TRUE(drv8316_frame(c.read, c.address, c.data, &word));
    EXPECT_EQ(word, c.word) << "read " << c.read << " address " << int{c.address} << " data " << int{c.data};
  }
}

TEST(Drv8316Frame, EveryWordHasEvenParityAndItsFields) {
  for (unsigned address = 0; address <= 63; ++address) {
    for (unsigned data = 0; data <= 255; ++data) {
      for (bool read : {false, true}) {
        uint16_t word = 0;
        ASSERT_TRUE(drv8316_frame(read, static_cast<uint8_t>(address), static_cast<uint8_t>(data), &word));
        // Covers all 64 × 256 × 2 inputs: even popcount over the whole word, the read flag in bit
        // 15, the address in bits 9 to 14, and the data in the low byte, which a read must leave
        // zero.
        ASSERT_EQ(__builtin_popcount(word) % 2, 0) << std::hex << word;
        ASSERT_EQ((word >> 15) != 0, read);
        ASSERT_EQ((word >> 9) & 0x3Fu, address);
        ASSERT_EQ(word & 0xFFu, read ? 0u : data);
      }
    }
  }
}

TEST(Drv8316Frame, RefusesAddressAbove63AndNullOutput) {
  uint16_t word = 0x1234;
  EXPECT_FALSE(drv8316_frame(false, 64, 0, &word));
  EXPECT_FALSE(drv8316_frame(true, 0xFF, 0, &word));
  // A refused call must leave the output word untouched.
  EXPECT_EQ(word, 0x1234);
  EXPECT_FALSE(drv8316_frame(true, 0, 0, nullptr));
}

using Drv = model::drv8316_model;

// The model's calls as text: "tx 8100", "off"/"on", "sleep"/"wake", "wait 1000".
std::vector<std::string> trace(const Drv& d) {
  std::vector<std::string> t;
  // Bounded by kCapacity as well as count, so the loop never indexes past the calls the model
  // stores.
  for (size_t i = 0; i < d.count && i < Drv::kCapacity; ++i) {
    const Drv::call& c = d.calls[i];
    char text[16];
    switch (c.kind) {
      case Drv::call_kind::transfer: snprintf(text, sizeof text, "tx %04X", static_cast<unsigned>(c.value)); break;
      case Drv::call_kind::set_off: snprintf(text, sizeof text, "%s", c.value != 0u ? "off" : "on"); break;
      case Drv::call_kind::set_awake: snprintf(text, sizeof text, "%s", c.value != 0u ? "wake" : "sleep"); break;
      case Drv::call_kind::delay_us: snprintf(text, sizeof text, "wait %u", static_cast<unsigned>(c.value)); break;
    }
    t.push_back(text);
  }
  return t;
}

std::vector<std::string> configure_trace(size_t words) {
  // The prelude every configuration run starts with: outputs off, sleep, 1000 µs, wake, then 2000
  // µs before the first SPI word.
  std::vector<std::string> t = {"off", "sleep", "wait 1000", "wake", "wait 2000"};
  // Each configuration word is followed by a 1 µs wait; words is how many of kConfigurationWords
  // were sent.
  for (size_t i = 0; i < words; ++i) {
    char text[16];
    snprintf(text, sizeof text, "tx %04X", Drv::kConfigurationWords[i]);
    t.push_back(text);
    t.push_back("wait 1");
  }
  return t;
}

// The trace of a run that fails on its word `failed` (0-based).
std::vector<std::string> failed_trace(size_t failed, bool transport_failed) {
  // Example: failed = 2 keeps the prelude and words 0 to 2 with their waits, drops the last wait
  // if the transport failed, then appends the off and sleep that every failure ends with.
  std::vector<std::string> t = configure_trace(failed + 1);
  if (transport_failed) {
    t.pop_back();  // no wait after a failed transfer
  }
  t.push_back("off");
  t.push_back("sleep");
  return t;
}

TEST(Drv8316Configure, ProgrammesAndVerifiesWithOutputsHeldOff) {
  Drv d;
  const drv8316_hal hal = d.hal();
  drv8316_report report;
  // Filling the report with 0xAA shows that a successful run writes every field checked below
  // rather than leaving stale bytes.
  memset(&report, 0xAA, sizeof report);
  ASSERT_EQ(drv8316_configure_off(&hal, &report), DRV_OK);
  // 22 words: the whole of kConfigurationWords, each followed by its wait.
  EXPECT_EQ(trace(d), configure_trace(22));
  EXPECT_TRUE(report.configured);
  EXPECT_EQ(report.status[0], 0x08);
  EXPECT_EQ(report.status[1], 0x00);
  EXPECT_EQ(report.status[2], 0x00);
  EXPECT_EQ(report.last_header, 0x08);
  EXPECT_EQ(report.last_address, 2);
  // After the run, each register the model holds must equal its configured value.
  for (const auto& r : Drv::kConfiguredRegisters) {
    EXPECT_EQ(d.regs[r[0]], r[1]) << "register " << int{r[0]};
  }
}

TEST(Drv8316Configure, AcceptsNoPowerOnResetBitBeforeProgramming) {
  Drv d;
  d.npor = true;  // still set from an earlier configuration
  const drv8316_hal hal = d.hal();
  drv8316_report report{};
  EXPECT_EQ(drv8316_configure_off(&hal, &report), DRV_OK);
  // A flag already set at the start is not a fault here; all 22 words are still sent.
  EXPECT_EQ(d.transfers, 22);
}

TEST(Drv8316Configure, TransferFailureAtEveryWord) {
  for (int k = 0; k < 22; ++k) {
    Drv d;
    // fail_at makes the model's transfer of that 0-based word report failure.
    d.fail_at = k;
    const drv8316_hal hal = d.hal();
    drv8316_report report{};
    EXPECT_EQ(drv8316_configure_off(&hal, &report), DRV_IO) << "word " << k;
    EXPECT_EQ(trace(d), failed_trace(static_cast<size_t>(k), true)) << "word " << k;
    // The report names the register of the failing word, taken from bits 9 to 14 of that word.
    EXPECT_EQ(report.last_address, (Drv::kConfigurationWords[static_cast<size_t>(k)] >> 9) & 0x3F) << "word " << k;
    EXPECT_FALSE(report.configured);
  }
}

TEST(Drv8316Configure, HeaderFaultBitAtEveryWord) {
  const uint8_t fault_bits[] = {0x01, 0x02, 0x04, 0x10, 0x20, 0x40, 0x80};  // every bit but bit 3
  for (int k = 0; k < 22; ++k) {
    Drv d;
    d.header_at = k;
    // Cycles through the seven fault bits so each one is tried at several word positions.
    d.header_bits = fault_bits[k % 7];
    const drv8316_hal hal = d.hal();
    drv8316_report report{};
    EXPECT_EQ(drv8316_configure_off(&hal, &report), DRV_DEVICE_FAULT) << "word " << k;
    EXPECT_EQ(trace(d), failed_trace(static_cast<size_t>(k), false)) << "word " << k;
    // Bit 3 is set in a healthy header (last_header is 0x08 after a good run), so it is masked off
    // before comparing with the injected bits.
    EXPECT_EQ(report.last_header & 0xF7, d.header_bits);
    EXPECT_FALSE(report.configured);
  }
}

struct DeviceCase {
  const char* what;
  void (*setup)(Drv&);
  drv8316_result result;
  size_t words;  // words sent before the run stopped
};

TEST(Drv8316Configure, DeviceAndReadBackFaults) {
  // The word counts place each detection: a status fault ends the run after word 3, a read-back
  // mismatch after the word that reads the register back, and a lost header flag only after all 22
  // words.
  const DeviceCase cases[] = {
      {"status 0 fault bit", [](Drv& d) { d.status_bits[0] = 0x10; }, DRV_DEVICE_FAULT, 3},
      {"status 0 top bit", [](Drv& d) { d.status_bits[0] = 0x80; }, DRV_DEVICE_FAULT, 3},
      {"status 1", [](Drv& d) { d.status_bits[1] = 0x01; }, DRV_DEVICE_FAULT, 3},
      {"status 2", [](Drv& d) { d.status_bits[2] = 0x40; }, DRV_DEVICE_FAULT, 3},
      {"0x04 keeps its fault clear bit",
       [](Drv& d) {
         d.readback_reg = 0x04;
         d.readback_value = 0x41;
       },
       DRV_READBACK, 7},
      {"gain reads back wrong",
       [](Drv& d) {
         d.readback_reg = 0x07;
         d.readback_value = 0x00;
       },
       DRV_READBACK, 13},
      {"lock reads back wrong",
       [](Drv& d) {
         d.readback_reg = 0x03;
         d.readback_value = 0x06;  // the unlock value read back as the lock value
       },
       DRV_READBACK, 5},
      {"power-on reset during the programme", [](Drv& d) { d.power_on_reset_at = 19; }, DRV_DEVICE_FAULT, 22},
      {"header flag lost on the last word", [](Drv& d) { d.power_on_reset_at = 21; }, DRV_DEVICE_FAULT, 22},
      {"status 0 without the flag", [](Drv& d) { d.status_npor = false; }, DRV_DEVICE_FAULT, 22},
  };
  for (const DeviceCase& c : cases) {
    Drv d;
    c.setup(d);
    const drv8316_hal hal = d.hal();
    drv8316_report report{};
    EXPECT_EQ(drv8316_configure_off(&hal, &report), c.result) << c.what;
    // words - 1 turns the count of words sent into the 0-based index failed_trace expects.
    EXPECT_EQ(trace(d), failed_trace(c.words - 1, false)) << c.what;
    EXPECT_FALSE(report.configured) << c.what;
  }
}

TEST(Drv8316Configure, StatusKeptForDiagnosis) {
  Drv d;
  d.status_bits[0] = 0x20;
  d.status_bits[2] = 0x04;
  const drv8316_hal hal = d.hal();
  drv8316_report report{};
  ASSERT_EQ(drv8316_configure_off(&hal, &report), DRV_DEVICE_FAULT);
  EXPECT_EQ(report.status[0], 0x20);
  EXPECT_EQ(report.status[2], 0x04);
  // The status fault stops the run after its third word, which reads address 2.
  EXPECT_EQ(report.last_address, 2);
}

TEST(Drv8316Configure, RefusesMissingCallbackOrReport) {
  Drv d;
  const drv8316_hal full = d.hal();
  // Each copy lacks one callback; the expected traces show that the driver still makes whichever
  // of off and sleep it can before refusing.
  drv8316_hal no_transfer = full;
  no_transfer.transfer16 = nullptr;
  drv8316_hal no_off = full;
  no_off.set_off = nullptr;
  drv8316_hal no_awake = full;
  no_awake.set_awake = nullptr;
  drv8316_hal no_delay = full;
  no_delay.delay_us = nullptr;
  const struct {
    const drv8316_hal* hal;
    std::vector<std::string> trace;
  } cases[] = {
      {&no_transfer, {"off", "sleep"}},
      {&no_off, {"sleep"}},
      {&no_awake, {"off"}},
      {&no_delay, {"off", "sleep"}},
  };
  for (const auto& c : cases) {
    d.clear_log();
    drv8316_report report{};
    // Preset values show what a refusal writes: configured is cleared while the other fields keep
    // their values.
    report.configured = true;
    report.status[1] = 0x5A;
    EXPECT_EQ(drv8316_configure_off(c.hal, &report), DRV_INVALID);
    EXPECT_EQ(trace(d), c.trace);
    EXPECT_FALSE(report.configured);
    EXPECT_EQ(report.status[1], 0x5A);  // refused before the report is cleared
  }
  d.clear_log();
  // A missing report is refused too, but only after outputs go off and the device sleeps, with no
  // SPI word sent.
  EXPECT_EQ(drv8316_configure_off(&full, nullptr), DRV_INVALID);
  EXPECT_EQ(trace(d), (std::vector<std::string>{"off", "sleep"}));
  EXPECT_EQ(d.transfers, 0);
  drv8316_report report{};
  EXPECT_EQ(drv8316_configure_off(nullptr, &report), DRV_INVALID);
  EXPECT_EQ(drv8316_poll_faults(nullptr, nullptr), DRV_INVALID);
}

TEST(Drv8316Configure, NullContextIsAccepted) {
  // Static because the callbacks are captureless lambdas converted to function pointers, which
  // cannot capture a local counter.
  static int calls;
  calls = 0;
  // The first field is the context; the transfer returns 0x0000 only when it receives nullptr, so
  // the run checks that a null context reaches the callbacks instead of being refused.
  const drv8316_hal hal = {
      nullptr,
      [](void* ctx, uint16_t, uint16_t* rx) {
        *rx = ctx == nullptr ? 0x0000 : 0xFF00;
        ++calls;
        return true;
      },
      [](void*, bool) {},
      [](void*, bool) {},
      [](void*, uint32_t) {},
  };
  drv8316_report report{};
  // Every read gives 0, so the programme's first read-back already differs.
  EXPECT_EQ(drv8316_configure_off(&hal, &report), DRV_READBACK);
  // Five transfers is the same count at which the "lock reads back wrong" case stops, so the run
  // gets as far as its first read-back.
  EXPECT_EQ(calls, 5);
}

class Drv8316Poll : public ::testing::Test {
 protected:
  Drv d;
  drv8316_hal hal = d.hal();
  drv8316_report report{};

  // Configures, then clears the log and the transfer count so each poll test sees only the poll's
  // own calls.
  void configure() {
    ASSERT_EQ(drv8316_configure_off(&hal, &report), DRV_OK);
    d.clear_log();
    d.transfers = 0;
  }
};

TEST_F(Drv8316Poll, ReadsThreeStatusRegistersAndLeavesTheDevice) {
  configure();
  ASSERT_EQ(drv8316_poll_faults(&hal, &report), DRV_OK);
  // Read frames for addresses 0, 1 and 2: 0x8000 plus the address at bit 9, with bit 8 set only
  // for address 0 so the bit count is even (0x8100); 0x8200 and 0x8400 are already even. A
  // successful poll neither turns outputs off nor sleeps.
  EXPECT_EQ(trace(d), (std::vector<std::string>{"tx 8100", "wait 1", "tx 8200", "wait 1", "tx 8400", "wait 1"}));
  EXPECT_TRUE(report.configured);
}

TEST_F(Drv8316Poll, BeforeConfigurationStopsTheDevice) {
  // The fixture's report is zero-initialised, so configured is false and the poll is refused.
  EXPECT_EQ(drv8316_poll_faults(&hal, &report), DRV_INVALID);
  EXPECT_EQ(trace(d), (std::vector<std::string>{"off", "sleep"}));
  EXPECT_EQ(d.transfers, 0);
}

TEST_F(Drv8316Poll, PowerOnResetSinceConfigurationIsAFault) {
  configure();
  // The model now answers without the flag, as a device reset since configuration would.
  d.npor = false;
  EXPECT_EQ(drv8316_poll_faults(&hal, &report), DRV_DEVICE_FAULT);
  // The first header without the flag ends the poll.
  EXPECT_EQ(trace(d), (std::vector<std::string>{"tx 8100", "wait 1", "off", "sleep"}));
  EXPECT_EQ(report.last_header, 0x00);
  EXPECT_FALSE(report.configured);
  d.clear_log();
  // Once configured is cleared, a later poll is refused just like one before configuration.
  EXPECT_EQ(drv8316_poll_faults(&hal, &report), DRV_INVALID);
  EXPECT_EQ(trace(d), (std::vector<std::string>{"off", "sleep"}));
}

TEST_F(Drv8316Poll, FaultsStopTheDevice) {
  const struct {
    const char* what;
    void (*setup)(Drv&);
    drv8316_result result;
  } cases[] = {
      {"status 1", [](Drv& f) { f.status_bits[1] = 0x02; }, DRV_DEVICE_FAULT},
      {"status 0", [](Drv& f) { f.status_bits[0] = 0x01; }, DRV_DEVICE_FAULT},
      {"header",
       [](Drv& f) {
         f.header_at = 1;
         f.header_bits = 0x40;
       },
       DRV_DEVICE_FAULT},
      {"transfer", [](Drv& f) { f.fail_at = 2; }, DRV_IO},
  };
  for (const auto& c : cases) {
    // Model and HAL are rebuilt for every case so an injected fault does not carry over;
    // configure() then sets configured again on the shared report.
    d = Drv{};
    hal = d.hal();
    configure();
    c.setup(d);
    EXPECT_EQ(drv8316_poll_faults(&hal, &report), c.result) << c.what;
    EXPECT_FALSE(report.configured) << c.what;
    const std::vector<std::string> t = trace(d);
    ASSERT_GE(t.size(), 2u);
    // Only the tail is checked: whatever the fault, the poll must end with outputs off and then
    // sleep.
    EXPECT_EQ(t[t.size() - 2], "off") << c.what;
    EXPECT_EQ(t.back(), "sleep") << c.what;
  }
}

}  // namespace
