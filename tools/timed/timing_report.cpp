// timing_report [scenario...]: runs the program images' scenarios on the
// timed core in both settings and prints, per image and scenario, every
// figure against its limit (OVER where the pessimistic setting breaks it)
// and what the image's records show went wrong.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tools/timed/scenarios.h"

namespace {

using steady = std::chrono::steady_clock;

std::string number(double v) {
  char text[32];
  snprintf(text, sizeof text, v >= 100.0 || v == static_cast<long long>(v) ? "%.0f" : "%.2f", v);
  return text;
}

// The benchmark's cycle estimate of the same observer and controller steps
// (QEMU's instructions by the M4's table, no wait states), when the bench
// target has run: its program bench_drill_smo_cycles_m4hard
// (tools/bench/drill_smo) leaves it beside itself.
void print_estimate() {
  std::ifstream in(TIMED_BENCH_DIR "/bench_drill_smo_cycles_m4hard.estimate.txt");
  if (!in) {
    printf("  cycle estimate: run the bench target for it (cmake --build build/host --target bench)\n");
    return;
  }
  printf("  cycle estimate of the same steps, from the bench:\n");
  for (std::string line; std::getline(in, line);) {
    if (line.find("worst") != std::string::npos && line.find(" by ") == std::string::npos) {
      printf("  %s\n", line.c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wanted(argv + 1, argv + argc);
  for (const timed::scenario& sc : timed::scenarios()) {
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), sc.name) == wanted.end()) {
      continue;
    }
    const steady::time_point started = steady::now();
    const timed::outcome opt = sc.run(timed::setting::optimistic);
    const steady::time_point between = steady::now();
    const timed::outcome pes = sc.run(timed::setting::pessimistic);
    const double opt_seconds = std::chrono::duration<double>(between - started).count();
    const double pes_seconds = std::chrono::duration<double>(steady::now() - between).count();
    printf("%s: %s (%s)\n", pes.image.c_str(), pes.scenario.c_str(), pes.holds() ? "holds" : "DOES NOT HOLD");
    printf("  %-58s %14s %14s %10s\n", "", "optimistic", "pessimistic", "limit");
    for (size_t n = 0; n < pes.figures.size(); ++n) {
      const timed::figure& p = pes.figures[n];
      std::string o = "-";
      for (const timed::figure& f : opt.figures) {
        if (f.what == p.what && f.unit == p.unit) {
          o = number(f.value);
        }
      }
      const std::string limit = p.limit > 0 ? number(p.limit) + " " + p.unit : p.unit;
      printf("  %-58s %14s %14s %10s%s\n", p.what.c_str(), o.c_str(), number(p.value).c_str(), limit.c_str(),
             p.over() ? "  OVER" : "");
      if (!p.where.empty()) {
        printf("      worst, by function: %s\n", p.where.c_str());
      }
    }
    for (const timed::outcome* x : {&opt, &pes}) {
      if (!x->fault.empty()) {
        printf("  %s: the core faulted: %s\n", timed::name_of(x->timing), x->fault.c_str());
      }
      for (const std::string& f : x->failures) {
        printf("  %s: %s\n", timed::name_of(x->timing), f.c_str());
      }
    }
    if (std::string(sc.name) == "motor_diag") {
      print_estimate();
    }
    printf("  (%.0f ms simulated in %.1f + %.1f s)\n\n", pes.simulated_ms, opt_seconds, pes_seconds);
    fflush(stdout);
  }
  return 0;
}
