/*
 * Holds the simulated bus and clock: devices are mapped at address ranges behind clock gates, and
 * firmware register accesses, fences, PRIMASK changes and WFI reach the one live machine through
 * the mmio::host functions at the end. Each access advances time by cycles_per_access, running due
 * device events in time order, fires a due halt callback and takes interrupts; only then is the
 * device read or written, the hooks shown the access and the log fed. The earliest device event is
 * cached and dropped whenever an access or clock change may move it.
 */
#include <stdio.h>
#include <stdlib.h>

#include "tools/sim/sim.h"

namespace sim {

namespace {
// The one live machine that the mmio::host functions route to; the constructor aborts if one
// already exists.
machine* g_current = nullptr;
}  // namespace

std::string hex32(uint32_t value) {
  char text[11];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string device::register_name(uint32_t offset) const {
  (void)offset;
  return {};
}

uint32_t device::read(uint32_t offset, unsigned width) {
  (void)width;
  fault("no registers (+" + hex32(offset) + ")");
}

void device::write(uint32_t offset, unsigned width, uint32_t value) {
  (void)width, (void)value;
  fault("no registers (+" + hex32(offset) + ")");
}

void device::fault(const std::string& why) const { m_.fault(name_ + ": " + why); }

// Widths are byte counts 1, 2 or 4 and `allowed` is an OR of them, so one AND tests membership:
// with allowed 5 (bytes and words) a 2-byte access faults, and the message says words only when
// allowed is exactly 4.
void device::require_width(uint32_t offset, unsigned width, unsigned allowed) const {
  if ((width & allowed) == 0u) {
    const std::string reg = register_name(offset);
    fault(std::to_string(8u * width) + "-bit access to " + (reg.empty() ? hex32(offset) : reg) +
          ", which the model takes only as " + (allowed == 4u ? "words" : "other widths"));
  }
}

machine::machine(uint32_t core_hz) : core_hz_(core_hz) {
  if (g_current != nullptr) {
    fprintf(stderr, "sim: a second machine while one exists\n");
    abort();
  }
  g_current = this;
}

machine::~machine() { g_current = nullptr; }

machine& machine::current() {
  if (g_current == nullptr) {
    fprintf(stderr, "sim: register access without a simulated machine\n");
    abort();
  }
  return *g_current;
}

void machine::set_core_cycle(cycles c) {
  if (c == core_cycle_) {
    return;
  }
  // core_now() is read at the old cycle length and kept, with the machine time of the change,
  // before the new length takes effect.
  const cycles before = core_cycle_;
  core_base_ = core_now();
  core_mark_ = now_;
  core_cycle_ = c;
  for (size_t n = 0; n < map_.size(); ++n) {
    device* d = map_[n].dev;
    // A device mapped at several ranges is told of the change once, at its first mapping.
    const bool told = std::any_of(map_.begin(), map_.begin() + static_cast<ptrdiff_t>(n),
                                  [d](const mapping& mp) { return mp.dev == d; });
    if (!told) {
      d->core_clock_changed(before);
    }
  }
  next_valid_ = false;
}

void machine::map(device& d, uint32_t base, uint32_t size, clock_gate gate) {
  for (const mapping& mp : map_) {
    if (base < mp.base + mp.size && mp.base < base + size) {
      fault(d.name() + " overlaps " + mp.dev->name());
    }
  }
  map_.push_back({base, size, &d, gate});
}

const machine::mapping* machine::find(uint32_t address) const {
  for (const mapping& mp : map_) {
    // Unsigned subtraction wraps for an address below base, so this one compare tests both bounds;
    // a zero-size mapping never matches.
    if (address - mp.base < mp.size) {
      return &mp;
    }
  }
  return nullptr;
}

std::string machine::describe(uint32_t address) const {
  const mapping* mp = find(address);
  if (mp == nullptr) {
    return hex32(address);
  }
  const uint32_t offset = address - mp->base;
  const std::string reg = mp->dev->register_name(offset);
  if (!reg.empty()) {
    return mp->dev->name() + "." + reg;
  }
  char text[16];
  snprintf(text, sizeof text, "+0x%X", offset);
  return mp->dev->name() + text;
}

void machine::reset_blocks(const uint32_t* reg, uint32_t rising) {
  for (const mapping& mp : map_) {
    // `reg` identifies a reset register by its address and `rising` holds the bits just set in it;
    // each device whose gate names that register with one of those bits is reset.
    if (mp.gate.reset == reg && (mp.gate.reset_mask & rising) != 0u) {
      mp.dev->reset();
    }
  }
}

bool machine::clocked(const device& d) const {
  for (const mapping& mp : map_) {
    // The gate of the device's first mapping decides; an unmapped device counts as unclocked.
    if (mp.dev == &d) {
      return mp.gate.open();
    }
  }
  return false;
}

// Access for another bus master: an unmapped or misaligned address returns false instead of
// faulting, no time passes, no hook runs and nothing is logged; a gated-off device reads 0.
bool machine::master_read(uint32_t address, unsigned width, uint32_t* value) {
  const mapping* mp = find(address);
  if (mp == nullptr || address % width != 0u) {
    return false;
  }
  *value = mp->gate.open() ? mp->dev->read(address - mp->base, width) : 0u;
  return true;
}

bool machine::master_write(uint32_t address, unsigned width, uint32_t value) {
  const mapping* mp = find(address);
  if (mp == nullptr || address % width != 0u) {
    return false;
  }
  if (mp->gate.open()) {
    mp->dev->write(address - mp->base, width, value);
  }
  next_valid_ = false;
  return true;
}

uint32_t machine::ram_alias(const volatile void* object, size_t bytes) {
  auto* host = static_cast<volatile uint8_t*>(const_cast<volatile void*>(object));
  // Bus addresses for host objects are handed out upward from 0x20000000; the same object with the
  // same size gets its earlier address again.
  uint32_t next = 0x20000000u;
  for (const ram_region& r : ram_) {
    if (r.host == host && r.size == bytes) {
      return r.base;
    }
    // The next address follows the last region in the list, rounded up to 8 bytes: a 6-byte object
    // at 0x20000000 puts the next one at 0x20000008.
    next = r.base + static_cast<uint32_t>((r.size + 7u) & ~size_t{7});
  }
  ram_.push_back({next, bytes, host});
  return next;
}

volatile uint8_t* machine::ram(uint32_t address, size_t bytes) const {
  for (const ram_region& r : ram_) {
    if (address >= r.base && address - r.base + bytes <= r.size) {
      return r.host + (address - r.base);
    }
  }
  return nullptr;
}

void machine::add_ram(uint32_t base, size_t bytes, volatile uint8_t* host) { ram_.push_back({base, bytes, host}); }

void machine::remove_ram(const volatile uint8_t* host, size_t bytes) {
  ram_.erase(std::remove_if(ram_.begin(), ram_.end(),
                            [host, bytes](const ram_region& r) {
                              // Unsigned difference: drops each region whose host start lies
                              // within [host, host + bytes).
                              return reinterpret_cast<uintptr_t>(r.host) - reinterpret_cast<uintptr_t>(host) < bytes;
                            }),
             ram_.end());
}

std::vector<machine::range> machine::ranges() const {
  std::vector<range> out;
  for (const mapping& mp : map_) {
    if (mp.size != 0u) {
      out.push_back({mp.base, mp.size});
    }
  }
  return out;
}

void machine::fault(const std::string& why) const {
  throw sim::fault("sim fault at cycle " + std::to_string(now_) + ": " + why);
}

cycles machine::next_event() const {
  cycles next = kNever;
  for (const mapping& mp : map_) {
    const cycles t = mp.dev->next_event();
    if (t < next) {
      next = t;
    }
  }
  return next;
}

// Runs the models' events in time order up to `t`, then sets the clock to t.
void machine::advance_to(cycles t) {
  // A device's run_until may schedule a further event at the same time, so the earliest event is
  // looked up again after each round until it lies beyond t; that one is kept in next_.
  for (;;) {
    const cycles next = next_event();
    if (next > t) {
      next_ = next;
      next_valid_ = true;
      break;
    }
    if (next > now_) {
      now_ = next;
    }
    for (const mapping& mp : map_) {
      if (mp.dev->next_event() <= now_) {
        mp.dev->run_until(now_);
      }
    }
  }
  if (t > now_) {
    now_ = t;
  }
}

cycles machine::next_event_kept() {
  if (!next_valid_) {
    next_ = next_event();
    next_valid_ = true;
  }
  return next_;
}

void machine::check_halt() {
  if (now_ >= halt_at_) {
    // The halt and its callback are cleared before the call, so the callback may set a new halt.
    halt_at_ = kNever;
    std::function<void()> h = std::move(on_halt_);
    on_halt_ = nullptr;
    h();
    next_valid_ = false;  // the halted image's inspector may have changed models
  }
}

void machine::set_halt(cycles at, std::function<void()> on_halt) {
  halt_at_ = at;
  on_halt_ = std::move(on_halt);
}

void machine::take_interrupts() {
  if (ic_ != nullptr) {
    ic_->deliver();
  }
}

// Time passes, due events run and interrupts are taken; then the access of
// `kind` is made as hooks and the log will see it.
access machine::access_point(op kind) {
  // Interrupts are taken before the access is built, so a handler taken here runs, with its own
  // accesses, ahead of this one, and the access's time is read after it.
  advance_to(now_ + cycles_per_access);
  check_halt();
  take_interrupts();
  access a;
  a.kind = kind;
  a.time = now_;
  return a;
}

void machine::spend(cycles dt) {
  const cycles end = now_ + dt;
  // Fast path: with no event and no halt before the end, the clock just moves; now 100, dt 50 and
  // the next event at 200 leave now 150 without running any device. An event exactly at the end
  // goes through busy().
  if (end < next_event_kept() && end < halt_at_) {
    now_ = end;
    return;
  }
  busy(dt);
}

void machine::busy(cycles dt) {
  const cycles end = now_ + dt;
  while (now_ < end) {
    advance_to(std::min(next_stop(), end));
    check_halt();
    take_interrupts();
  }
}

int machine::add_hook(hook h) {
  // Copy on write: the list is replaced, never changed in place, which run_hooks relies on.
  auto hooks = std::make_shared<hook_list>(*hooks_);
  hooks->emplace_back(next_hook_id_, std::move(h));
  hooks_ = std::move(hooks);
  return next_hook_id_++;
}

void machine::remove_hook(int id) {
  auto hooks = std::make_shared<hook_list>(*hooks_);
  for (auto it = hooks->begin(); it != hooks->end(); ++it) {
    if (it->first == id) {
      hooks->erase(it);
      hooks_ = std::move(hooks);
      return;
    }
  }
}

void machine::run_hooks(access& a) {
  if (hooks_->empty()) {
    return;
  }
  // A hook may add or remove hooks, or cause nested accesses: those replace
  // hooks_, while this pass runs over the list it started with.
  const std::shared_ptr<const hook_list> hooks = hooks_;
  for (const auto& h : *hooks) {
    h.second(a);
  }
}

// The access point's end: the log takes it, and the models may have changed
// since the kept next event.
void machine::record(const access& a) {
  if (logging_) {
    log_.push_back(a);
  }
  next_valid_ = false;
}

// What the core's read or write `a` reaches; a bus error and an unaligned
// access fault.
const machine::mapping& machine::cpu_target(const access& a) const {
  const bool write = a.kind == op::write;
  const mapping* mp = find(a.address);
  if (mp == nullptr) {
    fault("bus error: " + (write ? "write of " + hex32(a.value) + " to " : std::string("read of ")) + hex32(a.address) +
          ", where nothing is mapped");
  }
  if (a.address % a.width != 0u) {
    fault("unaligned " + std::to_string(8u * a.width) + "-bit " + (write ? "write to " : "read of ") +
          describe(a.address));
  }
  return *mp;
}

uint32_t machine::cpu_read(uint32_t address, unsigned width) {
  access a = access_point(op::read);
  a.width = static_cast<uint8_t>(width);
  a.address = address;
  const mapping& mp = cpu_target(a);
  // A gated-off device reads 0; the hooks run after the read and may change the value the firmware
  // gets.
  a.value = mp.gate.open() ? mp.dev->read(address - mp.base, width) : 0u;
  run_hooks(a);
  record(a);
  return a.value;
}

void machine::cpu_write(uint32_t address, unsigned width, uint32_t value) {
  access a = access_point(op::write);
  a.width = static_cast<uint8_t>(width);
  a.address = address;
  a.value = value;
  const mapping& mp = cpu_target(a);
  run_hooks(a);
  // A hook may drop the write or change its value before the device sees it.
  if (!a.dropped && mp.gate.open()) {
    mp.dev->write(address - mp.base, width, a.value);
  }
  record(a);
  // An interrupt that this write raised is taken right after it.
  take_interrupts();
}

void machine::cpu_fence(mmio::barrier kind) {
  access a = access_point(op::fence);
  a.fence = kind;
  run_hooks(a);
  record(a);
}

void machine::cpu_primask(bool masked) {
  access a = access_point(op::primask);
  a.value = masked ? 1u : 0u;
  run_hooks(a);
  record(a);
  if (ic_ != nullptr) {
    // Delivering right after the change lets clearing PRIMASK take an interrupt that was held
    // pending.
    ic_->set_primask(masked);
    ic_->deliver();
  }
}

void machine::enter_sleep() {
  access a = access_point(op::wfi);
  run_hooks(a);
  record(a);
  if (ic_ == nullptr) {
    fault("WFI without an interrupt controller");
  }
  ic_->check_sleep();
}

// Asleep: time jumps from event to event until one leaves an interrupt
// pending that may preempt (masked or not: PRIMASK does not keep the core
// asleep).
bool machine::sleep_until(cycles t) {
  while (!ic_->wakeup_pending()) {
    const cycles next = next_stop();
    // With no event left and no deadline, nothing could ever set a wakeup.
    if (next == kNever && t == kNever) {
      fault("WFI with nothing left that could wake the core");
    }
    if (next >= t) {
      advance_to(t);
      return false;
    }
    advance_to(next);
    check_halt();
  }
  return true;
}

void machine::cpu_wfi() {
  enter_sleep();
  // With no deadline this returns only once an interrupt is pending; deliver() is then asked to
  // take it.
  sleep_until(kNever);
  ic_->deliver();
}

}  // namespace sim

namespace mmio {
namespace host {

uint32_t read(uint32_t address, unsigned width) { return sim::machine::current().cpu_read(address, width); }

void write(uint32_t address, unsigned width, uint32_t value) {
  sim::machine::current().cpu_write(address, width, value);
}

void fence(barrier kind) { sim::machine::current().cpu_fence(kind); }

void wait_for_interrupt() { sim::machine::current().cpu_wfi(); }

void set_primask(bool masked) { sim::machine::current().cpu_primask(masked); }

uint32_t bus_address(const volatile void* object, size_t bytes) {
  return sim::machine::current().ram_alias(object, bytes);
}

}  // namespace host
}  // namespace mmio
