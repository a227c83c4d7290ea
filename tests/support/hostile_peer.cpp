// fork/exec with /proc sampling for the measured run; a poll loop for the decoy.
#include "tests/support/hostile_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace brindlecap::testing {
namespace {

// The driver's peak resident set so far (VmHWM), or -1 before its exec and
// after its exit. It is the high-water mark of the address space that exec
// made, so nothing of the forked test process counts (unlike ru_maxrss,
// which keeps the fork's); until exec the child is still a copy of the test
// and has another name.
long peakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool driver = false;
  while (std::getline(status, line)) {
    if (line.starts_with("Name:")) driver = line.ends_with("\tbrindlecap");
    if (driver && line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

measuredOutcome runDriverMeasured(const std::string& input, std::chrono::milliseconds limit) {
  measuredOutcome measured;
  runOutcome& outcome = measured.run;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return measured;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return measured;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    char* argv[] = {const_cast<char*>(BRINDLECAP_BINARY), nullptr};
    execv(BRINDLECAP_BINARY, argv);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  // Request documents are far below the pipe's capacity.
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) outcome.err = "cannot write stdin";
  close(in[1]);
  const auto deadline = start + limit;
  int fds[2] = {out[0], err[0]};
  while (fds[0] >= 0 || fds[1] >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p[2];
    int n = 0;
    for (int fd : fds) {
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    }
    // Sampled every millisecond: the mark only rises, so the last sample
    // before the exit is the peak, short of what the final millisecond adds.
    const long peak = peakResidentKiB(pid);
    if (peak > measured.peakKiB) measured.peakKiB = peak;
    if (poll(p, n, 1) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      char buf[65536];
      const ssize_t r = read(p[i].fd, buf, sizeof buf);
      const bool isOut = p[i].fd == fds[0];
      if (r > 0) {
        (isOut ? outcome.out : outcome.err).append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(p[i].fd);
        fds[isOut ? 0 : 1] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  // Both pipes closed (or the child was killed): the wait is short. Bound it
  // all the same.
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || done < 0) break;
    if (std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(2)) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
    }
    usleep(1000);
  }
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!outcome.timedOut && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return measured;
}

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
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(listener_, 16) != 0) {
    startError_ = "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] {
    while (!stop_ && std::chrono::steady_clock::now() < end_) {
      pollfd p{listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      close(fd);
    }
  });
}

decoyListener::~decoyListener() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) close(listener_);
}

}  // namespace brindlecap::testing
