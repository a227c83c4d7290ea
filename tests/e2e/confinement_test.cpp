// The confinement as the host sees it: a driver waiting on a slow camera has
// no new privileges, a seccomp filter and no core dumps, and still finishes
// its run with the usual document.
#include "tests/support/camera_fixture.h"

#include <boost/json/parse.hpp>

#include <fstream>
#include <map>
#include <string>

namespace brindlecap::testing {
namespace {

// The lines of /proc/PID/<file> whose key (up to the first ':' or, in the
// limits table, the first two blanks) is named, with the white space after
// the key squeezed; empty once the process is gone or before it became the
// driver (the forked test process has another name).
std::map<std::string, std::string> procLines(pid_t pid, const std::string& file) {
  std::map<std::string, std::string> found;
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    size_t end = line.find(':');
    if (end == std::string::npos) end = line.find("  ");
    if (end == std::string::npos) continue;
    std::string value = line.substr(end + 1);
    std::string squeezed;
    for (char c : value) {
      if (c == ' ' || c == '\t') {
        if (!squeezed.empty() && squeezed.back() != ' ') squeezed += ' ';
      } else {
        squeezed += c;
      }
    }
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    found[line.substr(0, end)] = squeezed;
  }
  return found;
}

using confinedDriver = cameraTest;

// The camera answers its first request after 1.5 s, long enough to look at
// the driver while it waits on it, past its confinement.
TEST_F(confinedDriver, showsItsConfinementWhileItWaits) {
#ifdef BRINDLECAP_UNCONFINED
  GTEST_SKIP() << "this build leaves confinement off";
#endif
  auto scenario = legacyCamera();
  scenario["faults"] = boost::json::parse(R"([{"match":{"index":0},"delay_ms":1500}])");
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));

  std::map<std::string, std::string> status;
  std::map<std::string, std::string> limits;
  runOptions options;
  options.onPoll = [&](pid_t pid) {
    auto now = procLines(pid, "status");
    if (now["Name"] != "brindlecap" || now["Seccomp"] != "2") return;
    status = now;
    limits = procLines(pid, "limits");
  };
  auto outcome = runDriver(requestDocument(sim.address(), user, password, "probe"), {},
                           std::chrono::milliseconds(30000), options);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out.substr(0, 16), R"({"capabilities":)");
  EXPECT_EQ(outcome.err, "");
  ASSERT_FALSE(status.empty()) << "the driver was never seen with its seccomp filter";
  EXPECT_EQ(status["NoNewPrivs"], "1");
  EXPECT_EQ(status["Seccomp"], "2");
  EXPECT_EQ(status["Seccomp_filters"], "1");
  EXPECT_EQ(limits["Max core file size"], "0 0 bytes");
}

}  // namespace
}  // namespace brindlecap::testing
