// The drill board's pins: one table of every function the firmware gives a
// pin, from which the safe set, the modules' pin checks and the safe-off
// levels are derived. The static_asserts reject two functions on one pin.
#ifndef DRILL_TARGET_DRILL_PINS_H
#define DRILL_TARGET_DRILL_PINS_H

#include <stddef.h>
#include <stdint.h>

enum drill_pin_id : uint8_t {
  // Drive pins of the three half-bridges: general-purpose outputs held low;
  // the timer is never routed to them.
  DRILL_PIN_DRIVE_PA5,
  DRILL_PIN_DRIVE_PA7,
  DRILL_PIN_DRIVE_PA8,
  DRILL_PIN_DRIVE_PA9,
  DRILL_PIN_DRIVE_PA10,
  DRILL_PIN_DRIVE_PB0,
  DRILL_PIN_DRIVE_PB1,
  DRILL_PIN_DRVOFF,   // DRV8316 DRVOFF: high keeps the driver's outputs off
  DRILL_PIN_NSLEEP,   // DRV8316 nSLEEP: low keeps the driver asleep
  DRILL_PIN_SPI_CS,   // SPI2 chip select, a GPIO output, active low
  DRILL_PIN_SPI_SCK,  // SPI2, alternate function 5
  DRILL_PIN_SPI_MISO,
  DRILL_PIN_SPI_MOSI,
  DRILL_PIN_COUNT
};

struct drill_pin {
  drill_pin_id id;
  char port;  // 'A', 'B', 'C' or 'F'
  uint8_t number;
};

inline constexpr drill_pin kDrillPins[] = {
    {DRILL_PIN_DRIVE_PA5, 'A', 5},   {DRILL_PIN_DRIVE_PA7, 'A', 7},  {DRILL_PIN_DRIVE_PA8, 'A', 8},
    {DRILL_PIN_DRIVE_PA9, 'A', 9},   {DRILL_PIN_DRIVE_PA10, 'A', 10}, {DRILL_PIN_DRIVE_PB0, 'B', 0},
    {DRILL_PIN_DRIVE_PB1, 'B', 1},   {DRILL_PIN_DRVOFF, 'A', 12},     {DRILL_PIN_NSLEEP, 'F', 1},
    {DRILL_PIN_SPI_CS, 'B', 12},     {DRILL_PIN_SPI_SCK, 'B', 13},    {DRILL_PIN_SPI_MISO, 'B', 14},
    {DRILL_PIN_SPI_MOSI, 'B', 15},
};

constexpr bool drill_pins_well_formed() {
  if (sizeof kDrillPins / sizeof kDrillPins[0] != DRILL_PIN_COUNT) {
    return false;
  }
  for (size_t i = 0; i < DRILL_PIN_COUNT; ++i) {
    const drill_pin& p = kDrillPins[i];
    if (p.id != i || p.number > 15u ||
        (p.port != 'A' && p.port != 'B' && p.port != 'C' && p.port != 'F')) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (kDrillPins[j].port == p.port && kDrillPins[j].number == p.number) {
        return false;  // two functions on one pin
      }
    }
  }
  return true;
}
static_assert(drill_pins_well_formed(), "every function once, in order, each on a pin of its own");

constexpr uint8_t drill_pin_number(drill_pin_id id) { return kDrillPins[id].number; }

// The bits of `port` among the pins listed.
template <size_t N>
constexpr uint16_t drill_pin_mask(char port, const drill_pin_id (&ids)[N]) {
  uint16_t mask = 0;
  for (drill_pin_id id : ids) {
    if (kDrillPins[id].port == port) {
      mask = static_cast<uint16_t>(mask | (1u << kDrillPins[id].number));
    }
  }
  return mask;
}

// The drive pins, held low from the safe boot on.
inline constexpr drill_pin_id kDrillDrivePins[] = {
    DRILL_PIN_DRIVE_PA5, DRILL_PIN_DRIVE_PA7, DRILL_PIN_DRIVE_PA8, DRILL_PIN_DRIVE_PA9,
    DRILL_PIN_DRIVE_PA10, DRILL_PIN_DRIVE_PB0, DRILL_PIN_DRIVE_PB1,
};

// The safe set: every pin that could move the motor or wake the driver, and
// the level it must hold.
inline constexpr drill_pin_id kDrillSafeLow[] = {
    DRILL_PIN_DRIVE_PA5, DRILL_PIN_DRIVE_PA7, DRILL_PIN_DRIVE_PA8, DRILL_PIN_DRIVE_PA9,
    DRILL_PIN_DRIVE_PA10, DRILL_PIN_DRIVE_PB0, DRILL_PIN_DRIVE_PB1, DRILL_PIN_NSLEEP,
};
inline constexpr drill_pin_id kDrillSafeHigh[] = {DRILL_PIN_DRVOFF};

constexpr uint16_t drill_safe_outputs(char port) {
  return static_cast<uint16_t>(drill_pin_mask(port, kDrillSafeLow) | drill_pin_mask(port, kDrillSafeHigh));
}
constexpr uint16_t drill_safe_high(char port) { return drill_pin_mask(port, kDrillSafeHigh); }

static_assert(drill_safe_outputs('A') == 0x17A0 && drill_safe_high('A') == 0x1000, "GPIOA safe pins");
static_assert(drill_safe_outputs('B') == 0x0003 && drill_safe_high('B') == 0, "GPIOB safe pins");
static_assert(drill_safe_outputs('F') == 0x0002 && drill_safe_high('F') == 0, "GPIOF safe pins");
static_assert(drill_safe_outputs('C') == 0, "no safe pin on GPIOC");

#endif
