// STM32 GPIO port (the G0 and G4 share its layout): mode, type, speed, pull,
// alternate function and lock registers, output data through ODR, BSRR and
// BRR, and an input data register that follows the pins.
//
// A pin reads, in this order: a forced level (a pin fault injected by a
// test); 0 in analog mode (the input buffer is off); its own output level
// when it drives (output mode, push-pull, or open-drain driving low); the
// level the board drives onto it; its own pull-up or pull-down; the board's
// weak pull; else 0 (floating).
#ifndef TOOLS_SIM_STM32_GPIO_PORT_H
#define TOOLS_SIM_STM32_GPIO_PORT_H

#include <stdint.h>

#include <array>
#include <functional>
#include <vector>

#include "tools/sim/sim.h"

namespace sim {

class stm32_gpio : public device {
 public:
  struct reset_values {
    uint32_t moder;
    uint32_t ospeedr;
    uint32_t pupdr;
  };
  enum class board : uint8_t { floating, drive_low, drive_high, pull_low, pull_high };

  stm32_gpio(machine& m, std::string name, reset_values values);

  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, unsigned width, uint32_t value) override;
  std::string register_name(uint32_t offset) const override;
  void reset() override;

  // What the board connects to a pin.
  void set_board(unsigned pin, board b) { board_.at(pin) = b; }
  // A pin fault: the pin reads `level` whatever drives it, until released.
  void force(unsigned pin, bool level);
  void release(unsigned pin);
  // Called after every register write, for board models that follow what
  // the port drives (an open-drain bus, say).
  void add_listener(std::function<void()> l) { listeners_.push_back(std::move(l)); }
  // Locks pins as a completed LCKR key sequence would.
  void lock(uint32_t pins);

  // State of the port for tests.
  unsigned mode(unsigned pin) const { return (moder_ >> (2u * pin)) & 3u; }
  unsigned pull(unsigned pin) const { return (pupdr_ >> (2u * pin)) & 3u; }
  unsigned alternate(unsigned pin) const { return (afr_[pin / 8u] >> (4u * (pin % 8u))) & 0xFu; }
  bool open_drain(unsigned pin) const { return ((otyper_ >> pin) & 1u) != 0u; }
  bool output_level(unsigned pin) const { return ((odr_ >> pin) & 1u) != 0u; }
  bool level(unsigned pin) const;
  // The pin is an output that drives its level (push-pull output mode).
  bool drives(unsigned pin) const { return mode(pin) == 1u && !open_drain(pin); }
  // The pin is connected to alternate function `af`.
  bool routed(unsigned pin, unsigned af) const { return mode(pin) == 2u && alternate(pin) == af; }
  uint32_t reg(uint32_t offset) const;

 private:
  uint32_t idr() const;
  void write_config(uint32_t& reg, uint32_t value, unsigned bits_per_pin, unsigned first_pin = 0);
  void write_register(uint32_t offset, uint32_t value);

  reset_values reset_;
  uint32_t moder_ = 0;
  uint32_t otyper_ = 0;
  uint32_t ospeedr_ = 0;
  uint32_t pupdr_ = 0;
  uint32_t odr_ = 0;
  uint32_t lckr_ = 0;
  std::array<uint32_t, 2> afr_{};
  unsigned lock_step_ = 0;
  std::array<board, 16> board_{};
  uint32_t forced_mask_ = 0;
  uint32_t forced_level_ = 0;
  std::vector<std::function<void()>> listeners_;
};

// A pin of a port, as the board wires it.
struct gpio_pin {
  stm32_gpio* port;
  unsigned number;
  bool level() const { return port->level(number); }
  bool routed(unsigned af) const { return port->routed(number, af); }
};

// A peripheral's pin: where alternate function `af` connects it.
struct af_pin {
  stm32_gpio* port;
  unsigned number;
  unsigned af;
  bool routed() const { return port->routed(number, af); }
};

}  // namespace sim

#endif
