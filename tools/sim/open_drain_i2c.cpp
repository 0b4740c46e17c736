/*
 * Plays an I2C bus of two GPIO pins: each change on the port re-evaluates both lines as the wired
 * AND of the controller's outputs and the targets' drives, and turns level changes into START,
 * STOP and SCL edges. On falling edges a phase machine moves between receiving eight bits,
 * acknowledging, sending a target's byte and reading the controller's acknowledge, calling the
 * attached targets byte by byte. The fault_at settings add clock stretching, a refused byte, stuck
 * lines and SDA held after STOP; stretching is timed, so the bus is registered with the machine
 * and ends a stretch from run_until.
 */
#include "tools/sim/open_drain_i2c.h"

namespace sim {

open_drain_i2c::open_drain_i2c(machine& m, stm32_gpio& port, unsigned scl_pin, unsigned sda_pin)
    : device(m, "I2C bus"), port_(port), scl_pin_(scl_pin), sda_pin_(sda_pin) {
  port_.add_listener([this] { update(); });
  m.add_timed(*this);
  update();
}

cycles open_drain_i2c::next_event() const { return stretching_ ? stretch_until_ : kNever; }

void open_drain_i2c::run_until(cycles t) {
  if (stretching_ && t >= stretch_until_) {
    stretching_ = false;
    stretch_until_ = kNever;
    update();
  }
}

// An output pin driving low, open drain or not; a released open-drain pin
// and an input leave the line to the pull-up.
bool open_drain_i2c::controller_low(unsigned pin) const { return port_.mode(pin) == 1u && !port_.output_level(pin); }

void open_drain_i2c::update() {
  // Target drives change only while SCL is low, so a few rounds settle.
  for (int round = 0; round < 4; ++round) {
    const bool ctrl_scl_low = controller_low(scl_pin_);
    if (ctrl_scl_low) {
      scl_released_ = false;
    } else if (!scl_released_) {
      scl_released_ = true;
      // stretch_clocks 0 stretches every release of SCL; otherwise only the first stretch_clocks
      // of them, and only while a transfer is under way.
      const bool more = fault_at.stretch_clocks == 0u || stretched_ < fault_at.stretch_clocks;
      if (phase_ != phase::idle && fault_at.stretch_us != 0u && more) {
        stretching_ = true;
        stretch_until_ = m_.now() + m_.us(fault_at.stretch_us);
        ++stretched_;
      }
    }
    const bool ctrl_sda_low = controller_low(sda_pin_);
    // The controller lets SDA go while SCL is high: its STOP.
    if (fault_at.hold_sda_at_stop && scl_ && ctrl_sda_was_low_ && !ctrl_sda_low && phase_ != phase::idle) {
      stop_hold_ = true;
    }
    ctrl_sda_was_low_ = ctrl_sda_low;
    if (!fault_at.hold_sda_at_stop) {
      stop_hold_ = false;
    }
    bool held = false;
    for (const i2c_target* t : targets_) {
      held = held || t->holds_sda();
    }
    // A target holding SDA on its own has lost its place in the transfer:
    // nothing more of it is played until the next START or STOP.
    if (held && phase_ != phase::idle) {
      phase_ = phase::ignore;
      target_sda_low_ = false;
    }
    const bool target_scl_low = fault_at.scl_stuck_low || stretching_;
    const bool target_sda_low = target_sda_low_ || fault_at.sda_stuck_low || stop_hold_ || held;
    port_.set_board(scl_pin_, target_scl_low ? stm32_gpio::board::drive_low : stm32_gpio::board::pull_high);
    port_.set_board(sda_pin_, target_sda_low ? stm32_gpio::board::drive_low : stm32_gpio::board::pull_high);

    const bool scl = !(ctrl_scl_low || target_scl_low);
    const bool sda = !(ctrl_sda_low || target_sda_low);
    // Levels settled: nothing more to play.
    if (scl == scl_ && sda == sda_) {
      return;
    }
    if (sda != sda_) {
      sda_ = sda;
      // SDA changing while SCL stays high is a STOP when it rises and a START when it falls; SDA
      // is handled before SCL in the same round.
      if (scl_ && scl) {
        sda ? on_stop() : on_start();
      }
    }
    if (scl != scl_) {
      scl_ = scl;
      scl ? on_rise() : on_fall();
    }
  }
}

void open_drain_i2c::on_start() {
  ++starts_;
  // A repeated START keeps byte_index_ counting, so fault_at.nack_byte counts bytes from the first
  // START of the whole transaction, address bytes included.
  if (phase_ == phase::idle) {
    byte_index_ = 0;
  }
  phase_ = phase::receive;
  target_ = nullptr;
  reading_ = false;
  target_sda_low_ = false;
  shift_ = 0;
  bits_ = 0;
  expect_address_ = true;
}

void open_drain_i2c::on_stop() {
  ++stops_;
  if (target_ != nullptr) {
    target_->end();
  }
  target_ = nullptr;
  target_sda_low_ = false;
  phase_ = phase::idle;
}

void open_drain_i2c::on_rise() {
  ++clocks_;
  for (i2c_target* t : targets_) {
    t->scl_edge(true);
  }
  if (phase_ == phase::receive) {
    // Bits arrive MSB first, sampled on the rising edge.
    shift_ = static_cast<uint8_t>((shift_ << 1) | (sda_ ? 1u : 0u));
    ++bits_;
  } else if (phase_ == phase::send_ack) {
    controller_acked_ = !sda_;
  }
}

// Bit `bits_` from the MSB: a 0 pulls SDA low, a 1 leaves it to the pull-up.
void open_drain_i2c::present_bit() { target_sda_low_ = (shift_ & (0x80u >> bits_)) == 0u; }

void open_drain_i2c::load_byte() {
  shift_ = target_->transmit();
  bits_ = 0;
  present_bit();
  phase_ = phase::send;
}

void open_drain_i2c::on_fall() {
  for (i2c_target* t : targets_) {
    t->scl_edge(false);
  }
  switch (phase_) {
    case phase::receive:
      if (bits_ == 8u) {
        byte_received();
      }
      break;
    case phase::ack:
      target_sda_low_ = false;
      if (!acked_) {
        phase_ = phase::ignore;
      } else if (reading_) {
        load_byte();
      } else {
        phase_ = phase::receive;
        shift_ = 0;
        bits_ = 0;
      }
      break;
    case phase::send:
      if (++bits_ < 8u) {
        present_bit();
      } else {
        target_sda_low_ = false;
        phase_ = phase::send_ack;
      }
      break;
    case phase::send_ack:
      if (controller_acked_) {
        load_byte();
      } else {
        phase_ = phase::ignore;
      }
      break;
    case phase::idle:
    case phase::ignore: break;
  }
}

void open_drain_i2c::byte_received() {
  bytes_.push_back(shift_);
  const bool refused = byte_index_ == fault_at.nack_byte;
  if (expect_address_) {
    expect_address_ = false;
    // The address byte's upper seven bits select the target and its low bit is the R/W bit.
    target_ = addressed_target(targets_, static_cast<uint8_t>(shift_ >> 1));
    acked_ = target_ != nullptr && !refused;
    reading_ = (shift_ & 1u) != 0u;
    if (acked_) {
      target_->begin(reading_);
    } else {
      target_ = nullptr;
    }
  } else {
    acked_ = !refused && target_->receive(shift_);
  }
  ++byte_index_;
  // Driving SDA low over the ninth clock is the acknowledge; on that clock's falling edge the ack
  // phase releases it.
  target_sda_low_ = acked_;
  phase_ = phase::ack;
}

}  // namespace sim
