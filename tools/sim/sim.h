// Host peripheral simulator: the other end of the mmio access path in host
// builds. Test tooling only; it is never part of a firmware image.
//
// A `machine` is a bus of peripheral models (`device`) mapped by address
// range, a virtual clock counted in core cycles, and the core's interrupt
// controller. Every register access, barrier and wait-for-interrupt of the
// code under test is an access point: time advances by `cycles_per_access`,
// the models' events that fell due run in time order, and pending interrupts
// are delivered (their handlers run nested, on the caller's stack) before the
// access itself is carried out, and again right after a write (which may
// have raised one). Wait-for-interrupt advances time to the next event. Tests see every access through hooks (which may
// change a value read, change or drop a write, or run code at that instant) and through a log.
//
// Adding a peripheral: derive from `device` (or `register_file`), implement
// read/write of its registers and, if it has timed behaviour, next_event()
// and run_until(); map it on the chip with its clock gate; raise its
// interrupt line through the core. A chip assembly (see stm32g030_chip.h) owns
// the models of one device.
#ifndef TOOLS_SIM_SIM_H
#define TOOLS_SIM_SIM_H

#include <stdint.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "stm32_shared/include/mmio.h"

namespace sim {

using cycles = uint64_t;
inline constexpr cycles kNever = ~cycles{0};

// What the code under test did at an access point.
enum class op : uint8_t { read, write, fence, wfi, primask };

struct access {
  op kind = op::read;
  uint8_t width = 0;                              // bytes, for read and write
  mmio::barrier fence = mmio::barrier::compiler;  // for op::fence
  bool dropped = false;                           // a hook dropped this write
  uint32_t address = 0;
  uint32_t value = 0;  // read: value returned; write: value written; primask: 1 masked
  cycles time = 0;
};

// A failure that the chip would turn into a hard fault or a hang (bus error,
// unaligned or forbidden access, an exception without handler, a sleep that
// nothing can end). Thrown out of the access that caused it.
struct fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class machine;

class device {
 public:
  device(machine& m, std::string name) : m_(m), name_(std::move(name)) {}
  virtual ~device() = default;
  device(const device&) = delete;
  device& operator=(const device&) = delete;

  const std::string& name() const { return name_; }

  // Register access at `offset` within the device's window; `width` is 1, 2
  // or 4 and the address is aligned to it. A model without registers
  // (machine::add_timed) is never accessed and keeps these, which fault.
  virtual uint32_t read(uint32_t offset, unsigned width);
  virtual void write(uint32_t offset, unsigned width, uint32_t value);
  // Name of the register at `offset` (for logs), or an empty string.
  virtual std::string register_name(uint32_t offset) const;
  // Time: the absolute cycle of the next thing the model must do, and a call
  // that does everything due at or before `t`.
  virtual cycles next_event() const { return kNever; }
  virtual void run_until(cycles t) { (void)t; }
  // Reset through the RCC's reset register.
  virtual void reset() {}
  // The core clock has just changed from `before` machine cycles per core
  // cycle to the machine's core_cycle(): a model timed by it moves what it
  // has scheduled.
  virtual void core_clock_changed(cycles before) { (void)before; }

 protected:
  [[noreturn]] void fault(const std::string& why) const;
  // Refuses an access of another width than `allowed` (a mask of 1, 2, 4).
  void require_width(uint32_t offset, unsigned width, unsigned allowed) const;
  machine& m_;

 private:
  std::string name_;
};

// The core's interrupt controller as the machine sees it.
class interrupt_controller {
 public:
  virtual ~interrupt_controller() = default;
  // Takes every pending exception that may preempt what runs now.
  virtual void deliver() = 0;
  // An exception is pending that would wake the core from WFI.
  virtual bool wakeup_pending() const = 0;
  virtual void set_primask(bool masked) = 0;
  virtual void check_sleep() = 0;  // refuses sleep modes that are not modelled
};

// Where a block's clock enable and reset bits live (in the RCC model).
struct clock_gate {
  const uint32_t* enable = nullptr;
  uint32_t enable_mask = 0;
  const uint32_t* reset = nullptr;
  uint32_t reset_mask = 0;

  // The block is clocked and out of reset (always, where a register is not given).
  bool open() const {
    return (enable == nullptr || (*enable & enable_mask) == enable_mask) &&
           (reset == nullptr || (*reset & reset_mask) == 0u);
  }
};

class machine {
 public:
  explicit machine(uint32_t core_hz);
  virtual ~machine();
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;

  // The machine that the access path of this process talks to.
  static machine& current();

  // ---- bus
  void map(device& d, uint32_t base, uint32_t size, clock_gate gate = {});
  // A board-level model without registers whose timed behaviour the clock
  // must run (a device on a bit-banged bus, a signal source).
  void add_timed(device& d) { map(d, 0, 0); }
  void attach_interrupt_controller(interrupt_controller& ic) { ic_ = &ic; }
  // "GPIOA.MODER", "USART2+0x30" or "0x12345678".
  std::string describe(uint32_t address) const;
  // Resets every block whose reset bit in `reg` rose (called by the RCC model).
  void reset_blocks(const uint32_t* reg, uint32_t rising);
  // The block is clocked and out of reset, as its mapping's gate says (for a
  // model that acts on a request, not an access: a DMA channel).
  bool clocked(const device& d) const;

  // ---- time
  uint32_t core_hz() const { return core_hz_; }
  cycles now() const { return now_; }
  cycles ms(uint64_t n) const { return n * core_hz_ / 1000u; }
  cycles us(uint64_t n) const { return n * core_hz_ / 1000000u; }
  // Cost of one access point in machine cycles (code between two accesses
  // is not timed otherwise).
  cycles cycles_per_access = 8;
  // Machine cycles per core cycle: more than 1 while a chip whose machine
  // counts the cycles of its fastest clock runs slower. The clock model sets
  // it; every model is told (device::core_clock_changed).
  cycles core_cycle() const { return core_cycle_; }
  void set_core_cycle(cycles c);
  // Core cycles since the machine started, each at the clock of its time: what
  // the DWT cycle counter and SysTick on the processor clock count.
  cycles core_now() const { return core_base_ + (now_ - core_mark_) / core_cycle_; }
  // The code under test spends `dt` without touching a register: time
  // passes, events run and interrupts are taken as they fall due.
  void busy(cycles dt);
  // The same for a core model that charges every instruction (tools/timed):
  // between two of its accesses nothing outside can change a model, so the
  // next event is kept from one call to the next.
  void spend(cycles dt);
  // Sleeps as WFI does, but only until `t`: true once an exception may wake
  // the core, false when `t` came first. The access point and its hooks are
  // the caller's (enter_sleep).
  bool sleep_until(cycles t);
  void enter_sleep();
  // Forgets the kept next event: models were changed from outside.
  void models_changed() { next_valid_ = false; }

  // ---- the CPU side: what mmio::host forwards
  uint32_t cpu_read(uint32_t address, unsigned width);
  void cpu_write(uint32_t address, unsigned width, uint32_t value);
  void cpu_fence(mmio::barrier kind);
  void cpu_wfi();
  void cpu_primask(bool masked);

  // ---- observation and fault injection
  using hook = std::function<void(access&)>;
  // Called for every access point: for a read after the model answered (the
  // hook may change `value`), for a write before it reaches the model (the
  // hook may change `value` or set `dropped`), for the others at the point.
  // A hook may itself call code that accesses registers.
  int add_hook(hook h);
  void remove_hook(int id);
  void start_log() { logging_ = true; }
  const std::vector<access>& log() const { return log_; }
  void clear_log() { log_.clear(); }

  // A read by a bus master other than the core (a DMA channel): no access
  // point, no hook, no log; false when nothing is mapped at `address`.
  bool master_read(uint32_t address, unsigned width, uint32_t* value);
  // The same for a write (a debugger's through the debug port).
  bool master_write(uint32_t address, unsigned width, uint32_t value);

  // ---- RAM as a DMA master sees it: host objects under 32-bit bus
  // addresses from 0x2000_0000, one alias per object, the same on every call
  uint32_t ram_alias(const volatile void* object, size_t bytes);
  // The host memory behind [address, address + bytes), or null when no one
  // object holds all of it.
  volatile uint8_t* ram(uint32_t address, size_t bytes) const;
  // RAM of an emulated core at its own bus address, for the DMA models;
  // removed (every region of the same host memory) when the core goes.
  void add_ram(uint32_t base, size_t bytes, volatile uint8_t* host);
  void remove_ram(const volatile uint8_t* host, size_t bytes);

  // ---- the address ranges of the bus, in the order they were mapped
  struct range {
    uint32_t base;
    uint32_t size;
  };
  std::vector<range> ranges() const;

  // ---- halting (used by sim::runner): when time reaches `at`, `on_halt`
  // runs at the next access point or inside a sleep; the halt is then
  // disarmed until set again.
  void set_halt(cycles at, std::function<void()> on_halt);

  [[noreturn]] void fault(const std::string& why) const;

 private:
  struct mapping {
    uint32_t base;
    uint32_t size;
    device* dev;
    clock_gate gate;
  };
  const mapping* find(uint32_t address) const;
  const mapping& cpu_target(const access& a) const;
  access access_point(op kind);
  void advance_to(cycles t);
  cycles next_event() const;
  cycles next_event_kept();
  cycles next_stop() const { return std::min(next_event(), halt_at_); }
  void check_halt();
  void take_interrupts();
  void run_hooks(access& a);
  void record(const access& a);

  uint32_t core_hz_;
  cycles now_ = 0;
  cycles core_cycle_ = 1;
  cycles core_base_ = 0;  // core_now() at core_mark_
  cycles core_mark_ = 0;  // when the core clock last changed
  std::vector<mapping> map_;
  interrupt_controller* ic_ = nullptr;
  // Replaced, never changed in place, so a pass over it survives a hook
  // that adds or removes hooks.
  using hook_list = std::vector<std::pair<int, hook>>;
  std::shared_ptr<const hook_list> hooks_ = std::make_shared<const hook_list>();
  int next_hook_id_ = 1;
  bool logging_ = false;
  std::vector<access> log_;
  cycles next_ = 0;  // next_event() while next_valid_
  bool next_valid_ = false;
  cycles halt_at_ = kNever;
  std::function<void()> on_halt_;
  struct ram_region {
    uint32_t base;
    size_t size;
    volatile uint8_t* host;
  };
  std::vector<ram_region> ram_;
};

std::string hex32(uint32_t value);

}  // namespace sim

#endif
