// The confinement as the host sees it: a driver waiting on a slow camera has
// no new privileges, a seccomp filter and no core dumps, and still finishes
// its run with the usual document. Under an emulator, which offers no
// seccomp, the driver runs unconfined and must still finish; the emulator's
// trace of each run shows that every call made once confined is one the
// filter of that processor allows, so that a real host of it refuses none.
#include "tests/support/camera_fixture.h"

#include <boost/json/parse.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  if (underEmulator()) GTEST_SKIP() << "/proc shows the emulator, which offers no seccomp; the traced runs below stand in";
  ASSERT_FALSE(status.empty()) << "the driver was never seen with its seccomp filter";
  EXPECT_EQ(status["NoNewPrivs"], "1");
  EXPECT_EQ(status["Seccomp"], "2");
  EXPECT_EQ(status["Seccomp_filters"], "1");
  EXPECT_EQ(limits["Max core file size"], "0 0 bytes");
}

// The calls the driver's filter allows, as the confine-calls helper built
// beside the driver (and run like it) prints them.
std::set<std::string> allowedCalls() {
  std::vector<std::string> line;
  std::istringstream words(std::getenv("BRINDLECAP_TEST_EMULATOR"));
  for (std::string word; words >> word;) line.push_back(word);
  const std::string emulator = line.front();
  line.erase(line.begin());
  line.push_back((std::filesystem::path(driverPath()).parent_path() / "tests" / "confine-calls").string());
  const runOutcome listed = runProgram(emulator, line, "");
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  for (std::string name; std::getline(lines, name);) names.insert(name);
  return names;
}

struct tracedRun {
  const char* name;
  const char* scenario;  // the camera's generation and faults; account admin/secret
  const char* operation;
  const char* control;
  std::optional<std::string_view> value;
  const char* password;  // the driver's
};

const tracedRun kTracedRuns[] = {
    {"legacyProbe", R"({"generation":"legacy"})", "probe", "", std::nullopt, "secret"},
    {"legacySet", R"({"generation":"legacy"})", "set", "led", "true", "secret"},
    {"legacyWrongPassword", R"({"generation":"legacy"})", "probe", "", std::nullopt, "Marlin&Sorrel#52"},
    {"secureProbe", R"({"generation":"secure"})", "probe", "", std::nullopt, "secret"},
    {"tpapProbe", R"({"generation":"tpap","tpap":{"iterations":1000}})", "probe", "", std::nullopt, "secret"},
};

void PrintTo(const tracedRun& c, std::ostream* os) { *os << c.name; }

class emulatedRun : public cameraTest, public ::testing::WithParamInterface<tracedRun> {};

TEST_P(emulatedRun, makesOnlyCallsTheFilterAllows) {
#ifdef BRINDLECAP_UNCONFINED
  GTEST_SKIP() << "this build leaves confinement off";
#endif
  if (!underEmulator()) GTEST_SKIP() << "natively the filter itself is in force, and the whole suite runs under it";
  const tracedRun& c = GetParam();
  auto scenario = boost::json::parse(c.scenario).as_object();
  scenario["username"] = user;
  scenario["password"] = password;
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));

  const std::string trace = ::testing::TempDir() + "brindlecap-trace-" + c.name + "-" + std::to_string(::getpid());
  runOptions options;
  options.emulatorTrace = trace;
  auto outcome = runDriver(requestDocument(sim.address(), user, c.password, c.operation, c.control, c.value), {},
                           std::chrono::milliseconds(60000), options);
  // A run unconfined for want of seccomp ends as any other.
  EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.status;
  EXPECT_EQ(outcome.out.substr(0, 1), "{");
  EXPECT_EQ(outcome.err, "");

  const std::set<std::string> allowed = allowedCalls();
  ASSERT_FALSE(allowed.empty());
  std::ifstream in(trace);
  ASSERT_TRUE(in) << "the emulator wrote no trace to " << trace;
  // "PID name(arguments) = result"; the filter would have been installed by
  // the seccomp call, which the emulator refuses with ENOSYS.
  const std::regex call(R"(^[0-9]+ ([a-z_0-9]+)\()");
  bool confined = false;
  std::map<std::string, int> refused;
  size_t calls = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!confined) {
      if (std::regex_search(line, m, call) && m[1] == "seccomp") {
        EXPECT_NE(line.find("errno=38"), std::string::npos) << line;
        confined = true;
      }
      continue;
    }
    if (line.find("Unknown syscall") != std::string::npos) {
      ++refused[line];
    } else if (std::regex_search(line, m, call)) {
      ++calls;
      if (!allowed.contains(m[1])) ++refused[m[1]];
    }
  }
  std::filesystem::remove(trace);
  EXPECT_TRUE(confined) << "the trace holds no seccomp call";
  EXPECT_GT(calls, 0U);
  for (const auto& [name, count] : refused) ADD_FAILURE() << name << " (" << count << " times) is not in the filter's table";
}

INSTANTIATE_TEST_SUITE_P(runs, emulatedRun, ::testing::ValuesIn(kTracedRuns),
                         [](const ::testing::TestParamInfo<tracedRun>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlecap::testing
