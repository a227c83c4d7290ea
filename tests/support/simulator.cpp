// fork/exec of camera-sim with a ready file, bounded waits, and the record
// file read back through Boost.JSON.
#include "tests/support/simulator.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace brindlecap::testing {

namespace {

// Runs camera-sim as a child process for one test and reads back the files it leaves. start writes
// the scenario into a temporary folder, forks, and polls until the ready file appears or the child
// exits; exit status 3 means the address is taken and leads to the next of twelve attempts.
// records, requests and log read from that same folder, so they still work after terminate or
// stop. The folder goes only with the object.
constexpr int kAddressInUse = 3;
constexpr int kAttempts = 12;

uint64_t fnv1a(std::string_view text, uint64_t h = 1469598103934665603ULL) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string testFullName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "no-test";
  return std::string(info->test_suite_name()) + "." + info->name();
}

// 127.[2-250].x.y: away from 127.0.0.1 and 127.0.0.2, which a developer's
// own services and the demo use.
std::string addressFor(uint64_t h) {
  // The parts come from different ranges of the hash: h = 197121 (0x030201) gives 2 + 162, then 2,
  // then 1 + 3, so 127.164.2.4. The last part stays within 1 to 254.
  return "127." + std::to_string(2 + h % 249) + "." + std::to_string((h >> 8) & 255) + "." +
         std::to_string(1 + (h >> 16) % 254);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool waitExit(pid_t pid, std::chrono::milliseconds limit, int& status) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Polls, because waitpid has no timeout of its own; the child is checked once even when the
    // limit is zero.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || r < 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

simulator::~simulator() {
  // The process goes first, since it works with files in this folder. The error_code form keeps a
  // failed removal from throwing out of the destructor.
  stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

::testing::AssertionResult simulator::start(std::string_view scenario, int maxSeconds,
                                           const std::vector<std::string>& extraArgs) {
  stop();
  if (dir_.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-sim-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return ::testing::AssertionFailure() << "cannot make a temporary folder";
    dir_ = pattern;
  }
  std::string scenarioFile = dir_ + "/scenario.json";
  std::string recordFile = dir_ + "/record.jsonl";
  std::string readyFile = dir_ + "/ready";
  std::string logFile = dir_ + "/log";
  {
    // The block closes the stream, so the scenario is written out before the child starts.
    std::ofstream out(scenarioFile, std::ios::binary);
    out << scenario;
  }

  // starts_ changes the seed on each call, the process id between test processes running in
  // parallel.
  uint64_t seed = fnv1a(testFullName() + "/" + std::to_string(getpid()) + "/" + std::to_string(starts_++));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string address = addressFor(fnv1a(std::to_string(attempt), seed));
    // A ready file left by an earlier start would pass for that of the new child.
    std::filesystem::remove(readyFile);
    std::vector<std::string> args = {CAMERA_SIM_BINARY, "--address",     address,
                                     "--scenario",      scenarioFile,    "--record",
                                     recordFile,        "--ready",       readyFile,
                                     "--max-seconds",   std::to_string(maxSeconds)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // Taken before the fork for the child's check: if the parent died before prctl took effect, no
    // signal would come, and getppid would already name another process.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return ::testing::AssertionFailure() << "fork failed";
    if (pid == 0) {
      // The simulator must not outlive a test process that dies.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      int in = open("/dev/null", O_RDONLY);
      int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in >= 0) dup2(in, 0);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
      // from the test process; the parent then reports raw status 32512, which is 127 << 8.
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int status = 0;
      // Checked before the ready file, so a child that got ready and then died counts as failed.
      // The break leaves only the polling loop; the child is already reaped and the next attempt
      // follows.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        if (WIFEXITED(status) && WEXITSTATUS(status) == kAddressInUse) break;
        return ::testing::AssertionFailure() << "camera-sim exited at start (status " << status
                                             << "): " << readFile(logFile);
      }
      if (std::filesystem::exists(readyFile)) {
        // Set only on success: after a failed start there is no process for stop to signal.
        pid_ = pid;
        address_ = address;
        return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return ::testing::AssertionFailure() << "camera-sim not ready within 10 s: " << readFile(logFile);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return ::testing::AssertionFailure() << "no free loopback address after " << kAttempts << " attempts";
}

std::vector<boost::json::object> simulator::records() const {
  std::vector<boost::json::object> lines;
  if (dir_.empty()) return lines;
  std::ifstream in(dir_ + "/record.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    boost::json::error_code ec;
    auto value = boost::json::parse(line, ec);
    if (ec || !value.is_object()) {
      ADD_FAILURE() << "record line is not a JSON object: " << line;
      continue;
    }
    lines.push_back(std::move(value.as_object()));
  }
  return lines;
}

std::vector<boost::json::object> simulator::requests() const {
  std::vector<boost::json::object> lines;
  for (auto& line : records()) {
    if (line.contains("method")) lines.push_back(std::move(line));
  }
  return lines;
}

std::string simulator::log() const { return dir_.empty() ? std::string() : readFile(dir_ + "/log"); }

std::optional<int> simulator::terminate(std::chrono::milliseconds within) {
  // Also keeps kill from getting -1, which would signal every process the user may signal.
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  kill(pid_, SIGTERM);
  const bool exited = waitExit(pid_, within, status);
  if (!exited) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // A child killed by a signal has no exit status, even when it ended in time.
  if (!exited || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

void simulator::stop() { (void)terminate(std::chrono::seconds(3)); }

std::string requestDocument(std::string_view host, std::string_view username, std::string_view password,
                            std::string_view operation, std::string_view control,
                            std::optional<std::string_view> valueJson) {
  // Quotes and escapes the text, so a quotation mark in a password does not end its JSON string
  // early.
  auto text = [](std::string_view s) { return boost::json::serialize(boost::json::string(s)); };
  std::string doc = "{\"host\":" + text(host) + ",\"username\":" + text(username) + ",\"password\":" +
                    text(password) + ",\"operation\":" + text(operation);
  if (!control.empty()) doc += ",\"control\":" + text(control);
  if (valueJson) doc += ",\"value\":" + std::string(*valueJson);
  doc += "}";
  return doc;
}

std::string recordText(const boost::json::object& line, std::string_view key) {
  const auto* v = line.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->as_string());
}

std::optional<std::string> recordHeader(const boost::json::object& line, std::string_view name) {
  const auto* headers = line.if_contains("headers");
  if (!headers || !headers->is_array()) return std::nullopt;
  for (const auto& pair : headers->as_array()) {
    if (!pair.is_array() || pair.as_array().size() != 2) continue;
    const auto& a = pair.as_array();
    if (a[0].is_string() && a[0].as_string() == name && a[1].is_string()) return std::string(a[1].as_string());
  }
  return std::nullopt;
}

}  // namespace brindlecap::testing
