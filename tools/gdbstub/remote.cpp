/*
 * Carries GDB's remote protocol over one loopback TCP socket: listen_loopback and accept_one open
 * it, and a connection then reads and writes framed packets on it. receive pulls bytes through
 * fill into a fixed buffer and feeds them one at a time to a frame state machine whose state stays
 * in the connection between calls, so a packet may span several reads and several non-blocking
 * calls. frame_end checks the checksum, acknowledges and hands out the payload. send escapes and
 * sums a payload and keeps the frame in last_ so a NAK can resend it. fields then parses a
 * received payload left to right, moving on only when a take succeeds.
 */
#include "tools/gdbstub/remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace gdbstub {
namespace {

// How often one packet of ours goes out again on GDB's NAKs; more NAKs are
// dropped, so that a flood of them cannot keep the stub writing.
constexpr unsigned kResends = 4;
// How long a reply may wait for the peer to take it: a peer that takes
// nothing for so long has gone.
constexpr int kSendWaitS = 2;

// The value of one hex digit of either case, or -1 for any other character; callers test for a
// negative result before using it.
int hex_digit(char c) {
  return c >= '0' && c <= '9'   ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

}  // namespace

int listen_loopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t size = sizeof a;
  // The calls stop at the first failure; getsockname comes last so that a requested port of 0
  // reads back the port the kernel chose.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port = ntohs(a.sin_port);
  return fd;
}

int accept_one(int listener, int wait_ms) {
  pollfd p{listener, POLLIN, 0};
  // A timeout and a poll error both give -1, the same as no connection.
  if (poll(&p, 1, wait_ms) != 1) {
    return -1;
  }
  const int fd = accept(listener, nullptr, nullptr);
  const int on = 1;
  const timeval wait{kSendWaitS, 0};
  if (fd >= 0) {
    // TCP_NODELAY sends small packets and acks at once; SO_SNDTIMEO bounds each send to
    // kSendWaitS, after which write_all marks the connection closed.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  return fd;
}

connection::~connection() { close(fd_); }

bool connection::fill(bool wait) {
  pollfd p{fd_, POLLIN, 0};
  // Without wait, nothing readable still returns true but leaves in_at_ == in_end_, which receive
  // reads as nothing yet.
  if (closed_ || poll(&p, 1, wait ? -1 : 0) != 1) {
    return !closed_;
  }
  // A read of 0 (the peer closed) or an error sets closed_ for good.
  const ssize_t n = read(fd_, in_, sizeof in_);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  in_at_ = 0;
  in_end_ = static_cast<size_t>(n);
  return true;
}

void connection::write_all(const char* data, size_t n) {
  for (size_t at = 0; at < n && !closed_;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with -1 instead of raising SIGPIPE.
    const ssize_t sent = ::send(fd_, data + at, n - at, MSG_NOSIGNAL);
    if (sent <= 0) {
      closed_ = true;  // the peer went, or took nothing for kSendWaitS
      return;
    }
    at += static_cast<size_t>(sent);
  }
}

connection::got connection::frame_end(std::string& payload) {
  // Only the sum's low byte is compared: "OK" sums 0x4f + 0x4b = 0x9a, matching "#9a".
  const bool intact = !bad_ && (sum_ & 0xFFu) == sent_sum_;
  const bool kept = length_ <= kPacketSize;
  frame_ = frame::outside;
  // A too-long frame with a good checksum is still acknowledged with '+', so GDB does not resend
  // it.
  if (acks_) {
    write_all(intact ? "+" : "-", 1);
  }
  if (!intact) {
    ++drops_.broken;
    return got::nothing;
  }
  if (!kept) {
    ++drops_.too_long;
    return got::too_long;
  }
  // The swap hands out the body without a copy; body_ is cleared again at the next '$'.
  payload.swap(body_);
  return got::packet;
}

connection::got connection::receive(std::string& payload, bool wait) {
  for (;;) {
    if (in_at_ == in_end_) {
      if (!fill(wait)) {
        return got::closed;
      }
      if (in_at_ == in_end_) {
        if (!wait) {
          return got::nothing;
        }
        continue;
      }
    }
    const char c = in_[in_at_++];
    if (c == '$') {
      // A '$' inside a frame starts the next one: the one before was cut.
      drops_.broken += frame_ == frame::outside ? 0u : 1u;
      frame_ = frame::body;
      body_.clear();
      length_ = 0;
      sum_ = 0;
      bad_ = false;
      continue;
    }
    switch (frame_) {
      case frame::outside:
        if (c == '\x03') {
          return got::interrupt;
        }
        // resends_ limits retransmissions per packet sent; send sets it back to 0.
        if (c == '-' && !last_.empty() && resends_ < kResends) {
          ++resends_;
          write_all(last_.data(), last_.size());
        } else if (c == '-') {
          ++drops_.naks;
        } else if (c != '+') {
          ++drops_.stray;
        }
        break;
      case frame::body:
      case frame::escaped:
        if (c == '#') {
          bad_ = bad_ || frame_ == frame::escaped;  // an escape with nothing after it
          frame_ = frame::sum_high;
          break;
        }
        // The sum and length_ cover the characters as sent, escape bytes included, so kPacketSize
        // bounds the frame's data characters, not the unescaped payload.
        sum_ += static_cast<uint8_t>(c);
        if (++length_ <= kPacketSize) {
          if (frame_ == frame::escaped) {
            body_ += static_cast<char>(c ^ 0x20);
            frame_ = frame::body;
          } else if (c == '}') {
            frame_ = frame::escaped;
          } else {
            body_ += c;
          }
        } else {
          // Past kPacketSize characters are only summed and counted; frame_end then reports
          // too_long.
          body_.clear();  // too long: nothing of it is kept
          frame_ = frame::body;
        }
        break;
      case frame::sum_high:
        bad_ = bad_ || hex_digit(c) < 0;
        // On a non-hex digit the value is meaningless, but bad_ is already set, so frame_end never
        // trusts the sum.
        sent_sum_ = static_cast<unsigned>(hex_digit(c)) << 4;
        frame_ = frame::sum_low;
        break;
      case frame::sum_low: {
        bad_ = bad_ || hex_digit(c) < 0;
        sent_sum_ |= static_cast<unsigned>(hex_digit(c) & 0xF);
        const got g = frame_end(payload);
        if (g != got::nothing) {
          return g;
        }
        break;
      }
    }
  }
}

void connection::send(const std::string& payload) {
  std::string body;
  unsigned sum = 0;
  for (const char c : payload) {
    // '*' is escaped too because it starts run-length encoding; '#' goes out as '}' followed by
    // 0x03.
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      body += '}';
      body += static_cast<char>(c ^ 0x20);
    } else {
      body += c;
    }
  }
  for (const char c : body) {
    sum += static_cast<uint8_t>(c);
  }
  char tail[4];
  // tail holds '#', two hex digits and the NUL; the masked sum always fits in two digits.
  snprintf(tail, sizeof tail, "#%02x", sum & 0xFFu);
  last_ = "$" + body + tail;
  resends_ = 0;
  write_all(last_.data(), last_.size());
}

void connection::console(const std::string& text) { send("O" + hex(std::vector<uint8_t>(text.begin(), text.end()))); }

bool fields::take(char c) {
  if (at_ < text_.size() && text_[at_] == c) {
    ++at_;
    return true;
  }
  return false;
}

bool fields::take(const char* word) {
  const std::string w = word;
  if (text_.compare(at_, w.size(), w) == 0) {
    at_ += w.size();
    return true;
  }
  return false;
}

bool fields::one_of(const char* set, char& c) {
  for (const char* s = set; at_ < text_.size() && *s != '\0'; ++s) {
    if (text_[at_] == *s) {
      c = text_[at_++];
      return true;
    }
  }
  return false;
}

bool fields::number(uint64_t max, uint64_t& value) {
  size_t at = at_;
  uint64_t v = 0;
  for (int d = 0; at < text_.size() && (d = hex_digit(text_[at])) >= 0; ++at) {
    // The digit must keep v * 16 + d within max: with max 0xff and "fff", the third digit fails
    // since 0xff > (0xff - 0xf) / 16 = 15, and at_ does not move.
    if (max < static_cast<uint64_t>(d) || v > (max - static_cast<uint64_t>(d)) / 16u) {
      return false;
    }
    v = v * 16u + static_cast<uint64_t>(d);
  }
  if (at == at_) {
    return false;
  }
  at_ = at;
  value = v;
  return true;
}

bool fields::bytes(std::vector<uint8_t>& out) {
  // An odd count of characters left fails at once; a bad digit later fails with out partly filled
  // but at_ unmoved.
  if ((text_.size() - at_) % 2u != 0u) {
    return false;
  }
  out.clear();
  for (size_t at = at_; at < text_.size(); at += 2u) {
    const int high = hex_digit(text_[at]);
    const int low = hex_digit(text_[at + 1u]);
    if (high < 0 || low < 0) {
      return false;
    }
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  at_ = text_.size();
  return true;
}

bool fields::thread_part() {
  uint64_t id = 0;
  // "-1" is tried first because number takes no '-'.
  return take("-1") || number(UINT64_MAX, id);
}

bool fields::thread() {
  const size_t at = at_;
  // "p1.2" and "p1" pass; on failure at_ goes back, undoing what thread_part took.
  if (take('p') ? thread_part() && (!take('.') || thread_part()) : thread_part()) {
    return true;
  }
  at_ = at;
  return false;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xFu];
  }
  return out;
}

}  // namespace gdbstub
