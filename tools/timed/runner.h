// The timed core: a program image's ELF, unmodified, executed on an emulated
// Cortex-M core (Unicorn in Thumb M-class mode) whose bus is a simulated
// chip (tools/sim): every peripheral access reaches the same models, hooks
// and logs as the host-compiled tests use. How its clock is charged, how
// exceptions are taken and which faults end a run: README.md beside it.
//
// Limits: only the main stack (an EXC_RETURN to the process stack or an
// extended floating-point frame is a fault); no DMA bus contention; an
// interrupt raised by an access is taken at the next block boundary, a few
// instructions later than on the chip.
#ifndef TOOLS_TIMED_RUNNER_H
#define TOOLS_TIMED_RUNNER_H

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/bench/cycle_estimate.h"
#include "tools/sim/cortex_m_core.h"
#include "tools/sim/sim.h"
#include "tools/timed/call_watches.h"
#include "tools/timed/elf_image.h"

namespace timed {

enum class setting : uint8_t { optimistic, pessimistic };
const char* name_of(setting s);

// Memory that the bus shows at two addresses: the `size` bytes at `base`
// are those at `alias` too, where the system bus (and DMA) reaches them.
struct memory_alias {
  uint32_t base = 0;
  uint32_t alias = 0;
  uint32_t size = 0;
};

// What the runner needs to know of a chip beyond its models.
struct chip_facts {
  cycles::cpu_kind cpu = cycles::cpu_kind::m0plus;
  std::string linker_script;  // MEMORY: FLASH, RAM and any other RAM
  std::vector<memory_alias> aliases;
  uint32_t flash_acr = 0;        // FLASH ACR, or 0 when the flash interface is not modelled
  uint32_t flash_acr_reset = 0;  // its value out of reset
  uint32_t single_cycle_io = 0;  // base of an I/O port without bus wait, or 0
  uint32_t single_cycle_io_size = 0;
};

// The CPU's registers as a debugger names them; the M0+ has none of the
// floating-point ones (s0 to fpscr).
// clang-format off
enum class cpu_reg : uint8_t {
  r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12, sp, lr, pc, xpsr,
  s0, s1, s2, s3, s4, s5, s6, s7, s8, s9, s10, s11, s12, s13, s14, s15,
  s16, s17, s18, s19, s20, s21, s22, s23, s24, s25, s26, s27, s28, s29, s30, s31, fpscr
};
// clang-format on

// Runs one image on one chip: the emulated CPU, its clock and a debugger's
// control of it. `scs` is the chip's model of the System Control Space.
class runner {
 public:
  runner(sim::machine& m, sim::cortex_m_core& scs, const elf_image& image, const chip_facts& chip, setting s);
  ~runner();
  runner(const runner&) = delete;
  runner& operator=(const runner&) = delete;

  // Runs the image until the machine's clock reaches `t`, or until a fault.
  void run_until(sim::cycles t);
  void run_for(sim::cycles dt) { run_until(m_.now() + dt); }

  // Runs until a call of the watched function returns (true) or `t`.
  bool run_to_return(int watch, sim::cycles t);

  // A debugger's `call`: the function with up to four word arguments, run
  // on the core from where it stands (between two blocks or asleep, in
  // thread mode) with the clock running, returning r0; every register is
  // then put back, and a core halted in a wait for interrupt goes on past
  // it, as the bench's commands resume it. Throws when the call does not
  // return within `limit`. scratch() gives memory for pointed-to arguments
  // below the stack, which the next call leaves alone.
  uint32_t call(const std::string& function, std::initializer_list<uint32_t> args, sim::cycles limit);
  uint32_t scratch(size_t bytes);

  // ---- memory and symbols, as a debugger sees them
  void read(uint32_t address, void* out, size_t n) const;
  void write(uint32_t address, const void* in, size_t n);
  uint32_t address_of(const std::string& symbol) const { return image_.find(symbol).address; }
  // A data object read whole as T, the record its image header declares;
  // throws when the image's object is not sizeof(T) bytes.
  template <typename T>
  T get(const std::string& symbol) const {
    return read<T>(object_of(symbol, sizeof(T)));
  }
  // The T at `address`, as the image keeps it there.
  template <typename T>
  T read(uint32_t address) const {
    T v{};
    read(address, &v, sizeof v);
    return v;
  }
  uint32_t u32(const std::string& symbol) const { return get<uint32_t>(symbol); }

  // ---- state
  bool faulted() const { return !run_.fault.empty(); }
  const std::string& fault() const { return run_.fault; }
  bool asleep() const { return run_.paused == pause::asleep; }
  uint32_t pc() const;
  // The `n`th word argument (r0 to r3) of a watched call, at its entry.
  uint32_t argument(unsigned n) const;

  // ---- a debugger's control of the core (tools/gdbstub), between runs
  uint32_t reg(cpu_reg r) const;
  void set_reg(cpu_reg r, uint32_t value);
  // A run stops before executing an instruction at one of `addresses`.
  void set_breakpoints(std::vector<uint32_t> addresses);
  // The next run starts as a debugger resumes the core: its first
  // instruction runs even where a breakpoint is set, and with `step` the
  // core stops before the second one (a WFI stepped sleeps as it would).
  void resume(bool step);
  // As run_until; true when a breakpoint or the step's end stopped it.
  bool run_debug(sim::cycles t);
  // A debugger's halt: a step under way is dropped, and a core asleep in a
  // wait for interrupt wakes with its PC past the WFI, as on the chip.
  void halt();

  // ---- calls of a function, from its entry to its return, grouped by the
  // state `state_of` names at each entry (tools/timed/call_watches.h).
  int watch(const std::string& function, std::function<std::string()> state_of = {}) {
    return watches_.add(function, std::move(state_of));
  }
  const std::map<std::string, call_figures>& calls(int watch) const { return watches_.calls(watch); }
  // Runs at each entry of the watched function, before the call's first
  // instruction (a scenario's sampling point), after those added before it.
  void on_entry(int watch, std::function<void()> f) { watches_.on_entry(watch, std::move(f)); }

 private:
  struct block;
  struct emulator;
  struct scs_link;
  struct span;

  // set-up
  void open(const chip_facts& chip);
  void release();
  void map_memory(const chip_facts& chip);
  void reset();
  std::string instruction_at(uint32_t pc) const;
  uint32_t object_of(const std::string& symbol, size_t bytes) const;
  // the run
  void stop_here(uint32_t address);
  void stop_for_fault(const std::string& why, uint32_t pc);
  // what Unicorn's hooks call (through emulator), and the block hook's steps
  void on_block(uint32_t address, uint32_t size);
  bool finish_previous(uint32_t next);
  bool fpu_allowed(const block& b, uint32_t address);
  void begin_block(block& b, uint32_t fetch_wait, const block* before);
  void on_instruction(uint32_t address);
  void on_data_access(bool write, uint32_t address, unsigned size);
  // the clock
  void charge_previous(uint32_t next);
  void close_block(uint64_t done);
  void sync(uint32_t pc);
  void spend_less_credit(uint64_t amount);
  void spend_core(uint64_t core_cycles);
  // flash wait states and blocks
  uint32_t stall_key() const;
  void restall(block& b);
  uint32_t first_line_wait(block& b, bool sequential, uint32_t tail_before);
  block& decode(uint32_t start, uint32_t size);
  // exceptions
  bool take_exception(uint32_t return_address);
  void exception_return(uint32_t exc_return);
  // the bus
  uint64_t mmio(bool write, uint32_t address, unsigned size, uint64_t value);
  uint32_t bus_wait(uint32_t address) const;
  uint32_t io_credit(uint32_t address) const;
  // a debugger's control
  void at_instruction(uint32_t address);
  void stop_inside(uint32_t address);

  sim::machine& m_;
  sim::cortex_m_core& scs_;
  const elf_image& image_;
  cycles::cpu_kind cpu_;
  setting setting_;
  std::unique_ptr<emulator> emu_;  // Unicorn's CPU and Capstone's disassembler
  std::unique_ptr<scs_link> link_;

  struct region {
    uint32_t base;
    uint32_t size;
    std::vector<uint8_t> bytes;
  };
  std::vector<region> memory_;  // flash first
  uint32_t flash_base_ = 0;
  uint32_t flash_size_ = 0;
  uint32_t flash_acr_ = 0;
  uint32_t acr_ = 0;  // FLASH ACR as the image last wrote it
  uint32_t io_base_ = 0;
  uint32_t io_size_ = 0;
  std::vector<std::unique_ptr<span>> spans_;  // mapped peripheral ranges

  std::unordered_map<uint64_t, std::unique_ptr<block>> blocks_;
  block* current_ = nullptr;    // the block running, its cycles not yet all charged
  uint32_t insn_ = 0;           // address of the instruction running
  uint64_t charged_ = 0;        // core cycles of current_ already given to the machine
  uint64_t extra_ = 0;          // core cycles of waits in current_ not yet given
  uint64_t credit_ = 0;         // core cycles current_ saved (I/O port, pipelining), not yet taken off
  sim::cycles block_mark_ = 0;  // machine time at which current_ began
  uint32_t last_end_ = 0;       // end of the last block charged, 0 after an exception

  // Why Unicorn last gave the run control back.
  enum class pause : uint8_t {
    none,    // for none yet: run_until, before each start of it, and call
    asked,   // a hook asked (stop_here, stop_inside)
    asleep,  // a wait for interrupt (run_until), until a wake, halt or call
  };
  // The run: what ends it and where it stands, each field by its writers.
  struct run_state {
    sim::cycles until = 0;      // run_until: the clock at which it ends
    uint32_t stop_at = ~0u;     // call: the trap its function returns to, ~0 outside one
    int stop_on_return = -1;    // run_to_return: the watch whose return ends the run
    uint32_t scratch = 0;       // scratch(): bytes below the stack, which call gives back
    bool reached = false;       // run_until clears it; met at a call's trap or watched return
                                // (on_block) or at a debugger's stop (stop_inside)
    bool resumed = false;       // stop_here and call: the next block hook (finish_previous)
                                // starts where a stop left off, charging nothing before it
    bool exception_due = true;  // whatever may make one due: the SCS model's delivery
                                // (scs_link), a run's start or wake, a bus access, an
                                // exception's entry or return, halt; on_block clears it
                                // as it looks
    pause paused = pause::none;
    std::string fault;  // stop_for_fault, or reset for a vector that is not Thumb
  } run_;

  call_watches watches_;

  // A debugger's next stop besides its breakpoints.
  enum class stepping : uint8_t {
    off,
    pass,            // resume: the next instruction runs even at a breakpoint
    pass_then_stop,  // resume with a step: it runs, and the run stops before the one after
    stop,            // the run stops before the next instruction
  };
  // A debugger's run (run_debug); at_instruction moves `step` on, and
  // stop_inside and halt end it.
  struct debug_state {
    std::vector<uint32_t> breakpoints;  // set_breakpoints
    stepping step = stepping::off;
    bool broke = false;  // run_debug clears it, stop_inside sets it
    // The code hook looks at each instruction only while this holds.
    bool active() const { return step != stepping::off || !breakpoints.empty(); }
  } debug_;
};

}  // namespace timed

#endif
