// Pin assignment tables of the boards. A board lists each of its pin
// functions once, in the order of its function enumeration, and checks the
// table at compile time: every function present and in its place, and no
// GPIO pin given to two functions.
#ifndef STM32_SHARED_BOARD_PINS_H
#define STM32_SHARED_BOARD_PINS_H

#include <stddef.h>
#include <stdint.h>

namespace board_pins {

enum class port : uint8_t { A, B, C, D, E, F, G };

// How the board uses the pin. `parked` is a pin that shares its package pin
// with a used one and must stay out of the way.
enum class use : uint8_t { output, input, analog, alternate, parked };

template <typename Function>
struct assignment {
  Function function;
  port gpio;
  uint8_t number;  // 0..15
  use role;

  constexpr uint32_t bit() const { return 1u << number; }
};

// The table's entry i serves function i, and the functions end at `count`.
template <typename Function, size_t N>
constexpr bool in_function_order(const assignment<Function> (&table)[N]) {
  if (N != static_cast<size_t>(Function::count)) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].function) != i || table[i].number > 15u) {
      return false;
    }
  }
  return true;
}

template <typename Function, size_t N>
constexpr bool one_function_per_pin(const assignment<Function> (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (table[i].gpio == table[j].gpio && table[i].number == table[j].number) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace board_pins

#endif
