// The decoy: a poll loop on its own thread that accepts and closes.
#include "tests/support/hostile_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brindlecap::testing {

decoyListener::decoyListener(std::string address, int port, std::chrono::milliseconds lifetime)
    : end_(std::chrono::steady_clock::now() + lifetime) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  if (listener_ < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    startError_ = "bad address " + address;
    return;
  }
  const int on = 1;
  // Closing first, as the loop does, can leave connections in TIME_WAIT; without this option a
  // later bind to the same port could fail.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener_, 16) != 0) {
    startError_ = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return;
  }
  // Started only once the socket listens, so after a start error there is no thread to join.
  thread_ = std::thread([this] {
    while (!stop_ && std::chrono::steady_clock::now() < end_) {
      pollfd p{listener_, POLLIN, 0};
      // The 20 ms timeout bounds how long a stop request or the end of the lifetime goes unnoticed
      // while nobody connects.
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the close, so a peer that sees the connection end is already in the count.
      ++connections_;
      close(fd);
    }
  });
}

decoyListener::~decoyListener() {
  stop_ = true;
  // Joined before the listener closes, so the loop never polls a closed or reused descriptor.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

}  // namespace brindlecap::testing
