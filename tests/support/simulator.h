// Starting the camera simulator on a loopback address of the test's own,
// reading what it recorded, and building request documents for the driver.
#pragma once

#include <boost/json/object.hpp>
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {

// One camera-sim process for one test. Stopped when destroyed.
class simulator {
 public:
  simulator() = default;
  simulator(const simulator&) = delete;
  simulator& operator=(const simulator&) = delete;
  ~simulator();

  // Starts camera-sim with the scenario (JSON text) on an address derived from
  // the running test's full name and the process id, trying further addresses
  // while the chosen one is taken; fails when the simulator exits, rejects
  // the scenario or is not ready within ten seconds.
  // Further options (e.g. "--stateful") go after the usual ones.
  ::testing::AssertionResult start(std::string_view scenario, int maxSeconds = 60,
                                   const std::vector<std::string>& extraArgs = {});

  // The loopback address the simulator serves on, e.g. "127.34.5.200".
  [[nodiscard]] const std::string& address() const { return address_; }

  // The record lines written so far, parsed; a line that does not parse marks
  // the test failed and is skipped.
  [[nodiscard]] std::vector<boost::json::object> records() const;

  // The record lines of requests that reached a handler (lines of stalled
  // connections left out).
  [[nodiscard]] std::vector<boost::json::object> requests() const;

  // What the simulator wrote on standard output and standard error so far.
  [[nodiscard]] std::string log() const;

  // SIGTERM, then the exit status if it ends within the time given;
  // otherwise SIGKILL and nothing.
  [[nodiscard]] std::optional<int> terminate(std::chrono::milliseconds within);

  // SIGTERM, up to three seconds for the exit, then SIGKILL.
  void stop();

 private:
  pid_t pid_ = -1;
  int starts_ = 0;  // each start in one test gets addresses of its own
  std::string dir_;
  std::string address_;
};

// The request document for the driver. valueJson is JSON text put in as it
// stands (e.g. "true", "50", "\"auto\""); nothing leaves "value" out. An
// empty control is left out too.
[[nodiscard]] std::string requestDocument(std::string_view host, std::string_view username,
                                          std::string_view password, std::string_view operation,
                                          std::string_view control = {},
                                          std::optional<std::string_view> valueJson = std::nullopt);

// The member of a record line as text, "" when missing or not a string.
[[nodiscard]] std::string recordText(const boost::json::object& line, std::string_view key);

// The first value of a recorded header with exactly this name, or nothing.
[[nodiscard]] std::optional<std::string> recordHeader(const boost::json::object& line, std::string_view name);

}  // namespace brindlecap::testing
