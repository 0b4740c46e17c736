// gdbstub IMAGE [options]: a GDB remote stub over the timed core. It boots
// the program image on its simulated board, listens on 127.0.0.1 and
// serves GDB, one session at a time, as a debug probe would: registers,
// memory, breakpoints, step, continue, interrupt, and the monitor commands
// of the bench (reset, halt, resume, sleep). README.md ("Without a board")
// says when the simulated core runs, and why --lockstep.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/gdbstub/remote.h"
#include "tools/gdbstub/target.h"

namespace gdbstub {
namespace {

constexpr int kSigInt = 2;
constexpr int kSigTrap = 5;
constexpr int kSigSegv = 11;

struct options {
  std::string elf;
  std::string board;
  uint16_t port = 0;
  timed::setting timing = timed::setting::pessimistic;
  uint64_t halt_us = 1000;
  uint64_t boot_ms = 10;
  bool lockstep = false;
};

const char kUsage[] =
    "usage: gdbstub IMAGE.elf [--port N] [--board lamp|vacuum|drill] [--timing optimistic|pessimistic]\n"
    "                         [--halt-us N] [--boot-ms N] [--lockstep]\n"
    "  --port N      TCP port on 127.0.0.1 (0, the default: a free one, printed)\n"
    "  --board NAME  the board (default: from the image's name)\n"
    "  --timing      the timed core's setting (default pessimistic)\n"
    "  --halt-us N   wall-clock time each halt stands for, which the timers that DBGMCU\n"
    "                does not freeze count (default 1000)\n"
    "  --boot-ms N   simulated time the image runs before GDB can attach (default 10)\n"
    "  --lockstep    after `monitor resume` the core runs only in `monitor sleep`\n";

const char kMonitorHelp[] =
    "reset [run|halt]  power-on reset; the core runs on (run, the default) or stays halted\n"
    "halt              halt the core\n"
    "resume            let the core run on, GDB still attached\n"
    "sleep MS          let MS milliseconds of simulated time pass (a halted core stays halted)\n";

class session {
 public:
  session(target& t, connection& c, bool lockstep) : t_(t), c_(c), lockstep_(lockstep) {}

  // Serves GDB until it detaches or kills the target (true) or the
  // connection goes (false).
  bool serve() {
    for (;;) {
      const bool runs = state_ == state::waiting || (state_ == state::running && !lockstep_);
      std::string p;
      connection::got g = held_;
      if (g == connection::got::nothing) {
        g = c_.receive(p, !runs);
      } else {
        p.swap(held_packet_);
        held_ = connection::got::nothing;
      }
      switch (g) {
        case connection::got::closed: return false;
        case connection::got::interrupt: interrupt(); break;
        case connection::got::too_long: c_.send("E01"); break;
        case connection::got::packet:
          if (!handle(p)) {
            return true;
          }
          break;
        case connection::got::nothing: run(t_.ms(1)); break;
      }
    }
  }

 private:
  enum class state : uint8_t { halted, running, waiting };

  // Runs the core for `dt` at most. A stop (a breakpoint, a step's end or
  // a fault) halts it, and GDB hears of it when it waits for one.
  void run(sim::cycles dt) {
    if (!t_.run(dt)) {
      return;
    }
    const std::string& fault = t_.fault();
    signal_ = fault.empty() ? kSigTrap : kSigSegv;
    if (!fault.empty()) {
      fprintf(stderr, "gdbstub: the core faulted: %s\n", fault.c_str());
    }
    if (state_ == state::waiting) {
      if (!fault.empty()) {
        c_.console("the core faulted: " + fault + "\n");
      }
      c_.send(stop_reply());
    }
    state_ = state::halted;
  }

  std::string stop_reply() const {
    char s[4];
    snprintf(s, sizeof s, "S%02x", signal_);
    return s;
  }

  void halt() {
    if (state_ != state::halted) {
      t_.halt();
      state_ = state::halted;
    }
  }

  void interrupt() {
    if (state_ != state::halted) {
      const bool waiting = state_ == state::waiting;
      halt();
      signal_ = kSigInt;
      if (waiting) {
        c_.send(stop_reply());
      }
    }
  }

  // Resumes as GDB's continue or step does; GDB then waits for the stop.
  void go(bool step) {
    if (step || state_ == state::halted) {
      halt();
      t_.resume(step);
    }
    state_ = state::waiting;
  }

  // 'c' and 's', with the address to resume at or without.
  void go_at(bool step, fields& f) {
    uint64_t address = 0;
    if (f.take(step ? 's' : 'c') && f.end()) {
      go(step);
    } else if (f.number(UINT32_MAX, address) && f.end()) {
      halt();
      std::vector<uint8_t> pc(4);
      memcpy(pc.data(), &address, pc.size());  // little-endian, as the target
      t_.write_register(kPc, pc);
      go(step);
    } else {
      c_.send("E01");
    }
  }

  // One packet; false ends the session.
  bool handle(const std::string& p) {
    if (p.empty()) {
      c_.send("");
      return true;
    }
    // Each handler takes its fields from the packet's start, its letter
    // first.
    const char kind = p[0];
    fields f(p);
    uint64_t n = 0;
    std::vector<uint8_t> bytes;
    switch (kind) {
      case '?': c_.send(stop_reply()); break;
      case 'g': c_.send(all_registers()); break;
      case 'G': c_.send(f.take('G') && f.bytes(bytes) && write_all_registers(bytes) ? "OK" : "E01"); break;
      case 'p': {
        const bool ok = f.take('p') && f.number(UINT32_MAX, n) && f.end() && t_.read_register(n, bytes);
        c_.send(ok ? hex(bytes) : "E01");
        break;
      }
      case 'P': {
        const bool ok =
            f.take('P') && f.number(UINT32_MAX, n) && f.take('=') && f.bytes(bytes) && t_.write_register(n, bytes);
        c_.send(ok ? "OK" : "E01");
        break;
      }
      case 'm': memory_read(f); break;
      case 'M': memory_write(f); break;
      case 'Z':
      case 'z': breakpoint(kind == 'Z', f); break;
      case 'c':
      case 's': go_at(kind == 's', f); break;
      case 'v': return handle_v(f);
      case 'q': handle_q(f); break;
      case 'Q':
        if (f.take("QStartNoAckMode") && f.end()) {
          c_.send("OK");
          c_.stop_acks();
        } else {
          c_.send("");
        }
        break;
      case 'H': {
        char op = 0;
        c_.send(f.take('H') && f.one_of("cg", op) && f.thread() && f.end() ? "OK" : "E01");
        break;
      }
      case 'T': c_.send(f.take('T') && f.thread() && f.end() ? "OK" : "E01"); break;
      case '!': c_.send("OK"); break;
      case 'D': c_.send("OK"); return false;
      case 'k': return false;
      default: c_.send(""); break;
    }
    return true;
  }

  bool handle_v(fields& f) {
    bool step = false;
    if (f.take("vCont?") && f.end()) {
      c_.send("vCont;c;C;s;S");
    } else if (f.take("vCont;")) {
      if (resume_actions(f, step)) {
        go(step);
      } else {
        c_.send("E01");
      }
    } else if (f.take("vKill") && (f.end() || f.take(';'))) {
      c_.send("OK");
      return false;
    } else {
      c_.send("");
    }
    return true;
  }

  // vCont's ACTION[:THREAD];...: each of them one this stub has (c, C sig,
  // s, S sig) and well formed. The core is the one thread, so the first
  // action is its own; `step` says whether it steps.
  static bool resume_actions(fields& f, bool& step) {
    bool first = true;
    do {
      char action = 0;
      uint64_t signal = 0;
      if (!f.one_of("cCsS", action) || ((action == 'C' || action == 'S') && !f.number(0xFF, signal)) ||
          (f.take(':') && !f.thread())) {
        return false;
      }
      step = first ? action == 's' || action == 'S' : step;
      first = false;
    } while (f.take(';'));
    return f.end();
  }

  void handle_q(fields& f) {
    uint64_t offset = 0;
    uint64_t length = 0;
    if (f.take("qSupported")) {
      char reply[64];
      snprintf(reply, sizeof reply, "PacketSize=%zx;qXfer:features:read+;QStartNoAckMode+", kPacketSize);
      c_.send(reply);
    } else if (f.take("qXfer:features:read:")) {
      if (!f.take("target.xml:") || !f.number(UINT64_MAX, offset) || !f.take(',') || !f.number(UINT64_MAX, length) ||
          !f.end()) {
        c_.send("E00");
        return;
      }
      const std::string& xml = t_.description();
      // 'm' and its data, each character of which may take an escape.
      const size_t most = std::min<uint64_t>(length, (kPacketSize - 1u) / 2u);
      const std::string part = offset < xml.size() ? xml.substr(offset, most) : "";
      c_.send((offset + part.size() < xml.size() ? "m" : "l") + part);
    } else if (f.take("qAttached") && f.end()) {
      c_.send("1");
    } else if (f.take("qSymbol")) {
      c_.send("OK");
    } else if (f.take("qRcmd,")) {
      std::vector<uint8_t> text;
      if (!f.bytes(text)) {
        c_.send("E01");
        return;
      }
      monitor(std::string(text.begin(), text.end()));
    } else {
      c_.send("");
    }
  }

  void monitor(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while ((at = line.find_first_not_of(' ', at)) != std::string::npos) {
      const size_t end = line.find(' ', at);
      words.push_back(line.substr(at, end - at));
      at = end;
    }
    const std::string verb = words.empty() ? "" : words[0];
    const std::string arg = words.size() > 1u ? words[1] : "";
    if (verb == "reset" && (arg.empty() || arg == "run" || arg == "halt") && words.size() <= 2u) {
      t_.reset();
      state_ = state::halted;
      signal_ = kSigTrap;
      if (arg != "halt") {
        t_.resume(false);
        state_ = state::running;
      }
    } else if (verb == "halt" && words.size() == 1u) {
      halt();
    } else if (verb == "resume" && words.size() == 1u) {
      if (state_ == state::halted) {
        t_.resume(false);
        state_ = state::running;
      }
    } else if (verb == "sleep" && words.size() == 2u && arg.find_first_not_of("0123456789") == std::string::npos) {
      sleep(strtoull(arg.c_str(), nullptr, 10));  // too many digits: as long as it takes to be stopped
    } else if (verb == "help" && words.size() == 1u) {
      c_.console(kMonitorHelp);
    } else {
      c_.console("unknown monitor command '" + line.substr(0, 80) + "'; monitor help lists them\n");
      c_.send("E01");
      return;
    }
    c_.send("OK");
  }

  // Lets `ms` of simulated time pass while the core runs. GDB sends only
  // Ctrl-C while it waits for the command's reply; whatever comes in ends
  // the sleep, and is served after the reply, so that a Ctrl-C, a kill or a
  // dropped connection stops a sleep of any length. The connection is read
  // ten times a simulated millisecond, which a busy core on a loaded host
  // can take tens of milliseconds to run.
  void sleep(uint64_t ms) {
    constexpr uint64_t kReads = 10;
    const sim::cycles each = t_.ms(1);
    for (; ms > 0u && state_ == state::running && held_ == connection::got::nothing; --ms) {
      for (uint64_t n = 0; n < kReads && state_ == state::running && held_ == connection::got::nothing; ++n) {
        run(each * (n + 1u) / kReads - each * n / kReads);
        held_ = c_.receive(held_packet_, false);
      }
      c_.console("");  // no text: it keeps GDB from giving up on the command
    }
  }

  std::string all_registers() const {
    std::string out;
    std::vector<uint8_t> bytes;
    for (size_t n = 0; n < t_.registers(); ++n) {
      t_.read_register(n, bytes);
      out += hex(bytes);
    }
    return out;
  }

  // All registers or none: `all` must hold each of them, and no more.
  bool write_all_registers(const std::vector<uint8_t>& all) {
    if (2u * all.size() != all_registers().size()) {
      return false;
    }
    std::vector<uint8_t> bytes;
    size_t at = 0;
    for (size_t n = 0; n < t_.registers(); ++n) {
      t_.read_register(n, bytes);
      bytes.assign(all.begin() + at, all.begin() + at + bytes.size());
      t_.write_register(n, bytes);
      at += bytes.size();
    }
    return true;
  }

  // "ADDR,LENGTH": an address of the core's 32 bits, a length that stays
  // in them.
  static bool address_length(fields& f, uint32_t& address, uint64_t& length) {
    uint64_t a = 0;
    if (!f.number(UINT32_MAX, a) || !f.take(',') || !f.number(UINT64_MAX, length) || length > (1ull << 32) - a) {
      return false;
    }
    address = static_cast<uint32_t>(a);
    return true;
  }

  // A read longer than a reply can carry gives what fits, a short read as
  // GDB's protocol allows it; GDB asks again for the rest.
  void memory_read(fields& f) {
    uint32_t address = 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
    const bool ok = f.take('m') && address_length(f, address, length) && f.end() &&
                    t_.read(address, std::min<uint64_t>(length, kPacketSize / 2u), bytes);
    c_.send(ok ? hex(bytes) : "E01");
  }

  void memory_write(fields& f) {
    uint32_t address = 0;
    uint64_t length = 0;
    std::vector<uint8_t> bytes;
    const bool ok = f.take('M') && address_length(f, address, length) && f.take(':') && f.bytes(bytes) &&
                    bytes.size() == length && t_.write(address, bytes);
    c_.send(ok ? "OK" : "E01");
  }

  // "TYPE,ADDR,KIND": software (0) and hardware (1) breakpoints; the
  // watchpoints (2 to 4) this stub has not.
  void breakpoint(bool insert, fields& f) {
    uint64_t type = 0;
    uint64_t address = 0;
    uint64_t kind = 0;
    if (!f.take(insert ? 'Z' : 'z') || !f.number(UINT64_MAX, type) || !f.take(',') || !f.number(UINT32_MAX, address) ||
        !f.take(',') || !f.number(UINT64_MAX, kind) || !f.end()) {
      c_.send("E01");
      return;
    }
    if (type > 1u) {
      c_.send("");
      return;
    }
    const bool hardware = type == 1u;
    if (insert) {
      c_.send(t_.insert_breakpoint(hardware, static_cast<uint32_t>(address)) ? "OK" : "E01");
    } else {
      t_.remove_breakpoint(hardware, static_cast<uint32_t>(address));
      c_.send("OK");
    }
  }

  static constexpr size_t kPc = 15;  // GDB's number of the pc

  target& t_;
  connection& c_;
  bool lockstep_;
  state state_ = state::halted;
  int signal_ = kSigTrap;
  // What came in during a sleep, served after it.
  connection::got held_ = connection::got::nothing;
  std::string held_packet_;
};

options parse(int argc, char** argv) {
  options o;
  for (int n = 1; n < argc; ++n) {
    const std::string a = argv[n];
    const bool has_value = n + 1 < argc;
    if (a == "--lockstep") {
      o.lockstep = true;
    } else if (a == "--port" && has_value) {
      o.port = static_cast<uint16_t>(strtoul(argv[++n], nullptr, 10));
    } else if (a == "--board" && has_value) {
      o.board = argv[++n];
    } else if (a == "--timing" && has_value) {
      const std::string t = argv[++n];
      if (t != "optimistic" && t != "pessimistic") {
        throw std::runtime_error(kUsage);
      }
      o.timing = t == "optimistic" ? timed::setting::optimistic : timed::setting::pessimistic;
    } else if (a == "--halt-us" && has_value) {
      o.halt_us = strtoull(argv[++n], nullptr, 10);
    } else if (a == "--boot-ms" && has_value) {
      o.boot_ms = strtoull(argv[++n], nullptr, 10);
    } else if (a[0] != '-' && o.elf.empty()) {
      o.elf = a;
    } else {
      throw std::runtime_error(kUsage);
    }
  }
  if (o.elf.empty()) {
    throw std::runtime_error(kUsage);
  }
  return o;
}

int run(int argc, char** argv) {
  const options o = parse(argc, argv);
  target t(o.elf, o.board, o.timing, o.halt_us);
  // The board powers up and the image runs; GDB's attach halts it.
  t.resume(false);
  for (uint64_t ms = 0; ms < o.boot_ms; ++ms) {
    t.run(t.ms(1));
  }
  uint16_t port = o.port;
  printf("gdbstub: %s on the %s board, %s timing, a halt standing for %llu us\n", o.elf.c_str(), t.board_name().c_str(),
         timed::name_of(o.timing), static_cast<unsigned long long>(o.halt_us));
  // One session at a time, the listener closed meanwhile so that a second
  // client is refused rather than left waiting. A session ends the stub
  // when GDB detaches or kills the target; after a dropped connection the
  // stub listens again, as a probe's server does.
  for (bool first = true;; first = false) {
    const int listener = listen_loopback(port);
    printf("gdbstub: listening on 127.0.0.1:%u\n", port);
    if (first) {
      printf("attach: gdb-multiarch -x %s %s -ex \"target extended-remote 127.0.0.1:%u\"\n", GDBSTUB_COMMANDS,
             o.elf.c_str(), port);
    }
    fflush(stdout);
    int fd = -1;
    while ((fd = accept_one(listener, o.lockstep || t.halted() ? -1 : 0)) < 0) {
      t.run(t.ms(1));
    }
    close(listener);
    t.halt();
    connection c(fd);
    const bool ended = session(t, c, o.lockstep).serve();
    const connection::drops& d = c.dropped();
    if (d.stray + d.broken + d.too_long + d.naks > 0u) {
      fprintf(stderr,
              "gdbstub: dropped from the connection: %llu bytes outside packets, %llu broken packets, %llu packets "
              "over PacketSize, %llu NAKs past the resends\n",
              static_cast<unsigned long long>(d.stray), static_cast<unsigned long long>(d.broken),
              static_cast<unsigned long long>(d.too_long), static_cast<unsigned long long>(d.naks));
    }
    if (ended) {
      return 0;
    }
    printf("gdbstub: the connection dropped\n");
  }
}

}  // namespace
}  // namespace gdbstub

int main(int argc, char** argv) {
  try {
    return gdbstub::run(argc, argv);
  } catch (const std::exception& e) {
    fprintf(stderr, "gdbstub: %s\n", e.what());
    return 2;
  }
}
