// timing_report [SCENARIO...]: runs the program images' scenarios (every
// one, or those named) on the timed core in both settings and prints, per
// image and scenario, every figure against its limit (OVER where the
// pessimistic setting breaks it) and what the image's records show went
// wrong, after a header that says what its rows are.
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
  // Values of 100 or more, and whole values, print without decimals, and others print with two;
  // 123.4 gives "123", 7.0 gives "7" and 3.456 gives "3.46".
  snprintf(text, sizeof text, v >= 100.0 || v == static_cast<long long>(v) ? "%.0f" : "%.2f", v);
  return text;
}

// The benchmark's cycle estimate of the same observer and controller steps
// (QEMU's instructions by the M4's table, no wait states), when the bench
// target has run: its program bench_drill_smo_cycles_m4hard
// (tools/bench/drill_smo) leaves it beside itself.
void print_estimate() {
  // TIMED_BENCH_DIR comes from the build; if the file is missing, only a hint is printed.
  std::ifstream in(TIMED_BENCH_DIR "/bench_drill_smo_cycles_m4hard.estimate.txt");
  if (!in) {
    printf("  cycle estimate: run the bench target for it (cmake --build build/host --target bench)\n");
    return;
  }
  printf("  cycle estimate of the same steps, from the bench:\n");
  for (std::string line; std::getline(in, line);) {
    // Only the overall worst lines are kept, and the per-function " by " breakdowns are skipped.
    if (line.find("worst") != std::string::npos && line.find(" by ") == std::string::npos) {
      printf("  %s\n", line.c_str());
    }
  }
}

constexpr const char* kUsage = "usage: timing_report [SCENARIO...]   every scenario, or those named:";

// What the rows are, once before the scenarios.
constexpr const char* kHeader =
    "Each scenario runs its image twice on the timed core, in the optimistic and in the pessimistic\n"
    "setting, and each row gives a figure of both runs; limits hold on the pessimistic one.\n"
    "  A row with a limit: the worst the run saw, against that limit (OVER: the pessimistic figure\n"
    "    breaks it). The timed tests hold tighter goals (the README's tables).\n"
    "  A row whose limit column shows only its unit has no limit: it shows where the time goes.\n"
    "  \"(the image's record)\", \"pass window, STATE\" and \"failure chain pass\": the drill's own timing\n"
    "    module, in its cycle counter's cycles and TIM2's microseconds, from the window's opening to its\n"
    "    closing (by the state its pass began in); the drill's limits and goals judge these.\n"
    "  \"start to start after a busy pass, STATE\": the core's clock from a busy pass's entry to the next.\n"
    "  \"timed pass, STATE\" (drill), \"diagnostics pass\" and \"input pass\" (lamp): the timed core's count\n"
    "    of the pass function's whole call, entry to return; the drill's takes in the opening and the\n"
    "    closing around its window, so it exceeds the pass window. \"worst, by function\": the longest\n"
    "    call's cycles by the function that spent them, each callee apart.\n"
    "  Each setting is a run of its own: other instruction times move where a timer's tick, a bus byte\n"
    "    or a reply falls in the loop, so a worst case can come from another pass in each run and an\n"
    "    optimistic figure can stand above the pessimistic one.\n";

void usage(FILE* out) {
  fprintf(out, "%s\n", kUsage);
  for (const timed::scenario& sc : timed::scenarios()) {
    fprintf(out, "  %s\n", sc.name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Every name is checked before any scenario runs, so a misspelt one exits with 2 at once rather
  // than after long simulations; a help flag exits 0 only if no unknown name comes before it.
  const std::vector<std::string> wanted(argv + 1, argv + argc);
  for (const std::string& w : wanted) {
    if (w == "-h" || w == "--help") {
      usage(stdout);
      return 0;
    }
    const auto& all = timed::scenarios();
    if (std::none_of(all.begin(), all.end(), [&w](const timed::scenario& sc) { return w == sc.name; })) {
      fprintf(stderr, "timing_report: no scenario '%s'\n", w.c_str());
      usage(stderr);
      return 2;
    }
  }
  printf("%s\n", kHeader);
  for (const timed::scenario& sc : timed::scenarios()) {
    // Scenarios run in registry order, not command-line order, and a name given twice runs once.
    if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), sc.name) == wanted.end()) {
      continue;
    }
    // Each setting's wall time is taken separately from the shared midpoint.
    const steady::time_point started = steady::now();
    const timed::outcome opt = sc.run(timed::setting::optimistic);
    const steady::time_point between = steady::now();
    const timed::outcome pes = sc.run(timed::setting::pessimistic);
    const double opt_seconds = std::chrono::duration<double>(between - started).count();
    const double pes_seconds = std::chrono::duration<double>(steady::now() - between).count();
    // The verdict comes from the pessimistic run alone, matching the header's rule that limits
    // hold on it.
    printf("%s: %s (%s)\n", pes.image.c_str(), pes.scenario.c_str(), pes.holds() ? "holds" : "DOES NOT HOLD");
    // The label column is at least 58 wide and grows to the longest pessimistic label so that the
    // numbers stay aligned.
    int width = 58;
    for (const timed::figure& p : pes.figures) {
      width = std::max(width, static_cast<int>(p.what.size()));
    }
    if (pes.figures.empty()) {
      printf("  no timed figures: the image's records judge the run\n");
    } else {
      printf("  %-*s %14s %14s %10s\n", width, "", "optimistic", "pessimistic", "limit");
    }
    // Rows follow the pessimistic figures, and the optimistic value is found by matching both
    // label and unit. If several match, the last one wins, and "-" marks a figure that the
    // optimistic run lacked.
    for (size_t n = 0; n < pes.figures.size(); ++n) {
      const timed::figure& p = pes.figures[n];
      std::string o = "-";
      for (const timed::figure& f : opt.figures) {
        if (f.what == p.what && f.unit == p.unit) {
          o = number(f.value);
        }
      }
      // A figure with limit 0 shows only its unit in the limit column.
      const std::string limit = p.limit > 0 ? number(p.limit) + " " + p.unit : p.unit;
      printf("  %-*s %14s %14s %10s%s\n", width, p.what.c_str(), o.c_str(), number(p.value).c_str(), limit.c_str(),
             p.over() ? "  OVER" : "");
      if (!p.where.empty()) {
        printf("      worst, by function: %s\n", p.where.c_str());
      }
    }
    // Faults and failures are printed for both runs, each tagged with its setting, since the two
    // runs can differ.
    for (const timed::outcome* x : {&opt, &pes}) {
      if (!x->fault.empty()) {
        printf("  %s: the core faulted: %s\n", timed::name_of(x->timing), x->fault.c_str());
      }
      for (const std::string& f : x->failures) {
        printf("  %s: %s\n", timed::name_of(x->timing), f.c_str());
      }
    }
    // Only this scenario is followed by the bench's estimate of the same steps.
    if (std::string(sc.name) == "motor_diag") {
      print_estimate();
    }
    printf("  (%.0f ms simulated in %.1f + %.1f s)\n\n", pes.simulated_ms, opt_seconds, pes_seconds);
    // Flushing lets each finished scenario appear while the next, possibly long, one runs.
    fflush(stdout);
  }
  return 0;
}
