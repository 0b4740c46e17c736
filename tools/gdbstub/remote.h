// GDB's remote serial protocol on one TCP connection: packets in and out
// with their checksums, the acknowledgements until GDB turns them off, and
// the interrupt byte GDB sends while the target runs.
#ifndef TOOLS_GDBSTUB_REMOTE_H
#define TOOLS_GDBSTUB_REMOTE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace gdbstub {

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

  enum class got : uint8_t { packet, nothing, closed };
  // The next packet's payload, or "\x03" for an interrupt. `wait`: block
  // until one is in; else take only what has arrived.
  got receive(std::string& payload, bool wait);
  void send(const std::string& payload);
  // Text for GDB's console (an 'O' packet), while a command or a run is
  // under way.
  void console(const std::string& text);
  void stop_acks() { acks_ = false; }

 private:
  bool fill(bool wait);  // false: the peer closed
  int fd_;
  std::string in_;
  std::string last_;  // the last packet sent, for a retransmission
  bool acks_ = true;
};

// Hex of bytes and back (false: not hex).
std::string hex(const std::vector<uint8_t>& bytes);
bool unhex(const std::string& text, std::vector<uint8_t>& bytes);

}  // namespace gdbstub

#endif
