// GDB's remote serial protocol on one TCP connection: packets in and out
// with their checksums, the acknowledgements until GDB turns them off, and
// the interrupt byte GDB sends while the target runs. Every byte that comes
// in is the peer's to choose: a frame is read one byte at a time into a
// buffer no larger than the packet size GDB is told, and each field of a
// packet is read through `fields`, which checks it.
#ifndef TOOLS_GDBSTUB_REMOTE_H
#define TOOLS_GDBSTUB_REMOTE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace gdbstub {

// The most data characters a packet holds, either way: qSupported's
// PacketSize. A longer packet that comes in is refused without being kept.
constexpr size_t kPacketSize = 0x4000;

// A listening socket on 127.0.0.1 only; `port` 0 takes a free one. The
// port taken is written back.
int listen_loopback(uint16_t& port);
// Waits for a connection on `listener` (no more than `wait_ms`, -1: without
// limit); -1 when none came.
int accept_one(int listener, int wait_ms);

class connection {
 public:
  explicit connection(int fd) : fd_(fd) {}
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  enum class got : uint8_t {
    packet,     // a packet's payload, unescaped
    too_long,   // a packet longer than kPacketSize, which was not kept
    interrupt,  // GDB's Ctrl-C
    nothing,    // nothing complete has come in yet
    closed      // the peer went, or stopped taking what is sent
  };
  // The next packet's payload. `wait`: block until one is in; else take
  // only what has arrived.
  got receive(std::string& payload, bool wait);
  void send(const std::string& payload);
  // Text for GDB's console (an 'O' packet), while a command or a run is
  // under way.
  void console(const std::string& text);
  void stop_acks() { acks_ = false; }

  // What came in and could not be used, for the stub's log.
  struct drops {
    uint64_t stray = 0;     // bytes outside a packet
    uint64_t broken = 0;    // packets cut short by a new '$', or with a bad checksum or escape
    uint64_t too_long = 0;  // packets over kPacketSize
    uint64_t naks = 0;      // NAKs past the resends allowed for one packet
  };
  const drops& dropped() const { return drops_; }

 private:
  enum class frame : uint8_t { outside, body, escaped, sum_high, sum_low };
  bool fill(bool wait);  // false: the peer closed
  void write_all(const char* data, size_t n);
  // The frame's checksum is in; what it gives receive().
  got frame_end(std::string& payload);

  int fd_;
  bool closed_ = false;
  char in_[4096];  // the last read, used up to in_at_
  size_t in_at_ = 0;
  size_t in_end_ = 0;
  // The frame being read: where it stands, its payload so far (kept while
  // no longer than kPacketSize), its data characters and their sum.
  frame frame_ = frame::outside;
  std::string body_;
  size_t length_ = 0;
  unsigned sum_ = 0;
  unsigned sent_sum_ = 0;
  bool bad_ = false;  // a bad escape or checksum digit
  std::string last_;  // the last packet sent, for a retransmission
  unsigned resends_ = 0;
  bool acks_ = true;
  drops drops_;
};

// A packet's fields, taken left to right. Each take checks its field (hex
// digits, its bound, no overflow) and fails without moving on when the
// field is not there or not well formed, so that a handler is a chain of
// takes ending in end().
class fields {
 public:
  explicit fields(const std::string& text) : text_(text) {}
  bool end() const { return at_ == text_.size(); }
  // Takes `c` (or `word`) when the text goes on with it.
  bool take(char c);
  bool take(const char* word);
  // One of `set`, into `c`.
  bool one_of(const char* set, char& c);
  // A hex number of at least one digit, no more than `max`.
  bool number(uint64_t max, uint64_t& value);
  // Hex pairs up to the end.
  bool bytes(std::vector<uint8_t>& out);
  // A thread: a hex number or -1, with the multiprocess form's
  // p<pid>.<tid>.
  bool thread();

 private:
  bool thread_part();
  const std::string& text_;
  size_t at_ = 0;
};

// Hex of bytes.
std::string hex(const std::vector<uint8_t>& bytes);

}  // namespace gdbstub

#endif
