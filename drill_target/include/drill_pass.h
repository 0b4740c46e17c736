// What one foreground pass has verified already, for its later calls to
// share instead of reading it back again: the window's opening reads the
// timebase and the clock tree under it back in full (DRILL_PASS_CLOCK), and
// a module that passes its own check within the pass may mark that too.
// The window's opening and closing forget every mark, a mark is only taken
// within a pass, and the drill safe-off forgets every module's: nothing is
// shared across passes, outside one, or past a safe-off.
#ifndef DRILL_TARGET_DRILL_PASS_H
#define DRILL_TARGET_DRILL_PASS_H

#include <stdint.h>

constexpr uint32_t DRILL_PASS_CLOCK = 1u << 0;    // the opening's read-back of the timebase and clock tree
constexpr uint32_t DRILL_PASS_SPI = 1u << 1;      // the SPI transport's check, the power stage blanked
constexpr uint32_t DRILL_PASS_CURRENT = 1u << 2;  // the current module's interlock

inline uint32_t drill_pass_marks = 0;

inline bool drill_pass_shares(uint32_t check) { return (drill_pass_marks & check) != 0u; }

inline void drill_pass_mark(uint32_t check) {
  if (drill_pass_shares(DRILL_PASS_CLOCK)) {
    drill_pass_marks = drill_pass_marks | check;
  }
}

inline void drill_pass_unmark(uint32_t check) { drill_pass_marks = drill_pass_marks & ~check; }

#endif
