// gdbstub IMAGE [options]: a GDB remote stub over the timed core. It boots
// the program image on its simulated board, listens on 127.0.0.1 and
// serves one GDB session as a debug probe would: registers, memory,
// breakpoints, step, continue, interrupt, and the monitor commands of the
// bench (reset, halt, resume, sleep).
//
// The simulated core runs only as fast as the host lets it. While GDB waits
// for it (continue, step) it runs until it stops; after `monitor resume` it
// runs in the background between GDB's packets, or with --lockstep only
// during `monitor sleep MS`, so that a session's result never depends on
// the host's speed.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

  // Serves GDB until it detaches, kills the target or goes.
  void serve() {
    for (;;) {
      const bool runs = state_ == state::waiting || (state_ == state::running && !lockstep_);
      std::string p;
      const connection::got g = c_.receive(p, !runs);
      if (g == connection::got::closed) {
        return;
      }
      if (g == connection::got::packet) {
        if (!handle(p)) {
          return;
        }
      } else if (t_.run(t_.ms(1))) {
        stopped(t_.fault().empty() ? kSigTrap : kSigSegv);
      }
    }
  }

 private:
  enum class state : uint8_t { halted, running, waiting };

  void stopped(int signal) {
    signal_ = signal;
    if (!t_.fault().empty()) {
      fprintf(stderr, "gdbstub: the core faulted: %s\n", t_.fault().c_str());
    }
    if (state_ == state::waiting) {
      if (!t_.fault().empty()) {
        c_.console("the core faulted: " + t_.fault() + "\n");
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

  // Resumes as GDB's continue or step does; GDB then waits for the stop.
  void go(bool step) {
    if (step || state_ == state::halted) {
      halt();
      t_.resume(step);
    }
    state_ = state::waiting;
  }

  // One packet; false ends the session.
  bool handle(const std::string& p) {
    if (p == "\x03") {
      if (state_ != state::halted) {
        const bool waiting = state_ == state::waiting;
        halt();
        signal_ = kSigInt;
        if (waiting) {
          c_.send(stop_reply());
        }
      }
      return true;
    }
    const char kind = p[0];
    const std::string rest = p.substr(1);
    switch (kind) {
      case '?': c_.send(stop_reply()); break;
      case 'g': c_.send(all_registers()); break;
      case 'G': c_.send(write_all_registers(rest) ? "OK" : "E01"); break;
      case 'p': {
        std::vector<uint8_t> bytes;
        c_.send(t_.read_register(strtoul(rest.c_str(), nullptr, 16), bytes) ? hex(bytes) : "E01");
        break;
      }
      case 'P': {
        const size_t eq = rest.find('=');
        std::vector<uint8_t> bytes;
        const bool ok = eq != std::string::npos && unhex(rest.substr(eq + 1u), bytes) &&
                        t_.write_register(strtoul(rest.c_str(), nullptr, 16), bytes);
        c_.send(ok ? "OK" : "E01");
        break;
      }
      case 'm': memory_read(rest); break;
      case 'M': memory_write(rest); break;
      case 'Z':
      case 'z': breakpoint(kind == 'Z', rest); break;
      case 'c': go(false); break;
      case 's': go(true); break;
      case 'v': return handle_v(p);
      case 'q': handle_q(p); break;
      case 'Q':
        if (p == "QStartNoAckMode") {
          c_.send("OK");
          c_.stop_acks();
        } else {
          c_.send("");
        }
        break;
      case 'H':
      case 'T':
      case '!': c_.send("OK"); break;
      case 'D': c_.send("OK"); return false;
      case 'k': return false;
      default: c_.send(""); break;
    }
    return true;
  }

  bool handle_v(const std::string& p) {
    if (p == "vCont?") {
      c_.send("vCont;c;C;s;S");
    } else if (p.rfind("vCont;", 0) == 0u && p.size() > 6u) {
      go(p[6] == 's' || p[6] == 'S');
    } else if (p == "vKill" || p.rfind("vKill;", 0) == 0u) {
      c_.send("OK");
      return false;
    } else {
      c_.send("");
    }
    return true;
  }

  void handle_q(const std::string& p) {
    static const std::string kFeatures = "qXfer:features:read:target.xml:";
    if (p.rfind("qSupported", 0) == 0u) {
      c_.send("PacketSize=4000;qXfer:features:read+;QStartNoAckMode+");
    } else if (p.rfind(kFeatures, 0) == 0u) {
      char* end = nullptr;
      const size_t offset = strtoul(p.c_str() + kFeatures.size(), &end, 16);
      const size_t length = strtoul(end + 1, nullptr, 16);
      const std::string& xml = t_.description();
      const std::string part = offset < xml.size() ? xml.substr(offset, length) : "";
      c_.send((offset + part.size() < xml.size() ? "m" : "l") + part);
    } else if (p == "qAttached") {
      c_.send("1");
    } else if (p.rfind("qSymbol", 0) == 0u) {
      c_.send("OK");
    } else if (p.rfind("qRcmd,", 0) == 0u) {
      std::vector<uint8_t> text;
      if (!unhex(p.substr(6), text)) {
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
      for (uint64_t ms = strtoull(arg.c_str(), nullptr, 10); ms > 0u && state_ == state::running; --ms) {
        if (t_.run(t_.ms(1))) {
          stopped(t_.fault().empty() ? kSigTrap : kSigSegv);
        }
        c_.console("");  // no text: it keeps GDB from giving up on the command
      }
    } else if (verb == "help" && words.size() == 1u) {
      c_.console(kMonitorHelp);
    } else {
      c_.console("unknown monitor command '" + line + "'; monitor help lists them\n");
      c_.send("E01");
      return;
    }
    c_.send("OK");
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

  bool write_all_registers(const std::string& text) {
    std::vector<uint8_t> all;
    if (!unhex(text, all)) {
      return false;
    }
    std::vector<uint8_t> bytes;
    size_t at = 0;
    for (size_t n = 0; n < t_.registers(); ++n) {
      t_.read_register(n, bytes);
      if (at + bytes.size() > all.size()) {
        return false;
      }
      if (!t_.write_register(n, std::vector<uint8_t>(all.begin() + at, all.begin() + at + bytes.size()))) {
        return false;
      }
      at += bytes.size();
    }
    return true;
  }

  // "ADDR,LENGTH" with the rest after it in `tail`.
  static bool address_length(const std::string& text, uint32_t& address, size_t& length, std::string& tail) {
    char* end = nullptr;
    address = static_cast<uint32_t>(strtoul(text.c_str(), &end, 16));
    if (*end != ',') {
      return false;
    }
    length = strtoul(end + 1, &end, 16);
    tail = end;
    return true;
  }

  void memory_read(const std::string& text) {
    uint32_t address = 0;
    size_t length = 0;
    std::string tail;
    std::vector<uint8_t> bytes;
    const bool ok = address_length(text, address, length, tail) && t_.read(address, length, bytes);
    c_.send(ok ? hex(bytes) : "E01");
  }

  void memory_write(const std::string& text) {
    uint32_t address = 0;
    size_t length = 0;
    std::string tail;
    std::vector<uint8_t> bytes;
    const bool ok = address_length(text, address, length, tail) && !tail.empty() && tail[0] == ':' &&
                    unhex(tail.substr(1), bytes) && bytes.size() == length && t_.write(address, bytes);
    c_.send(ok ? "OK" : "E01");
  }

  // "TYPE,ADDR,KIND": software (0) and hardware (1) breakpoints.
  void breakpoint(bool insert, const std::string& text) {
    uint32_t address = 0;
    size_t kind = 0;
    std::string tail;
    if (text.size() < 2u || (text[0] != '0' && text[0] != '1') || text[1] != ',' ||
        !address_length(text.substr(2), address, kind, tail)) {
      c_.send("");
      return;
    }
    const bool hardware = text[0] == '1';
    if (insert) {
      c_.send(t_.insert_breakpoint(hardware, address) ? "OK" : "E01");
    } else {
      t_.remove_breakpoint(hardware, address);
      c_.send("OK");
    }
  }

  target& t_;
  connection& c_;
  bool lockstep_;
  state state_ = state::halted;
  int signal_ = kSigTrap;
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
  const int listener = listen_loopback(port);
  printf("gdbstub: %s on the %s board, %s timing, a halt standing for %llu us\n", o.elf.c_str(), t.board_name().c_str(),
         timed::name_of(o.timing), static_cast<unsigned long long>(o.halt_us));
  printf("gdbstub: listening on 127.0.0.1:%u\n", port);
  printf("attach: gdb-multiarch -x %s %s -ex \"target extended-remote 127.0.0.1:%u\"\n", GDBSTUB_COMMANDS,
         o.elf.c_str(), port);
  fflush(stdout);
  int fd = -1;
  while ((fd = accept_one(listener, o.lockstep || t.halted() ? -1 : 0)) < 0) {
    t.run(t.ms(1));
  }
  close(listener);
  t.halt();
  connection c(fd);
  session(t, c, o.lockstep).serve();
  return 0;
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
