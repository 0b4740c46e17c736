// Calls of watched functions on the timed core, each from its entry to its
// return, as the runner sees them at its block boundaries: how many, the
// longest and where its cycles went, the longest start-to-start gap, grouped
// by a state read at each entry. A call returns when a block starts at its
// return address with the stack pointer it was entered with, so a recursive
// or re-entered call is not mistaken for its end.
#ifndef TOOLS_TIMED_CALL_WATCHES_H
#define TOOLS_TIMED_CALL_WATCHES_H

#include <stdint.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/sim/sim.h"
#include "tools/timed/elf_image.h"

namespace timed {

// The calls of one state.
struct call_figures {
  uint64_t count = 0;
  sim::cycles worst = 0;      // longest call, machine cycles
  sim::cycles worst_gap = 0;  // longest start to start, from the previous call of any state
  // Machine cycles of the longest call by function (callees and handlers
  // taken in the call count as themselves; function names demangled as
  // the ELF has them).
  std::map<std::string, uint64_t> worst_by_function;
};

class call_watches {
 public:
  // The function number that stands for exception entries and returns; the
  // others index the image's functions, -1 for code outside any.
  static constexpr int kExceptions = -2;

  // `sp` and `lr` read the CPU's registers, at a call's entry and return.
  call_watches(const elf_image& image, std::function<uint32_t()> sp, std::function<uint32_t()> lr);

  // Watches `function`, its calls grouped by what `state_of` says at each
  // entry (one group when it is empty); returns the watch's number.
  int add(const std::string& function, std::function<std::string()> state_of);
  // Runs `f` at each entry, before the call's first instruction, after the
  // functions added before it.
  void on_entry(int watch, std::function<void()> f);
  const std::map<std::string, call_figures>& calls(int watch) const;

  // `took` machine cycles spent in function `fn`, counted in each open call.
  void tally(int fn, sim::cycles took);
  // Before the block at `address` runs, at machine time `now`: each open
  // call that returns there ends. True when one of them is watch `stop_on`.
  bool close_returns(uint32_t address, sim::cycles now, int stop_on);
  // Then each call that the block enters begins, and its on_entry functions
  // run.
  void open_entries(uint32_t address, sim::cycles now);

 private:
  struct watched {
    uint32_t entry = 0;
    std::function<std::string()> state_of;
    std::vector<std::function<void()>> at_entry;
    bool open = false;
    uint32_t ret = 0;  // return address of the open call
    uint32_t sp = 0;   // stack pointer at its entry
    sim::cycles started = 0;
    sim::cycles previous_start = 0;
    bool have_previous = false;
    std::string state;
    std::map<int, uint64_t> tally;  // machine cycles of the open call by function number
    std::map<std::string, call_figures> figures;
  };

  std::string function_name(int fn) const;

  const elf_image& image_;
  std::function<uint32_t()> sp_;
  std::function<uint32_t()> lr_;
  std::vector<watched> watches_;
};

}  // namespace timed

#endif
