// The checks that every board's pin table passes at compile time must reject
// the faults they exist for.
#include <gtest/gtest.h>

#include "stm32_shared/include/board_pins.h"

namespace {

using board_pins::port;
using board_pins::use;

// The three functions each table must map; kMissing, in order but lacking c, is refused by
// in_function_order.
enum class fn : uint8_t { a, b, c, count };
using entry = board_pins::assignment<fn>;

// PA4 and PB4 share a pin number on different ports and still pass one_function_per_pin, so a pin
// is its port and number together.
constexpr entry kGood[] = {
    {fn::a, port::A, 4, use::output},
    {fn::b, port::B, 4, use::input},
    {fn::c, port::A, 5, use::parked},
};
constexpr entry kSharedPin[] = {
    {fn::a, port::A, 4, use::output},
    {fn::b, port::B, 4, use::input},
    {fn::c, port::A, 4, use::parked},
};
// Every pin here is as in kGood; only a and b trade places.
constexpr entry kSwapped[] = {
    {fn::b, port::A, 4, use::output},
    {fn::a, port::B, 4, use::input},
    {fn::c, port::A, 5, use::parked},
};
constexpr entry kMissing[] = {{fn::a, port::A, 4, use::output}, {fn::b, port::B, 4, use::input}};
constexpr entry kNoSuchPin[] = {
    {fn::a, port::A, 4, use::output},
    {fn::b, port::B, 16, use::input},
    {fn::c, port::A, 5, use::parked},
};

TEST(BoardPins, TableChecksRejectEachFault) {
  static_assert(board_pins::in_function_order(kGood) && board_pins::one_function_per_pin(kGood), "good table");
  static_assert(!board_pins::one_function_per_pin(kSharedPin), "two functions on PA4");
  static_assert(!board_pins::in_function_order(kSwapped), "entries out of order");
  static_assert(!board_pins::in_function_order(kMissing), "a function without a pin");
  static_assert(!board_pins::in_function_order(kNoSuchPin), "pin 16");
  // bit() is the pin's mask within its port: pin 5 gives 1 << 5 = 0x20.
  EXPECT_EQ(kGood[2].bit(), 0x20u);
}

}  // namespace
