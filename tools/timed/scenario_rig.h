// What every image's scenarios share: an image symbol named through its
// bench interface, the core's cycles in time, where a call's cycles go and
// an outcome named and finished.
#ifndef TOOLS_TIMED_SCENARIO_RIG_H
#define TOOLS_TIMED_SCENARIO_RIG_H

#include <stdint.h>

#include <string>

#include "tools/timed/chips.h"
#include "tools/timed/image_symbol.h"
#include "tools/timed/scenarios.h"

namespace timed {

inline double us(const sim::machine& m, sim::cycles c) { return static_cast<double>(c) * 1e6 / m.core_hz(); }
inline double ms(const sim::machine& m, sim::cycles c) { return static_cast<double>(c) * 1e3 / m.core_hz(); }

// The five largest shares of a call's cycles, "f 123, g 45, ...".
std::string where_of(const call_figures& f);

// The longest start-to-start gap of a watch over all its states.
sim::cycles worst_gap(const runner& c, int watch);

template <size_t N>
std::string name_in(const char* const (&names)[N], uint32_t value) {
  return value < N ? names[value] : "state " + std::to_string(value);
}

outcome named(const char* image, const char* scenario, setting s);

void finish(outcome& o, const runner& c, const sim::machine& m);

}  // namespace timed

#endif
