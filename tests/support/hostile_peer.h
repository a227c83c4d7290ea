// What the hostile-camera tests need beyond the simulator and the scripted
// peer: a decoy listener that counts any connection made to an address or
// port the driver must never dial.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace brindlecap::testing {

// Accepts TCP connections on address:port and closes them at once, counting
// them, until destroyed or its lifetime ends.
class decoyListener {
 public:
  decoyListener(std::string address, int port, std::chrono::milliseconds lifetime = std::chrono::milliseconds(30000));
  decoyListener(const decoyListener&) = delete;
  decoyListener& operator=(const decoyListener&) = delete;
  ~decoyListener();

  // Empty when listening; otherwise why it could not bind.
  [[nodiscard]] const std::string& startError() const { return startError_; }
  [[nodiscard]] int connections() const { return connections_.load(); }

 private:
  int listener_ = -1;
  std::string startError_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::chrono::steady_clock::time_point end_;
  std::thread thread_;
};

}  // namespace brindlecap::testing
