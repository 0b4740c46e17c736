#include "tools/gdbstub/remote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace gdbstub {

int listen_loopback(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  socklen_t size = sizeof a;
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
  if (poll(&p, 1, wait_ms) != 1) {
    return -1;
  }
  const int fd = accept(listener, nullptr, nullptr);
  const int on = 1;
  if (fd >= 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  return fd;
}

connection::~connection() { close(fd_); }

bool connection::fill(bool wait) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, wait ? -1 : 0) != 1) {
    return true;
  }
  char buffer[4096];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  in_.append(buffer, static_cast<size_t>(n));
  return true;
}

connection::got connection::receive(std::string& payload, bool wait) {
  for (;;) {
    // Acknowledgements, and whatever else is not a packet, go; a refused
    // packet of ours goes out again.
    size_t start = 0;
    while (start < in_.size() && in_[start] != '$' && in_[start] != '\x03') {
      if (in_[start] == '-' && !last_.empty()) {
        (void)!write(fd_, last_.data(), last_.size());
      }
      ++start;
    }
    in_.erase(0, start);
    if (!in_.empty() && in_[0] == '\x03') {
      in_.erase(0, 1);
      payload = "\x03";
      return got::packet;
    }
    const size_t end = in_.find('#');
    if (!in_.empty() && end != std::string::npos && end + 3u <= in_.size()) {
      const std::string body = in_.substr(1, end - 1u);
      const unsigned sent = static_cast<unsigned>(strtoul(in_.substr(end + 1u, 2).c_str(), nullptr, 16));
      in_.erase(0, end + 3u);
      unsigned sum = 0;
      for (const char c : body) {
        sum += static_cast<uint8_t>(c);
      }
      if (acks_) {
        const char ack = (sum & 0xFFu) == sent ? '+' : '-';
        (void)!write(fd_, &ack, 1);
        if (ack == '-') {
          continue;
        }
      }
      payload.clear();
      for (size_t n = 0; n < body.size(); ++n) {
        payload += body[n] == '}' && n + 1u < body.size() ? static_cast<char>(body[++n] ^ 0x20) : body[n];
      }
      return got::packet;
    }
    const size_t before = in_.size();
    if (!fill(wait)) {
      return got::closed;
    }
    if (!wait && in_.size() == before) {
      return got::nothing;
    }
  }
}

void connection::send(const std::string& payload) {
  std::string body;
  unsigned sum = 0;
  for (const char c : payload) {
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
  snprintf(tail, sizeof tail, "#%02x", sum & 0xFFu);
  last_ = "$" + body + tail;
  for (size_t at = 0; at < last_.size();) {
    const ssize_t n = write(fd_, last_.data() + at, last_.size() - at);
    if (n <= 0) {
      return;  // the peer went; the next receive finds it closed
    }
    at += static_cast<size_t>(n);
  }
}

void connection::console(const std::string& text) { send("O" + hex(std::vector<uint8_t>(text.begin(), text.end()))); }

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xFu];
  }
  return out;
}

bool unhex(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.size() % 2u != 0u) {
    return false;
  }
  for (size_t n = 0; n < text.size(); n += 2u) {
    const std::string pair = text.substr(n, 2);
    if (pair.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    bytes.push_back(static_cast<uint8_t>(strtoul(pair.c_str(), nullptr, 16)));
  }
  return true;
}

}  // namespace gdbstub
