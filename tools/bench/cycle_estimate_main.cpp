// cycle_estimate <harness> <budget cycles> <label>=<symbol>...
// Reads QEMU's block log (-d in_asm,exec,nochain) on stdin and prints the
// estimated cycles of each kind of step, of whole steps against the budget,
// and where the cycles of the costliest and of the mean step go
// (cycle_estimate.h has the timings and the rules).
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>

#include "tools/bench/cycle_estimate.h"

namespace {

// Formats total / n with one decimal and prints "0.0" when n is zero instead of dividing by it;
// for example, total 7 over n 2 gives "3.5".
std::string mean(uint64_t total, uint64_t n) {
  char text[32];
  snprintf(text, sizeof text, "%.1f", n == 0 ? 0.0 : static_cast<double>(total) / static_cast<double>(n));
  return text;
}

// Prints the tally's cycles per kind and then per function, each divided by steps; the worst step
// passes 1, so its own totals print unchanged.
void print_breakdown(const char* what, const cycles::tally& t, uint64_t steps) {
  printf("  %s by kind:", what);
  const char* sep = " ";
  for (int k = 0; k < cycles::k_kinds; ++k) {
    printf("%s%s %s", sep, cycles::kKindNames[k], mean(t.by_kind[k], steps).c_str());
    sep = ", ";
  }
  printf("\n  %s by function:", what);
  std::vector<std::pair<uint64_t, std::string>> fns;
  for (const auto& f : t.by_fn) {
    fns.emplace_back(f.second, f.first);
  }
  // Sorting through reverse iterators puts the (cycles, name) pairs in descending order, so the
  // costliest function is printed first.
  std::sort(fns.rbegin(), fns.rend());
  sep = " ";
  for (const auto& f : fns) {
    printf("%s%s %s", sep, f.second.c_str(), mean(f.first, steps).c_str());
    sep = ", ";
  }
  printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s <harness> <budget cycles> <label>=<symbol>...\n", argv[0]);
    return 2;
  }
  // strtoull gives 0 for text that is not a number; the percentage below then prints "0.0",
  // because mean guards a zero divisor.
  const uint64_t budget = strtoull(argv[2], nullptr, 10);
  std::vector<std::string> labels;
  std::vector<std::string> symbols;
  for (int a = 3; a < argc; ++a) {
    const std::string arg = argv[a];
    // An argument without '=' serves as both label and symbol: substr(0, npos) is the whole
    // string.
    const size_t eq = arg.find('=');
    labels.push_back(arg.substr(0, eq));
    symbols.push_back(eq == std::string::npos ? arg : arg.substr(eq + 1));
  }
  cycles::estimator e(argv[1], symbols);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // A false return from feed ends the run at once with status 1, printing the offending log
    // line.
    if (!e.feed(line)) {
      fprintf(stderr, "cycle_estimate: a block ran that the log never showed translated: %s\n", line.c_str());
      return 1;
    }
  }
  e.finish();
  const cycles::figures& whole = e.whole();
  // With no whole step there is nothing to average, so the run exits with status 1 before any
  // figures print.
  if (whole.steps == 0u) {
    fprintf(stderr, "cycle_estimate: no step of %s ran\n", symbols[0].c_str());
    return 1;
  }
  printf("  estimated Cortex-M4 cycles (instruction timings, taken branch 1 + 2, no wait states):\n");
  for (size_t s = 0; s < symbols.size(); ++s) {
    const cycles::figures& f = e.parts()[s];
    printf("  %s: mean %s, worst %llu cycles per step (mean %s, worst %llu instructions; %llu steps)\n",
           labels[s].c_str(), mean(f.cycles, f.steps).c_str(), static_cast<unsigned long long>(f.worst_cycles),
           mean(f.insns, f.steps).c_str(), static_cast<unsigned long long>(f.worst_insns),
           static_cast<unsigned long long>(f.steps));
  }
  printf("  together: mean %s, worst %llu cycles per step against the budget of %llu cycles (worst %s%% of it)\n",
         mean(whole.cycles, whole.steps).c_str(), static_cast<unsigned long long>(whole.worst_cycles),
         static_cast<unsigned long long>(budget), mean(whole.worst_cycles * 100u, budget).c_str());
  print_breakdown("worst step", e.worst(), 1u);
  // The mean step divides each summed cycle count by the number of whole steps.
  print_breakdown("mean step", e.all(), whole.steps);
  return 0;
}
