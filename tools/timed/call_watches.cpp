#include "tools/timed/call_watches.h"

#include <algorithm>

namespace timed {

call_watches::call_watches(const elf_image& image, std::function<uint32_t()> sp, std::function<uint32_t()> lr)
    : image_(image), sp_(std::move(sp)), lr_(std::move(lr)) {}

int call_watches::add(const std::string& function, std::function<std::string()> state_of) {
  watched w;
  w.entry = image_.find(function).address;
  w.state_of = std::move(state_of);
  watches_.push_back(std::move(w));
  return static_cast<int>(watches_.size() - 1u);
}

void call_watches::on_entry(int watch, std::function<void()> f) {
  watches_.at(static_cast<size_t>(watch)).at_entry.push_back(std::move(f));
}

const std::map<std::string, call_figures>& call_watches::calls(int watch) const {
  return watches_.at(static_cast<size_t>(watch)).figures;
}

void call_watches::tally(int fn, sim::cycles took) {
  for (watched& w : watches_) {
    if (w.open) {
      w.tally[fn] += took;
    }
  }
}

std::string call_watches::function_name(int fn) const {
  return fn == kExceptions ? "(exception entry and return)"
         : fn < 0          ? "(no symbol)"
                           : image_.functions()[static_cast<size_t>(fn)].readable;
}

bool call_watches::close_returns(uint32_t address, sim::cycles now, int stop_on) {
  bool stop = false;
  for (size_t n = 0; n < watches_.size(); ++n) {
    watched& w = watches_[n];
    if (!w.open || address != w.ret || sp_() != w.sp) {
      continue;
    }
    w.open = false;
    const sim::cycles took = now - w.started;
    call_figures& f = w.figures[w.state];
    ++f.count;
    stop = stop || static_cast<int>(n) == stop_on;
    if (took > f.worst) {
      f.worst = took;
      f.worst_by_function.clear();
      for (const auto& part : w.tally) {
        f.worst_by_function[function_name(part.first)] += part.second;
      }
    }
  }
  return stop;
}

void call_watches::open_entries(uint32_t address, sim::cycles now) {
  for (watched& w : watches_) {
    if (w.open || address != w.entry) {
      continue;
    }
    w.open = true;
    w.ret = lr_() & ~1u;
    w.sp = sp_();
    w.started = now;
    w.tally.clear();
    w.state = w.state_of ? w.state_of() : std::string();
    if (w.have_previous) {
      call_figures& f = w.figures[w.state];
      f.worst_gap = std::max(f.worst_gap, w.started - w.previous_start);
    }
    w.previous_start = w.started;
    w.have_previous = true;
    for (const auto& f : w.at_entry) {
      f();
    }
  }
}

}  // namespace timed
