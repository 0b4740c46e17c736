// An I2C bus on two GPIO pins with external pull-ups: SCL and SDA are the
// wired AND of what the port drives (a pin in output mode driving low) and
// what every target drives. Targets sample SDA on the rising edge of SCL and
// change it after the falling edge; a falling SDA while SCL is high is a
// START, a rising one a STOP.
//
// Faults a test injects: no acknowledge of byte k of each transaction
// (0 is the address byte), a line held low by a target, SCL stretched by N
// microseconds after the controller releases it, SDA held low from the
// moment the controller tries a STOP. A target may also hold SDA low on its
// own (i2c_target::holds_sda), which ends its part in the transfer.
#ifndef TOOLS_SIM_OPEN_DRAIN_I2C_H
#define TOOLS_SIM_OPEN_DRAIN_I2C_H

#include <stdint.h>

#include <vector>

#include "tools/sim/i2c_target.h"
#include "tools/sim/stm32_gpio_port.h"

namespace sim {

class open_drain_i2c : public device {
 public:
  open_drain_i2c(machine& m, stm32_gpio& port, unsigned scl_pin, unsigned sda_pin);

  void attach(i2c_target& t) { targets_.push_back(&t); }

  struct faults {
    int nack_byte = -1;  // byte of each transaction left unacknowledged, -1 none
    bool scl_stuck_low = false;
    bool sda_stuck_low = false;
    uint32_t stretch_us = 0;      // SCL held low this long after each release by the controller
    uint32_t stretch_clocks = 0;  // ... for this many clocks from stretch() on (0: every clock)
    bool hold_sda_at_stop = false;
  };
  faults fault_at;
  void stretch(uint32_t us, uint32_t clocks) {
    fault_at.stretch_us = us;
    fault_at.stretch_clocks = clocks;
    stretched_ = 0;
  }
  // Applies a change of fault_at to the lines at once.
  void update();

  // Observation.
  bool scl() const { return scl_; }
  bool sda() const { return sda_; }
  uint32_t starts() const { return starts_; }  // START and repeated START
  uint32_t stops() const { return stops_; }
  uint32_t clocks() const { return clocks_; }  // rising SCL edges
  // Every byte the controller wrote, address bytes included.
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void clear_record() {
    bytes_.clear();
    starts_ = stops_ = clocks_ = 0;
  }

  cycles next_event() const override;
  void run_until(cycles t) override;

 private:
  enum class phase : uint8_t { idle, receive, ack, send, send_ack, ignore };
  bool controller_low(unsigned pin) const;
  void on_start();
  void on_stop();
  void on_rise();
  void on_fall();
  void byte_received();
  void present_bit();
  void load_byte();

  stm32_gpio& port_;
  unsigned scl_pin_;
  unsigned sda_pin_;
  std::vector<i2c_target*> targets_;
  bool scl_ = true;
  bool sda_ = true;
  bool target_sda_low_ = false;
  bool stop_hold_ = false;
  bool ctrl_sda_was_low_ = false;
  cycles stretch_until_ = kNever;
  bool stretching_ = false;
  uint32_t stretched_ = 0;
  bool scl_released_ = true;

  phase phase_ = phase::idle;
  i2c_target* target_ = nullptr;
  bool reading_ = false;
  bool expect_address_ = false;
  bool acked_ = false;
  bool controller_acked_ = false;
  uint8_t shift_ = 0;
  unsigned bits_ = 0;
  int byte_index_ = 0;

  uint32_t starts_ = 0;
  uint32_t stops_ = 0;
  uint32_t clocks_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace sim

#endif
