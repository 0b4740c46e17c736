/*
 * Judges a scenario's outcome, formats where a call's cycles go and builds the fixed registry of
 * scenarios that the report and the tests walk. A scenario builds its outcome with named(), runs
 * its image, adds figures and failures, and then calls finish() to record the fault and the
 * simulated time. holds() and short_of() judge the outcome afterwards, the first against the full
 * limits and the second against a share of each limit.
 */
#include "tools/timed/scenarios.h"

#include <stddef.h>

#include <algorithm>

#include "tools/timed/scenario_rig.h"

namespace timed {

// Only figures with a positive limit can break this, because over() ignores limit 0; the full
// limit applies, with no margin.
bool outcome::holds() const {
  return fault.empty() && failures.empty() &&
         std::none_of(figures.begin(), figures.end(), [](const figure& f) { return f.over(); });
}

// The lines come out in a fixed order: the fault first, then the image's failures, then each
// figure over its scaled limit, in figure order.
std::vector<std::string> outcome::short_of(double share) const {
  std::vector<std::string> out;
  if (!fault.empty()) {
    out.push_back("the core faulted: " + fault);
  }
  out.insert(out.end(), failures.begin(), failures.end());
  for (const figure& f : figures) {
    // With share 0.75, a 4000 us limit becomes 3000, so a value of 3200 is listed here even though
    // holds() still passes.
    if (f.limit > 0 && f.value > share * f.limit) {
      out.push_back(f.what + ": " + std::to_string(f.value) + " " + f.unit + " against " +
                    std::to_string(share * f.limit) + " (" + std::to_string(f.limit) + " less its margin)");
    }
  }
  return out;
}

std::string where_of(const call_figures& f) {
  // The pairs are (cycles, function name), so sorting on reverse iterators orders by cycles from
  // most to least, with ties broken by name in descending order.
  std::vector<std::pair<uint64_t, std::string>> parts;
  for (const auto& p : f.worst_by_function) {
    parts.emplace_back(p.second, p.first);
  }
  std::sort(parts.rbegin(), parts.rend());
  std::string out;
  for (size_t n = 0; n < parts.size() && n < 5u; ++n) {
    out += (n == 0u ? "" : ", ") + parts[n].second + " " + std::to_string(parts[n].first);
  }
  // Functions beyond the first five are summed into one tail entry, and an empty map gives an
  // empty string.
  if (parts.size() > 5u) {
    uint64_t rest = 0;
    for (size_t n = 5; n < parts.size(); ++n) {
      rest += parts[n].first;
    }
    out += ", the rest " + std::to_string(rest);
  }
  return out;
}

sim::cycles worst_gap(const runner& c, int watch) {
  // This is 0 when the watch recorded no calls.
  sim::cycles g = 0;
  for (const auto& s : c.calls(watch)) {
    g = std::max(g, s.second.worst_gap);
  }
  return g;
}

outcome named(const char* image, const char* scenario, setting s) {
  outcome o;
  o.image = image;
  o.scenario = scenario;
  o.timing = s;
  return o;
}

void finish(outcome& o, const runner& c, const sim::machine& m) {
  o.fault = c.fault();
  // The simulated time is read from the machine's clock at this call, so it must come after the
  // run.
  o.simulated_ms = ms(m, m.now());
}

const std::vector<scenario>& scenarios() {
  // The static is built once, on first use, and this order is the order in which the report runs
  // and lists scenarios. Captureless lambdas convert to the plain function pointer, binding
  // lamp_scan's and lamp_wire's extra arguments.
  static const std::vector<scenario> all = {
      {"lamp_scan", [](setting s) { return lamp_scan(s, false); }},
      {"lamp_traffic", [](setting s) { return lamp_scan(s, true); }},
      {"lamp_staging", lamp_staging},
      {"lamp_saturated", lamp_saturated},
      {"lamp_wire_longest", [](setting s) { return lamp_wire(s, wire_class::longest_headers, false); }},
      {"lamp_wire_longest_good", [](setting s) { return lamp_wire(s, wire_class::longest_headers, true); }},
      {"lamp_wire_crc", [](setting s) { return lamp_wire(s, wire_class::wrong_crc, false); }},
      {"lamp_wire_crc_good", [](setting s) { return lamp_wire(s, wire_class::wrong_crc, true); }},
      {"lamp_wire_cut", [](setting s) { return lamp_wire(s, wire_class::cut_short, false); }},
      {"lamp_wire_cut_good", [](setting s) { return lamp_wire(s, wire_class::cut_short, true); }},
      {"drill_idle", drill_idle},
      {"drill_configuration", drill_configuration},
      {"drill_single_adc", drill_single_adc},
      {"drill_stream", drill_stream},
      {"drill_current_trip", drill_current_trip},
      {"vacuum_slots", vacuum_slots},
      {"motor_diag", motor_diag},
      {"foc_probe", foc_probe},
  };
  return all;
}

}  // namespace timed
