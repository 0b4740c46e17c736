// The drill's timed scenarios: idle passes, the DRV8316's configuration,
// the single ADC, the stream with live current and a current trip, each
// run from the bench's entry points as its debugger calls them.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "drill_target/include/drill_image.h"
#include "stm32_shared/include/stm32g431.h"
#include "tools/timed/scenario_rig.h"

namespace timed {

namespace {

const char* const kConfigStates[] = {"DC_IDLE",    "DC_SLEEP", "DC_WAKE",  "DC_SUBMIT",
                                     "DC_RECEIVE", "DC_READY", "DC_FAILED"};
const char* const kDualStates[] = {"DU_IDLE", "DU_REG",  "DU_CAL",  "DU_GAP",    "DU_ENABLE", "DU_READY",
                                   "DU_WAIT", "DU_STOP", "DU_DONE", "DU_STREAM", "DU_FAILED"};
const char* const kAdcStates[] = {"DA_IDLE",  "DA_REGULATOR", "DA_CALIBRATION", "DA_CAL_GAP", "DA_ENABLE",
                                  "DA_READY", "DA_CONVERT",   "DA_DONE",        "DA_FAILED"};
const char* const kCurrentStates[] = {"CQ_IDLE", "CQ_ZEROING", "CQ_READY", "CQ_FAILED"};
const char* const kTimingFaults[] = {"DT_NONE", "DT_CLOCK", "DT_COUNTER", "DT_LIMIT", "DT_SEQUENCE"};
static_assert(DC_FAILED == 6 && DU_FAILED == 10 && DA_FAILED == 8 && CQ_FAILED == 3 && DT_SEQUENCE == 4,
              "the names follow the states' numbers");

// The drill board with its image, and the bench's way of starting steps.
struct drill_rig {
  explicit drill_rig(setting s) : c(chip, chip.core, elf, facts_of(chip), s) {
    pass = c.watch(IMAGE_SYMBOL(drill_timed_foreground), [this] { return state(); });
    // Whether a transaction is open at each poll: the configuration, the
    // transport's one user, waits for a reply exactly while one is.
    spi = c.watch(IMAGE_SYMBOL(drill_spi_poll), [this] { return config().state == DC_RECEIVE ? "open" : "closed"; });
    c.on_entry(pass, [this] { at_pass(); });
    // Each stream service's time is the argument of its poll.
    c.on_entry(c.watch(IMAGE_SYMBOL(drill_dual_poll)), [this] {
      if (dual() == DU_STREAM) {
        at_service(c.argument(0));
      }
    });
  }

  dc_runtime config() const { return c.get<dc_runtime>(IMAGE_SYMBOL(drill_config)); }
  dt_record timing() const { return c.get<dt_record>(IMAGE_SYMBOL(drill_debug_timing)); }
  uint8_t dual() const { return c.get<uint8_t>(IMAGE_SYMBOL(drill_dual_state)); }
  uint8_t adc() const { return c.get<uint8_t>(IMAGE_SYMBOL(drill_adc_state)); }
  uint32_t current() const { return c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current)).state; }

  // The modules at work in a pass, e.g. "DC_READY, DU_STREAM, CQ_READY".
  std::string state() const {
    std::string s = name_in(kConfigStates, config().state);
    if (dual() != DU_IDLE) {
      s += ", " + name_in(kDualStates, dual());
    }
    if (adc() != DA_IDLE) {
      s += ", " + name_in(kAdcStates, adc());
    }
    if (current() != CQ_IDLE) {
      s += ", " + name_in(kCurrentStates, current());
    }
    return s;
  }

  bool halted() const { return c.faulted() || timing().fault != DT_NONE; }

  // Runs until the loop waits for an interrupt after an idle pass (the bench
  // commands' idle point) or `limit` passes.
  bool to_idle_point(sim::cycles limit = 0) {
    const sim::cycles end = chip.now() + (limit != 0u ? limit : chip.ms(5));
    while (!c.asleep() && !halted() && chip.now() < end) {
      c.run_for(chip.us(5));
    }
    return c.asleep() && !halted();
  }
  // `now` as the bench reads it: TIM2's counter through the debug port,
  // which costs the core nothing.
  uint32_t now() {
    uint32_t t = 0;
    if (!chip.master_read(stm32g431::TIM2.address + offsetof(stm32g431::tim_regs, CNT), 4, &t)) {
      throw std::runtime_error("TIM2 CNT did not read");
    }
    return t;
  }
  // A bench step: the entry point called on the core, its time kept.
  bool step(const char* function, std::initializer_list<uint32_t> args) {
    const sim::cycles before = chip.now();
    const bool ok = c.call(function, args, chip.ms(1)) != 0u;
    sim::cycles& worst = steps[function];
    worst = std::max(worst, chip.now() - before);
    return ok;
  }
  // A step whose pointed-to argument lies below the stack: taken after the
  // last run, whose passes would reuse that memory.
  bool step_with_buffer(const char* function, size_t bytes, uint32_t* buffer) {
    *buffer = c.scratch(bytes);
    return step(function, {*buffer, now()});
  }
  // The stream and, in the same halt, its zero on `profile`, as the
  // debugger's drill_bench_stream makes them (the profile written while the
  // core is stopped between the two calls, which costs it nothing).
  bool stream_with_zero(const cq_profile& p) {
    const sim::cycles before = chip.now();
    bool ok = step(IMAGE_SYMBOL(drill_dual_stream_start), {now()});
    if (ok) {
      const uint32_t profile = c.scratch(sizeof p);
      c.write(profile, &p, sizeof p);
      ok = step(IMAGE_SYMBOL(drill_current_bench_begin), {profile, now(), 1u});
    }
    halt_cost = chip.now() - before;
    return ok;
  }
  // Runs until `done` or a halt, at most `limit`.
  void run_until(const std::function<bool()>& done, sim::cycles limit) {
    const sim::cycles end = chip.now() + limit;
    while (!done() && !halted() && chip.now() < end) {
      c.run_for(chip.us(100));
    }
  }

  // At each pass's entry: the image's own measure of the last window, by the
  // state its pass began in (the record holds the last pass's when the next
  // one begins); the start-to-start time after a busy pass on the core's
  // clock; and a transaction's start and take from the configuration's
  // record (the phase of a step's word, then of its reply).
  void at_pass() {
    const dt_record t = timing();
    if (!pass_state.empty() && t.windows != windows_seen) {
      window& w = windows[pass_state];
      w.cycles = std::max(w.cycles, t.last_cycles);
      w.us = std::max(w.us, t.last_us);
      if (t.active_windows != active_seen) {
        w.after_busy = std::max(w.after_busy, chip.now() - pass_began);
      }
    }
    windows_seen = t.windows;
    active_seen = t.active_windows;
    last_seen = t.last_cycles;
    pass_state = state();
    pass_began = chip.now();
    const dc_runtime cfg = config();
    if (cfg.state == DC_RECEIVE) {
      word_step = cfg.step;
      word_at = cfg.phase;
    } else if (word_step >= 0 && cfg.step == word_step + 1) {
      take_us = std::max(take_us, cfg.phase - word_at);
      word_step = -1;
    }
  }
  // At each stream service, `t` its time: the gap to the last time the
  // module marked (the previous service's, or the sample it latched), and
  // for a service that latched, its latch time after the mark it ran
  // against. A sample is published in the pass that latched it, and every
  // sample of a stream carries the stream's start as `armed_us`.
  void at_service(uint32_t t) {
    const du_sample last = c.get<du_sample>(IMAGE_SYMBOL(drill_debug_stream_sample));
    const uint32_t received = c.u32(IMAGE_SYMBOL(drill_debug_stream_received));
    if (services == 0u) {
      first_service = t;
    } else {
      if (received != received_seen) {
        const uint32_t marked = services == 1u ? last.armed_us : before_last;
        latch_us = std::max(latch_us, last.observed_us - marked);
        mark = last.observed_us;
      }
      service_us = std::max(service_us, t - mark);
    }
    ++services;
    before_last = mark;
    mark = t;
    received_seen = received;
  }

  // The figures of the run: the image's own timing record, the passes by
  // state as the core measured them, the SPI transport's poll gap and take,
  // the stream's service gaps and latch, the bench steps' time; then the
  // run's end.
  void report(outcome& o) {
    const dt_record t = timing();
    // A window that broke the budget closed no pass: the halted pass's own.
    if (t.fault != DT_NONE && !pass_state.empty() && t.windows == windows_seen && t.last_cycles != last_seen) {
      window& w = windows[pass_state];
      w.cycles = std::max(w.cycles, t.last_cycles);
      w.us = std::max(w.us, t.last_us);
    }
    o.figures.push_back(
        {"worst pass (the image's record)", static_cast<double>(t.max_cycles), DT_CYCLES, "cycles", ""});
    o.figures.push_back({"worst pass (the image's record)", static_cast<double>(t.max_us), DT_US, "us", ""});
    o.figures.push_back(
        {"start to start after a busy pass (the image's record)", static_cast<double>(t.max_gap_us), DT_US, "us", ""});
    for (const auto& w : windows) {
      o.figures.push_back({"pass window, " + w.first, static_cast<double>(w.second.cycles), DT_CYCLES, "cycles", ""});
      o.figures.push_back({"pass window, " + w.first, static_cast<double>(w.second.us), DT_US, "us", ""});
      if (w.second.after_busy != 0u) {
        o.figures.push_back({"start to start after a busy pass, " + w.first, static_cast<double>(w.second.after_busy),
                             DT_CYCLES, "cycles", ""});
      }
    }
    for (const auto& st : c.calls(pass)) {
      o.figures.push_back(
          {"timed pass, " + st.first, static_cast<double>(st.second.worst), 0, "cycles", where_of(st.second)});
    }
    const auto open = c.calls(spi).find("open");
    if (open != c.calls(spi).end()) {
      o.figures.push_back(
          {"SPI poll gap, a transaction open", us(chip, open->second.worst_gap), drill_spi::POLL_GAP_US, "us", ""});
    }
    if (take_us != 0u) {
      o.figures.push_back(
          {"SPI transaction, start to take", static_cast<double>(take_us), drill_spi::TAKE_US, "us", ""});
    }
    if (services != 0u) {
      const du_sample last = c.get<du_sample>(IMAGE_SYMBOL(drill_debug_stream_sample));
      if (last.sequence != 0u) {
        o.figures.push_back({"stream service gap, the first after the start",
                             static_cast<double>(first_service - last.armed_us), 30, "us", ""});
      }
      o.figures.push_back({"stream service gap", static_cast<double>(service_us), 30, "us", ""});
      o.figures.push_back({"stream latch after the last service", static_cast<double>(latch_us), 40, "us", ""});
    }
    for (const auto& st : steps) {
      o.figures.push_back({std::string("bench step ") + st.first, us(chip, st.second), 0, "us", ""});
    }
    if (halt_cost != 0u) {
      o.figures.push_back({"bench steps in the stream's halt", us(chip, halt_cost), 0, "us", ""});
    }
    if (t.fault != DT_NONE) {
      o.failures.push_back(std::string("timing fault ") + name_in(kTimingFaults, t.fault) + ": the image halted in " +
                           name_in(kConfigStates, config().state) + " (last pass " + std::to_string(t.last_cycles) +
                           " cycles, " + std::to_string(t.last_us) + " us, gap " + std::to_string(t.last_gap_us) +
                           " us)");
    }
    o.records["fault"] = t.fault;
    o.records["windows"] = t.windows;
    o.records["active_windows"] = t.active_windows;
    o.records["max_cycles"] = t.max_cycles;
    o.records["config_state"] = config().state;
    o.records["dual_state"] = dual();
    o.records["adc_state"] = adc();
    o.records["current_state"] = current();
    finish(o, c, chip);
  }

  struct window {
    uint32_t cycles = 0;
    uint32_t us = 0;
    sim::cycles after_busy = 0;  // start to start, when the pass before was busy
  };

  sim::stm32g431 chip;
  elf_image elf{firmware_elf("drill_firmware")};
  runner c;
  int pass = -1;
  int spi = -1;
  std::map<std::string, window> windows;  // the worst window by the state its pass began in
  std::string pass_state;
  uint32_t windows_seen = 0;
  uint32_t active_seen = 0;
  uint32_t last_seen = 0;
  sim::cycles pass_began = 0;
  int word_step = -1;  // the configuration step whose word is out, or -1
  uint32_t word_at = 0;
  uint32_t take_us = 0;
  uint64_t services = 0;
  uint32_t first_service = 0;
  uint32_t mark = 0;         // the stream's last service or latch
  uint32_t before_last = 0;  // the mark the last service ran against
  uint32_t received_seen = 0;
  uint32_t service_us = 0;
  uint32_t latch_us = 0;
  std::map<std::string, sim::cycles> steps;  // the longest of each bench step
  sim::cycles halt_cost = 0;
};

// Boot, then a configuration run from the idle point; false when the
// driver did not end up DC_READY.
bool configure(drill_rig& d, outcome& o) {
  d.c.run_for(d.chip.ms(3));
  if (!d.to_idle_point()) {
    o.failures.push_back("the loop never reached its idle point after boot");
    return false;
  }
  if (!d.step(IMAGE_SYMBOL(drill_config_bench_begin), {d.now(), 1u})) {
    o.failures.push_back("drill_config_bench_begin refused");
    return false;
  }
  d.run_until([&d] { return d.config().state == DC_READY || d.config().state == DC_FAILED; }, d.chip.ms(50));
  if (d.config().state != DC_READY) {
    o.failures.push_back("the configuration ended in " + name_in(kConfigStates, d.config().state) + " (error " +
                         std::to_string(d.config().error) + ")");
    return false;
  }
  return true;
}

// Configured, the dual ADC up, the stream started with its current-sense
// zero on `profile` and the zero taken from phase levels of 2048 and 2050
// counts, each bench step made as the debugger makes it; false when the
// current module did not reach CQ_READY.
bool zeroed_stream(drill_rig& d, outcome& o, const cq_profile& p) {
  d.chip.adc12.adc1.set_level(2048);
  d.chip.adc12.adc2.set_level(2050);
  if (configure(d, o) && d.to_idle_point() && d.step(IMAGE_SYMBOL(drill_dual_bench_begin), {d.now(), 1u})) {
    d.run_until([&d] { return d.dual() == DU_READY || d.dual() == DU_FAILED; }, d.chip.ms(20));
    if (d.dual() == DU_READY && d.to_idle_point() && d.stream_with_zero(p)) {
      d.run_until([&d] { return d.current() != CQ_ZEROING; }, d.chip.ms(50));
    }
  }
  if (d.current() != CQ_READY) {
    o.failures.push_back("the stream and live current did not run: " + d.state() + " (dual error " +
                         std::to_string(d.c.u32(IMAGE_SYMBOL(drill_dual_error))) + ", current fault " +
                         std::to_string(d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current)).fault) + ")");
    return false;
  }
  return true;
}

}  // namespace

outcome drill_idle(setting s) {
  outcome o = named("drill_firmware", "boot, then 20 ms of idle passes", s);
  drill_rig d(s);
  d.c.run_for(d.chip.ms(20));
  if (d.timing().windows == 0u) {
    o.failures.push_back("no pass ran");
  }
  o.records["drill_debug_tick_wakeups"] = d.c.u32(IMAGE_SYMBOL(drill_debug_tick_wakeups));
  d.report(o);
  return o;
}

outcome drill_configuration(setting s) {
  outcome o = named("drill_firmware", "boot, then the DRV8316 configured to READY", s);
  drill_rig d(s);
  if (configure(d, o)) {
    d.c.run_for(d.chip.ms(5));  // and stays there, idle
    o.records["drv_awake"] = d.chip.drv.awake() ? 1u : 0u;
  }
  d.report(o);
  return o;
}

outcome drill_single_adc(setting s) {
  outcome o = named("drill_firmware", "configured, then the single ADC's bring-up and one capture", s);
  drill_rig d(s);
  for (uint16_t v : {100, 1000, 3000, 4095}) {
    d.chip.adc12.adc1.push(v);
  }
  if (configure(d, o) && d.to_idle_point()) {
    if (!d.step(IMAGE_SYMBOL(drill_adc_bench_begin), {d.now(), 1u})) {
      o.failures.push_back("drill_adc_bench_begin refused");
    } else {
      d.run_until([&d] { return d.adc() == DA_READY || d.adc() == DA_FAILED; }, d.chip.ms(20));
      if (d.adc() == DA_READY && d.to_idle_point() && d.step(IMAGE_SYMBOL(drill_adc_capture_start), {d.now()})) {
        d.run_until([&d] { return d.adc() == DA_DONE || d.adc() == DA_FAILED; }, d.chip.ms(2));
        uint32_t sample = 0;
        if (d.adc() == DA_DONE && d.to_idle_point() &&
            d.step_with_buffer(IMAGE_SYMBOL(drill_adc_take), sizeof(da_sample), &sample)) {
          const da_sample got = d.c.read<da_sample>(sample);
          o.records["raw0"] = got.raw[0];
          o.records["raw3"] = got.raw[3];
        }
      }
      if (d.adc() != DA_READY) {
        o.failures.push_back("the single ADC capture ended in " + name_in(kAdcStates, d.adc()) + " (error " +
                             std::to_string(d.c.get<uint8_t>(IMAGE_SYMBOL(drill_adc_error))) + ")");
      }
    }
  }
  d.report(o);
  return o;
}

outcome drill_stream(setting s) {
  outcome o = named("drill_firmware", "configured, stream, current-sense zero and 1 s of live current", s);
  drill_rig d(s);
  if (zeroed_stream(d, o, {3300000, 3300000, 500})) {
    // 100 counts above the zero on phase A: 269 mA.
    d.chip.adc12.adc1.set_level(2148);
    d.run_until([] { return false; }, d.chip.ms(1000));
    const cq_record q = d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current));
    o.records["sense_a_ma"] = static_cast<uint32_t>(q.sense_a_ma);
    o.records["last_sequence"] = q.last_sequence;
    o.records["stream_received"] = d.c.u32(IMAGE_SYMBOL(drill_debug_stream_received));
    if (d.current() != CQ_READY) {
      o.failures.push_back("the live current stopped: " + d.state() + " (dual error " +
                           std::to_string(d.c.u32(IMAGE_SYMBOL(drill_dual_error))) + ")");
    }
  }
  d.report(o);
  return o;
}

outcome drill_current_trip(setting s) {
  outcome o = named("drill_firmware", "streaming with the zero taken, then a current trip", s);
  drill_rig d(s);
  if (zeroed_stream(d, o, {3300000, 3300000, 200})) {
    // 52 counts above each zero: +140 mA on both measured phases, so the
    // third is -280 mA against the 200 mA limit.
    d.chip.adc12.adc1.set_level(2100);
    d.chip.adc12.adc2.set_level(2102);
    const sim::cycles end = d.chip.now() + d.chip.ms(1);
    while (d.current() == CQ_READY && !d.halted() && d.c.run_to_return(d.pass, end)) {
    }
    const dt_record t = d.timing();
    if (d.current() == CQ_FAILED) {
      o.figures.push_back(
          {"failure chain pass (current trip)", static_cast<double>(t.last_cycles), DT_CYCLES, "cycles", ""});
      o.figures.push_back({"failure chain pass (current trip)", static_cast<double>(t.last_us), DT_US, "us", ""});
    }
    const uint32_t windows = t.windows;
    d.c.run_for(d.chip.ms(5));  // the loop goes on with idle passes
    const cq_record q = d.c.get<cq_record>(IMAGE_SYMBOL(drill_debug_current));
    const dc_runtime cfg = d.config();
    o.records["current_fault"] = q.fault;
    o.records["reconstructed_c_ma"] = static_cast<uint32_t>(q.reconstructed_c_ma);
    o.records["config_error"] = cfg.error;
    o.records["dual_error"] = d.c.u32(IMAGE_SYMBOL(drill_dual_error));
    o.records["windows_after_trip"] = d.timing().windows - windows;
    if (q.state != CQ_FAILED || q.fault != CQ_LIMIT) {
      o.failures.push_back("no current trip: " + d.state() + " (current fault " + std::to_string(q.fault) + ")");
    } else if (cfg.state != DC_FAILED || cfg.error != DC_INTERLOCK) {
      o.failures.push_back("the configuration does not keep the current module's failure: " +
                           name_in(kConfigStates, cfg.state) + " (error " + std::to_string(cfg.error) + ")");
    }
  }
  d.report(o);
  return o;
}

}  // namespace timed
