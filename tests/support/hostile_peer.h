// What the hostile-camera tests need beyond the simulator: a run of the real
// binary that also reports its peak memory, and a decoy listener that counts
// any connection made to an address or port the driver must never dial.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/process.h"

namespace brindlecap::testing {

struct measuredOutcome {
  runOutcome run;
  long peakKiB = -1;  // the driver's own peak resident set (VmHWM), -1 when never sampled
};

// Runs the brindlecap binary like runDriver, sampling its peak resident set
// from /proc while it runs, so the figure is the driver's alone (not the
// simulator's, nor the test process's that the fork copied).
[[nodiscard]] measuredOutcome runDriverMeasured(const std::string& input,
                                                std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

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
