// The gate driver's register programme run by the whole drill image, with one
// fault injected at one SPI word per run, for every word of the programme
// and every kind of fault. Each run must end with the power stage in its
// safe-off, the failure latched in the configuration record with the word it
// happened at, the loop still keeping its timing, and nothing driven again.
#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "drill_target/include/drill_config_binding.h"
#include "drill_target/include/drill_spi_transport.h"
#include "drill_target/include/drill_timing.h"
#include "tests/drill_target/drill_fixture.h"
#include "tools/models/drv8316_model.h"
#include "tools/sim/isolated.h"

namespace {

using drill_fixture::drill_board;

using model::drv8316_model;
constexpr int kWords = sizeof drv8316_model::kConfigurationWords / sizeof drv8316_model::kConfigurationWords[0];

bool is_write(int word) {
  return word >= 0 && word < kWords && (drv8316_model::kConfigurationWords[word] & 0x8000u) == 0u;
}
bool is_readback(int word) { return !is_write(word) && is_write(word - 1); }

// One kind of fault: where it applies, how it is injected at a word, and the
// error the configuration must latch.
struct fault_kind {
  const char* tag;  // the test's name
  const char* name;
  bool (*applies)(int word);
  void (*inject)(drill_board& b, int word);
  dc_error (*expected)(int word);
};

bool every_word(int) { return true; }
bool read_words(int word) { return !is_write(word); }  // a write's reply carries no data to check
dc_error status_error(int) { return DC_STATUS; }

// Runs `at` on the access to SPI2's data register that sends (write) or
// takes the reply of (read) the given word.
template <typename F>
void on_word(drill_board& b, int word, sim::op kind, F at) {
  b.chip.add_hook([&b, word, kind, at](sim::access& a) {
    if (a.kind != kind || b.chip.describe(a.address) != "SPI2.DR") {
      return;
    }
    const int sent = static_cast<int>(b.chip.spi2.words_sent());
    if (sent == (kind == sim::op::write ? word : word + 1)) {
      at(b, a);
    }
  });
}

const fault_kind kKinds[] = {
    {"HeaderFaultBit", "status header with a fault bit", every_word,
     [](drill_board& b, int word) {
       b.chip.drv.chip.header_at = word;
       b.chip.drv.chip.header_bits = 0x04;
     },
     status_error},
    {"WrongData", "wrong data in the reply", read_words,
     [](drill_board& b, int word) {
       on_word(b, word, sim::op::read, [](drill_board&, sim::access& a) { a.value ^= 0x0001u; });
     },
     [](int word) { return is_readback(word) ? DC_READBACK : DC_STATUS; }},
    // A bit flipped on the data line: the driver sees odd parity, refuses the
    // word and says so in its header.
    {"ParityError", "parity error on the line", every_word,
     [](drill_board& b, int word) {
       on_word(b, word, sim::op::write, [](drill_board&, sim::access& a) { a.value ^= 0x0001u; });
     },
     status_error},
    {"NFault", "nFAULT pulled low", every_word,
     [](drill_board& b, int word) {
       on_word(b, word, sim::op::write, [](drill_board& bb, sim::access&) { bb.chip.drv.set_fault(true); });
     },
     status_error},
};

// Every register that drives the power stage or the driver, and the words
// sent: none may change once the failure is latched.
std::vector<uint32_t> outputs(drill_board& b) {
  sim::stm32g431& c = b.chip;
  return {c.gpioa.reg(0x00), c.gpioa.reg(0x14), c.gpiob.reg(0x00),  c.gpiob.reg(0x14),
          c.gpiof.reg(0x00), c.gpiof.reg(0x14), c.tim1.at(0x00),    c.tim1.at(0x20),
          c.tim1.at(0x44),   c.spi2.at(0x00),   c.spi2.words_sent()};
}

// The safe-off: drive pins low, DRVOFF high, the driver asleep and
// deselected, TIM1's outputs and SPI2 off.
void expect_safe_off(drill_board& b) {
  sim::stm32g431& c = b.chip;
  drill_fixture::expect_pins_safe(c);
  EXPECT_FALSE(c.gpiof.level(1));  // nSLEEP
  EXPECT_FALSE(c.drv.awake());
  EXPECT_TRUE(c.gpiob.level(12));  // chip select released
  EXPECT_FALSE(c.tim1.running());
  EXPECT_EQ(c.tim1.at(0x20), 0u);               // CCER
  EXPECT_EQ(c.tim1.at(0x44) & (1u << 15), 0u);  // BDTR MOE
  EXPECT_EQ(c.spi2.at(0x00) & (1u << 6), 0u);   // SPI2 SPE
  EXPECT_TRUE(drill_spi_failed());
}

class DrillConfigAsyncSweep : public ::testing::TestWithParam<fault_kind> {};

TEST_P(DrillConfigAsyncSweep, AFaultAtEveryWordOfTheProgrammeEndsSafeLatchedAndStill) {
  const fault_kind& kind = GetParam();
  int runs = 0;
  for (int word = 0; word < kWords; ++word) {
    if (!kind.applies(word)) {
      continue;
    }
    SCOPED_TRACE(std::string(kind.name) + " at word " + std::to_string(word));
    ++runs;
    sim::isolated([&] {
      drill_board b;
      b.run_ms(5);
      kind.inject(b, word);
      ASSERT_TRUE(b.bench_begin_config());
      for (int ms = 0; ms < 30 && drill_config.state != DC_FAILED; ++ms) {
        b.run_ms(1);
      }
      ASSERT_EQ(drill_config.state, DC_FAILED) << "state " << drill_config.state;
      EXPECT_EQ(drill_config.error, kind.expected(word));
      EXPECT_EQ(drill_config.step, word);
      EXPECT_FALSE(dc_feedback_ready(&drill_config));
      expect_safe_off(b);

      const std::vector<uint32_t> latched = outputs(b);
      const uint32_t windows = drill_debug_timing.windows;
      b.run_ms(10);
      EXPECT_EQ(outputs(b), latched);
      EXPECT_EQ(drill_config.state, DC_FAILED);
      EXPECT_EQ(drill_config.error, kind.expected(word));
      // The loop goes on with its timing intact: the safe-off fitted the pass.
      EXPECT_EQ(drill_debug_timing.fault, DT_NONE);
      EXPECT_GT(drill_debug_timing.windows, windows + 5u);
    });
  }
  printf("drill DRV8316 programme sweep, %s: words 0-%d%s, %d runs, %s\n", kind.name, kWords - 1,
         kind.applies == read_words ? " (reads only)" : "", runs, HasFailure() ? "NOT ALL SAFE" : "all safe");
}

void PrintTo(const fault_kind& kind, std::ostream* os) { *os << kind.name; }
std::string tag(const ::testing::TestParamInfo<fault_kind>& kind) { return kind.param.tag; }
INSTANTIATE_TEST_SUITE_P(Kinds, DrillConfigAsyncSweep, ::testing::ValuesIn(kKinds), tag);

}  // namespace
