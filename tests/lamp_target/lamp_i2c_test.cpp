// The lamp's I2C engine against the simulated I2C1 and the three PCA9956B
// models.
#include <gtest/gtest.h>

#include <vector>

#include "lamp_target/include/lamp_i2c.h"
#include "stm32_shared/include/stm32g030.h"
#include "tests/lamp_target/lamp_board.h"

using namespace stm32g030;

namespace {

constexpr uint32_t kI2c1 = 0x40005400u;
constexpr uint32_t kCr1 = kI2c1 + 0x00, kCr2 = kI2c1 + 0x04, kIcr = kI2c1 + 0x1C, kTxdr = kI2c1 + 0x28;

using sim::stm32_i2c;

// Fixture for the engine tests: every test starts with the board out of reset and the pins and
// clock initialised, and drives the two shared objects `r` and `w` by polling them against the
// simulated time.
class LampI2c : public lamp_board::fixture {
 protected:
  // An ASSERT here aborts the test body when either init step is refused, so no test runs against
  // a half-configured bus.
  void SetUp() override {
    board_out_of_reset();
    ASSERT_TRUE(lamp_i2c_pins_init());
    ASSERT_TRUE(lamp_i2c_clock_init());
  }
  // Both objects are reset whether or not they were used, which gives up any hold on the bus slot.
  // Loops that need a new board per case call TearDown, fresh_board and SetUp in that order, so
  // each case starts with the slot free.
  void TearDown() override {
    lamp_i2c_read_reset(&r);
    lamp_i2c_write_reset(&w);
  }

  // I2C1 register writes logged since the last clear.
  std::vector<std::pair<uint32_t, uint32_t>> i2c_writes() const {
    // Collects only logged writes inside I2C1's 0x400-byte window, so reads and other peripherals'
    // traffic never appear in the expected sequences. Only accesses since the last start_log or
    // clear_log are seen.
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const sim::access& a : mcu.log()) {
      if (a.kind == sim::op::write && a.address >= kI2c1 && a.address < kI2c1 + 0x400u) {
        out.emplace_back(a.address, a.value);
      }
    }
    return out;
  }

  // Polls the read until it enters `state` (or ends). LIR_WAIT_STOP lasts
  // one bit time (11 us), so that state is approached in 2 us steps.
  void read_until(lamp_i2c_read_state state) {
    // With 50 us steps a single busy period could carry the read through the 11 us STOP state into
    // LIR_DONE, and the wait would end in the wrong state.
    const sim::cycles step = state == LIR_WAIT_STOP ? mcu.us(2) : mcu.us(50);
    // Ends on the wanted state, on either end state, or after 1000 polls (50 ms at 50 us). The
    // ASSERT below then reports the state that was actually reached.
    for (int i = 0; i < 1000 && r.state != state && r.state != LIR_DONE && r.state != LIR_FAILED; ++i) {
      mcu.busy(step);
      lamp_i2c_read_poll(&r, now());
    }
    ASSERT_EQ(r.state, state);
  }
  void write_until(lamp_i2c_write_state state) {
    // Each pass advances the board by one tick and polls. The 200-pass limit bounds a write that
    // never ends.
    for (int i = 0; i < 200 && w.state != state && w.state != LIW_DONE && w.state != LIW_FAILED; ++i) {
      tick();
      lamp_i2c_write_poll(&w, now());
    }
    ASSERT_EQ(w.state, state);
  }
  // After a failure the bus stays switched off: PE (CR1 bit 0) is clear, the clock reports
  // unavailable and the owner slot is free. A new read start is still refused, so the failure
  // lasts until initialisation runs again.
  void expect_bus_off() {
    EXPECT_EQ(mcu.i2c1.cr1() & 1u, 0u);
    EXPECT_FALSE(lamp_i2c_clock_available());
    EXPECT_TRUE(lamp_i2c_owner_idle());
    // A fresh object is used so that the refusal can only come from the bus state, not from the
    // state of `r`.
    lamp_i2c_read other{};
    EXPECT_FALSE(lamp_i2c_read_start(&other, 0x15, 0x01, now()));
  }

  lamp_i2c_read r{};
  lamp_i2c_write w{};
};

TEST_F(LampI2c, PinsAndClockAsInitialised) {
  EXPECT_TRUE(lamp_i2c_pins_available());
  EXPECT_TRUE(lamp_i2c_clock_available());
  // The mask covers the two-bit MODER fields of PB3 to PB8, bits 6 to 17.
  EXPECT_EQ(mcu.gpiob.reg(0x00) & 0x3FFC0u, 0x3AFC0u);  // PB6, PB7 alternate; PB3..PB5, PB8 analog
  EXPECT_EQ(mcu.gpiob.reg(0x0C) & 0x3FFC0u, 0u);
  EXPECT_EQ(mcu.gpiob.reg(0x04) & 0xC0u, 0xC0u);
  EXPECT_EQ(mcu.gpiob.reg(0x20) & 0xFFFFF000u, 0x66000000u);
  EXPECT_EQ(mcu.gpiob.reg(0x24) & 0xFu, 0u);
  EXPECT_EQ(mcu.rcc.at(0x54) & 0x3000u, 0x2000u);
  EXPECT_EQ(mmio::read(I2C1->TIMINGR), 0x30521317u);
  EXPECT_EQ(mcu.i2c1.cr1(), 1u);
  // 16 MHz / 176 cycles per bit = 90.9 kHz.
  EXPECT_EQ(mcu.i2c1.bit_cycles(), 176u);  // 90.9 kHz at 16 MHz

  // A parked partner pin taken away, or the peripheral switched off.
  mmio::modify(GPIOB->MODER, 3u << 6, 0u);
  EXPECT_FALSE(lamp_i2c_pins_available());
  EXPECT_FALSE(lamp_i2c_clock_available());
  mmio::modify(GPIOB->MODER, 0u, 3u << 6);
  EXPECT_TRUE(lamp_i2c_clock_available());
  // Clearing PE alone is enough to make the clock unavailable.
  mmio::clear_bits(I2C1->CR1, I2C_CR1_PE);
  EXPECT_FALSE(lamp_i2c_clock_available());
}

// Each case spoils one precondition on a board of its own. Clock init must then be refused and
// report unavailable, and CR1 must be left as the spoil made it. Pin init still passes where
// `pins_ok` is true.
TEST(LampI2cInit, RefusedSetUps) {
  struct {
    const char* name;
    void (*spoil)(sim::stm32g030&);
    bool pins_ok;
    uint32_t cr1;  // left as it was
  } const cases[] = {
      {"SDA held low", [](sim::stm32g030& m) { m.gpiob.set_board(7, sim::stm32_gpio::board::drive_low); }, true, 0},
      {"SCL held low", [](sim::stm32g030& m) { m.gpiob.set_board(6, sim::stm32_gpio::board::drive_low); }, true, 0},
      {"PB8 locked", [](sim::stm32g030& m) { m.gpiob.lock(1u << 8); }, false, 0},
      {"HSI off", [](sim::stm32g030& m) { m.rcc.at(0x00) = 0; }, true, 0},
      {"I2C1 already enabled",
       [](sim::stm32g030&) {
         mmio::set_bits(RCC->APBENR1, RCC_APBENR1_I2C1EN);
         mmio::write(I2C1->CR1, I2C_CR1_PE);
       },
       false, 1},
      {"own address set",
       [](sim::stm32g030&) {
         mmio::set_bits(RCC->APBENR1, RCC_APBENR1_I2C1EN);
         mmio::write(I2C1->OAR1, 0x8000u | 0x42u);
       },
       true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new simulated MCU per case keeps one case's spoiled state from reaching the next.
    sim::stm32g030 mcu;
    sim::lamp_pca9956b_bank bank(mcu);
    c.spoil(mcu);
    EXPECT_EQ(lamp_i2c_pins_init(), c.pins_ok);
    EXPECT_FALSE(lamp_i2c_clock_init());
    EXPECT_FALSE(lamp_i2c_clock_available());
    EXPECT_EQ(mcu.i2c1.cr1(), c.cr1);
  }
}

TEST_F(LampI2c, ReadAndWriteOnTheWire) {
  mcu.start_log();
  // The two bytes are a register pointer followed by its value. The test expects them to land in
  // the model's pwm(2).
  ASSERT_TRUE(lamp_i2c_write_start(&w, 0x19, std::vector<uint8_t>{0x0C, 0x5A}.data(), 2, now()));
  EXPECT_FALSE(lamp_i2c_owner_idle());
  write_until(LIW_DONE);
  EXPECT_TRUE(lamp_i2c_write_done(&w, now()));
  EXPECT_TRUE(lamp_i2c_owner_idle());
  EXPECT_EQ(bank.at(0x19).chip.pwm(2), 0x5A);
  // The write sequence: the ICR word before the transaction, CR2 carrying the address shifted left
  // by one (0x19 << 1 = 0x32), both data bytes through TXDR, a second ICR write, then CR2 zeroed.
  EXPECT_EQ(
      i2c_writes(),
      (std::vector<std::pair<uint32_t, uint32_t>>{
          {kIcr, 0x1730}, {kCr2, 0x02022000 | 0x19 << 1}, {kTxdr, 0x0C}, {kTxdr, 0x5A}, {kIcr, 0x20}, {kCr2, 0}}));

  mcu.clear_log();
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x19, 0x0C, now()));
  read_until(LIR_DONE);
  uint8_t v = 0;
  ASSERT_TRUE(lamp_i2c_read_get(&r, now(), &v));
  EXPECT_EQ(v, 0x5A);
  EXPECT_EQ(r.error_flags, 0u);
  // The read sends the pointer byte under one CR2 word, then writes CR2 again to fetch the single
  // byte, with the same ICR writes and the same closing CR2 zero.
  EXPECT_EQ(i2c_writes(), (std::vector<std::pair<uint32_t, uint32_t>>{{kIcr, 0x1730},
                                                                      {kCr2, 0x00012000 | 0x19 << 1},
                                                                      {kTxdr, 0x0C},
                                                                      {kCr2, 0x02012400 | 0x19 << 1},
                                                                      {kIcr, 0x20},
                                                                      {kCr2, 0}}));

  // A poll that finds the byte and the automatic STOP both in ends the read
  // there; one that finds the byte alone waits for the STOP.
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x19, 0x0C, now()));
  // Polls stop in LIR_RX_BYTE. The 300 us busy period then lets the byte and the automatic STOP
  // both arrive before the next poll.
  read_until(LIR_RX_BYTE);
  mcu.busy(mcu.us(300));
  lamp_i2c_read_poll(&r, now());
  EXPECT_EQ(r.state, LIR_DONE);
  EXPECT_TRUE(lamp_i2c_owner_idle());
  ASSERT_TRUE(lamp_i2c_read_get(&r, now(), &v));
  EXPECT_EQ(v, 0x5A);
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x19, 0x0C, now()));
  // In LIR_WAIT_STOP the byte is already in `r.value`, but read_get still refuses it until the
  // STOP has been seen.
  read_until(LIR_WAIT_STOP);
  EXPECT_EQ(r.value, 0x5A);
  EXPECT_FALSE(lamp_i2c_read_get(&r, now(), &v));
  read_until(LIR_DONE);
  ASSERT_TRUE(lamp_i2c_read_get(&r, now(), &v));

  // MODE2 of each chip reads 0x05; a done object starts again.
  for (uint8_t a : {0x15, 0x19, 0x65}) {
    ASSERT_TRUE(lamp_i2c_read_start(&r, a, 0x01, now()));
    read_until(LIR_DONE);
    ASSERT_TRUE(lamp_i2c_read_get(&r, now(), &v));
    EXPECT_EQ(v, 0x05);
  }

  // A 24-value burst from IREF0.
  std::vector<uint8_t> burst(25, 0);
  burst[0] = 0xA2;
  burst[24] = 0x33;
  ASSERT_TRUE(lamp_i2c_write_start(&w, 0x65, burst.data(), burst.size(), now()));
  write_until(LIW_DONE);
  EXPECT_EQ(bank.at(0x65).chip.iref(23), 0x33);
}

// Refused addresses, registers and shapes are turned away before the bus is touched: no I2C1 write
// is logged and the slot stays free.
TEST_F(LampI2c, OnlyTheLampsRegistersAndShapes) {
  struct read_case {
    uint8_t addr, reg;
    bool ok;
  };
  // Only 0x15, 0x19 and 0x65 are accepted as addresses. Reads of 0x00, 0x39, 0x41 and 0x46 pass,
  // while 0x3A, 0x3F, 0x40 and 0x47 are refused.
  const read_case reads[] = {
      {0x15, 0x00, true},  {0x65, 0x39, true},  {0x19, 0x41, true},  {0x19, 0x46, true},  {0x19, 0x3A, false},
      {0x19, 0x3F, false}, {0x19, 0x40, false}, {0x19, 0x47, false}, {0x16, 0x01, false}, {0x00, 0x01, false},
  };
  for (const read_case& c : reads) {
    SCOPED_TRACE(testing::Message() << "read " << int(c.addr) << " " << int(c.reg));
    // Starting and then clearing the log leaves only this case's writes for the check below.
    mcu.start_log();
    mcu.clear_log();
    // `valid` is set beforehand to show that start clears it, even when the start is refused.
    r.valid = true;
    EXPECT_EQ(lamp_i2c_read_start(&r, c.addr, c.reg, now()), c.ok);
    EXPECT_FALSE(r.valid);
    if (c.ok) {
      read_until(LIR_DONE);
    } else {
      EXPECT_TRUE(i2c_writes().empty());
      EXPECT_TRUE(lamp_i2c_owner_idle());
    }
  }

  struct write_case {
    std::vector<uint8_t> bytes;
    uint8_t addr;
    bool ok;
  };
  // A 25-byte burst is accepted from start byte 0x8A but refused from 0x8B.
  std::vector<uint8_t> pwm_burst(25, 0), bad_burst(25, 0);
  pwm_burst[0] = 0x8A;
  bad_burst[0] = 0x8B;
  // Two-byte writes to 0x39, 0x3F and 0x40 pass, and 0x3A and 0x41 fail. A three-byte write, a
  // one-byte write and address 0x77 are all refused.
  const write_case writes[] = {
      {{0x39, 0}, 0x15, true},  {{0x3F, 0}, 0x15, true},  {{0x40, 0}, 0x15, true},     {pwm_burst, 0x19, true},
      {{0x3A, 0}, 0x15, false}, {{0x41, 0}, 0x15, false}, {{0x3F, 0, 0}, 0x15, false}, {{0x01}, 0x15, false},
      {bad_burst, 0x19, false}, {{0x01, 0}, 0x77, false},
  };
  for (const write_case& c : writes) {
    SCOPED_TRACE(testing::Message() << "write of " << c.bytes.size() << " from " << int(c.bytes[0]));
    mcu.clear_log();
    EXPECT_EQ(lamp_i2c_write_start(&w, c.addr, c.bytes.data(), c.bytes.size(), now()), c.ok);
    if (c.ok) {
      write_until(LIW_DONE);
    } else {
      EXPECT_TRUE(i2c_writes().empty());
    }
  }
  EXPECT_FALSE(lamp_i2c_write_start(&w, 0x15, nullptr, 2, now()));
}

// There is one bus slot. While the write holds it, a read start is refused without any register
// traffic. Null is never an owner and cannot acquire the slot, and a release by a non-holder
// leaves the holder in place.
TEST_F(LampI2c, OneOwnerAtATime) {
  ASSERT_TRUE(lamp_i2c_write_start(&w, 0x15, std::vector<uint8_t>{0x0A, 1}.data(), 2, now()));
  mcu.start_log();
  EXPECT_FALSE(lamp_i2c_read_start(&r, 0x15, 0x01, now()));
  EXPECT_TRUE(i2c_writes().empty());
  EXPECT_TRUE(lamp_i2c_owner_is(&w));
  EXPECT_FALSE(lamp_i2c_owner_is(nullptr));
  EXPECT_FALSE(lamp_i2c_owner_acquire(nullptr));
  lamp_i2c_owner_release(&r);  // only the holder frees the slot
  EXPECT_TRUE(lamp_i2c_owner_is(&w));
  write_until(LIW_DONE);
  EXPECT_TRUE(lamp_i2c_read_start(&r, 0x15, 0x01, now()));
}

// A chip that refuses an acknowledge: the transaction fails, the master
// sends STOP, I2C1 goes off for good.
TEST_F(LampI2c, NackAtEveryByteSwitchesTheBusOff) {
  // `nack_at` counts the bytes the chip acknowledges: 1 is the address, 2 the pointer or register,
  // 3 the value or the read address.
  struct {
    bool read;
    uint32_t nack_at;  // address, pointer or register, value or read address
  } const cases[] = {{true, 1}, {true, 2}, {true, 3}, {false, 1}, {false, 2}, {false, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.read ? "read" : "write") << " nack at " << c.nack_at);
    // The fixture's own SetUp has already run once, so it is torn down first to free the slot
    // before the fresh board.
    TearDown();
    fresh_board();
    SetUp();
    bank.at(0x19).nack_at = c.nack_at;
    mcu.start_log();
    if (c.read) {
      ASSERT_TRUE(lamp_i2c_read_start(&r, 0x19, 0x01, now()));
      read_until(LIR_FAILED);
      EXPECT_NE(r.error_flags & stm32_i2c::kNackf, 0u);
    } else {
      ASSERT_TRUE(lamp_i2c_write_start(&w, 0x19, std::vector<uint8_t>{0x0A, 7}.data(), 2, now()));
      write_until(LIW_FAILED);
      EXPECT_NE(w.error_flags & stm32_i2c::kNackf, 0u);
    }
    // No transfer is left running once the master has sent STOP.
    EXPECT_FALSE(mcu.i2c1.transferring());
    expect_bus_off();
  }
}

TEST_F(LampI2c, AbsentOrHeldInResetIsANack) {
  bank.at(0x65).present = false;
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x65, 0x01, now()));
  read_until(LIR_FAILED);
  expect_bus_off();
}

// `state` is an int so that one table type serves both the read and the write state enums.
struct flag_case {
  int state;       // read: lamp_i2c_read_state; write: lamp_i2c_write_state
  uint32_t flags;  // injected on entering the state
};

TEST_F(LampI2c, ReadFailsOnEveryUnexpectedFlagOfItsState) {
  const uint32_t errors[] = {stm32_i2c::kNackf, stm32_i2c::kBerr, stm32_i2c::kArlo, stm32_i2c::kOvr,
                             stm32_i2c::kTimeout};
  // These flags are not expected in the state given. Each is injected at the moment that state is
  // entered.
  std::vector<flag_case> cases = {
      {LIR_TX_POINTER, stm32_i2c::kRxne}, {LIR_TX_POINTER, stm32_i2c::kStopf}, {LIR_TX_POINTER, stm32_i2c::kTc},
      {LIR_TX_POINTER, stm32_i2c::kTcr},  {LIR_WAIT_TC, stm32_i2c::kRxne},     {LIR_WAIT_TC, stm32_i2c::kStopf},
      {LIR_WAIT_TC, stm32_i2c::kTcr},     {LIR_RX_BYTE, stm32_i2c::kStopf},    {LIR_RX_BYTE, stm32_i2c::kTc},
      {LIR_RX_BYTE, stm32_i2c::kTcr},     {LIR_WAIT_STOP, stm32_i2c::kRxne},
  };
  // This relies on LIR_TX_POINTER to LIR_WAIT_STOP being consecutive enumerators. Every error flag
  // is tried in every state.
  for (int s = LIR_TX_POINTER; s <= LIR_WAIT_STOP; ++s) {
    for (uint32_t e : errors) {
      cases.push_back({s, e});
    }
  }
  for (const flag_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " flags " << std::hex << c.flags);
    TearDown();
    fresh_board();
    SetUp();
    ASSERT_TRUE(lamp_i2c_read_start(&r, 0x15, 0x41, now()));
    // LIR_TX_POINTER is the state right after start, so only the later states need polling to
    // reach.
    if (c.state != LIR_TX_POINTER) {
      read_until(static_cast<lamp_i2c_read_state>(c.state));
    }
    mcu.i2c1.inject(c.flags);
    mcu.start_log();
    mcu.clear_log();
    lamp_i2c_read_poll(&r, now());
    ASSERT_EQ(r.state, LIR_FAILED);
    EXPECT_FALSE(r.valid);
    EXPECT_NE(r.error_flags & c.flags, 0u);
    // STOP only on a busy bus that is still ours.
    bool stop = false;
    for (const auto& wr : i2c_writes()) {
      stop = stop || (wr.first == kCr2 && (wr.second & I2C_CR2_STOP) != 0u);
    }
    EXPECT_EQ(stop, (r.error_flags & stm32_i2c::kBusy) != 0u && (r.error_flags & stm32_i2c::kArlo) == 0u);
    // Failure handling ends with the same ICR word the engine writes before each transaction.
    EXPECT_EQ(i2c_writes().back(), std::make_pair(kIcr, 0x1730u));
    expect_bus_off();
  }
}

TEST_F(LampI2c, WriteFailsOnEveryUnexpectedFlagOfItsState) {
  const std::vector<flag_case> cases = {
      {LIW_TX, stm32_i2c::kRxne},   {LIW_TX, stm32_i2c::kTc},     {LIW_TX, stm32_i2c::kTcr},
      {LIW_TX, stm32_i2c::kStopf},  {LIW_TX, stm32_i2c::kNackf},  {LIW_TX, stm32_i2c::kArlo},
      {LIW_STOP, stm32_i2c::kTxis}, {LIW_STOP, stm32_i2c::kRxne}, {LIW_STOP, stm32_i2c::kTc},
      {LIW_STOP, stm32_i2c::kTcr},  {LIW_STOP, stm32_i2c::kBerr}, {LIW_STOP, stm32_i2c::kTimeout},
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " flags " << std::hex << c.flags);
    TearDown();
    fresh_board();
    SetUp();
    ASSERT_TRUE(lamp_i2c_write_start(&w, 0x15, std::vector<uint8_t>{0x0A, 7}.data(), 2, now()));
    if (c.state != LIW_TX) {
      write_until(static_cast<lamp_i2c_write_state>(c.state));
    }
    mcu.i2c1.inject(c.flags);
    lamp_i2c_write_poll(&w, now());
    ASSERT_EQ(w.state, LIW_FAILED);
    EXPECT_NE(w.error_flags & c.flags, 0u);
    expect_bus_off();
  }
}

TEST_F(LampI2c, TimeLimits) {
  // Polled 6 ms after the previous poll: failed, although the byte is in.
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x15, 0x01, now()));
  read_until(LIR_WAIT_STOP);
  mcu.busy(mcu.ms(1));
  // Passing `last_poll + 6` makes this poll arrive 6 ms after the previous one, which is beyond
  // the limit.
  lamp_i2c_read_poll(&r, r.last_poll + 6);
  EXPECT_EQ(r.state, LIR_FAILED);
  expect_bus_off();

  // A result is handed out up to 5 ms after the last poll (at most 10 ms
  // after the start); cancelling it keeps the object done.
  TearDown();
  fresh_board();
  SetUp();
  // Times are passed in by the test, so the engine sees 1000 for the start and 1005 for every
  // poll, whatever the simulated clock says.
  ASSERT_TRUE(lamp_i2c_read_start(&r, 0x15, 0x01, 1000));
  while (r.state != LIR_DONE) {
    tick();
    lamp_i2c_read_poll(&r, 1005);
    ASSERT_NE(r.state, LIR_FAILED);
  }
  uint8_t v;
  // Last poll 1005, start 1000: 1010 is 5 ms after the poll and 10 ms after the start, which is
  // within both limits. 1011 exceeds both.
  EXPECT_TRUE(lamp_i2c_read_get(&r, 1010, &v));
  EXPECT_FALSE(lamp_i2c_read_get(&r, 1011, &v));
  // 999 − 1005 wraps as an unsigned age to nearly 2^32 ms.
  EXPECT_FALSE(lamp_i2c_read_get(&r, 999, &v));  // a clock gone backwards is an age beyond any limit
  // Cancelling a done read keeps LIR_DONE and leaves the bus on, but drops the result.
  lamp_i2c_read_cancel(&r);
  EXPECT_EQ(r.state, LIR_DONE);
  EXPECT_FALSE(lamp_i2c_read_get(&r, 1005, &v));
  EXPECT_TRUE(lamp_i2c_clock_available());
  EXPECT_TRUE(lamp_i2c_read_start(&r, 0x15, 0x01, 1016));

  // A transaction started 6 ms ago fails at its next poll.
  lamp_i2c_read_poll(&r, 1020);
  lamp_i2c_read_poll(&r, 1022);
  EXPECT_EQ(r.state, LIR_FAILED);
}

TEST_F(LampI2c, CancelOnTheWireSwitchesTheBusOffAndResetFreesTheObject) {
  ASSERT_TRUE(lamp_i2c_write_start(&w, 0x15, std::vector<uint8_t>{0x0A, 7}.data(), 2, now()));
  // A cancel while the write is still on the wire fails it and switches the bus off.
  lamp_i2c_write_cancel(&w);
  EXPECT_EQ(w.state, LIW_FAILED);
  expect_bus_off();
  // The reset clears the object's state and flags, but it does not switch the bus back on.
  lamp_i2c_write_reset(&w);
  EXPECT_EQ(w.state, LIW_IDLE);
  EXPECT_EQ(w.error_flags, 0u);
}

}  // namespace
