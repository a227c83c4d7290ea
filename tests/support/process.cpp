// fork/exec with three pipes and a poll loop bounded in time, where the caller
// decides when standard input closes, whether anyone reads standard output,
// how much address space the program gets and what to look at on each turn;
// the /proc sampler of the measured run.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>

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

runOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit, runOptions options) {
  runOutcome outcome;
  // Made before the fork: the tests run threads (peers, decoys), and the
  // child of a threaded process may not allocate before exec.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return outcome;
  // For the test's own writes to a program that has stopped reading.
  signal(SIGPIPE, SIG_IGN);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    // An ignored or blocked SIGPIPE survives exec and would hide whether the
    // program protects itself.
    signal(SIGPIPE, SIG_DFL);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int outFd = out[0];
  if (options.closeOutput) {
    close(outFd);
    outFd = -1;
  }
  int errFd = err[0];
  int inFd = in[1];
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  if (input.empty() && !options.keepInputOpen) {
    close(inFd);
    inFd = -1;
  }
  size_t written = 0;
  bool exited = false;
  int status = 0;
  auto deadline = start + limit;
  while (!exited) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      outcome.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (options.onPoll) options.onPoll(pid);
    pollfd fds[3];
    int n = 0;
    if (inFd >= 0 && written < input.size()) fds[n++] = {inFd, POLLOUT, 0};
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    // Short polls, so that the end of the program is seen even while no pipe
    // changes (standard output closed, standard input held open).
    if (poll(fds, n, static_cast<int>(options.pollEvery.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size() && !options.keepInputOpen) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd ? outcome.out : outcome.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
    if (waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  // Collect what the program wrote before it ended.
  for (int* fd : {&outFd, &errFd}) {
    if (*fd < 0) continue;
    fcntl(*fd, F_SETFL, O_NONBLOCK);
    char buf[65536];
    ssize_t r;
    while ((r = read(*fd, buf, sizeof buf)) > 0) (fd == &outFd ? outcome.out : outcome.err).append(buf, static_cast<size_t>(r));
    close(*fd);
  }
  if (inFd >= 0) close(inFd);
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!outcome.timedOut && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

namespace {

// Where the document checks collect the driver's documents: the folder named
// by BRINDLECAP_DOCUMENTS, when ctest sets it. One file per distinct document
// and exit status (the address-space tests print the same large documents
// many times over), written whole and then renamed, so parallel tests never
// meet in one file and the checker never sees half a document.
void collectDocument(const std::vector<std::string>& args, const runOptions& options, const runOutcome& outcome) {
  const char* dir = std::getenv("BRINDLECAP_DOCUMENTS");
  if (dir == nullptr || *dir == '\0') return;
  if (args == std::vector<std::string>{"--version"} || options.closeOutput) return;
  if (outcome.timedOut || (outcome.status != 0 && outcome.status != 1)) return;
  static std::atomic<int> runs = 0;
  const std::string document = std::string(dir) + "/" + std::to_string(std::hash<std::string>{}(outcome.out)) + "-" +
                               std::to_string(outcome.out.size()) + "-s" + std::to_string(outcome.status);
  if (::access((document + ".json").c_str(), F_OK) == 0) return;
  const std::string name = document + "." + std::to_string(getpid()) + "-" + std::to_string(runs++);
  {
    std::ofstream out(name + ".part", std::ios::binary);
    out << outcome.out;
  }
  std::rename((name + ".part").c_str(), (document + ".json").c_str());
}

std::string fromEnvironment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The emulator's command line, split at spaces; empty for a native run.
const std::vector<std::string>& emulatorWords() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    std::istringstream line(fromEnvironment("BRINDLECAP_TEST_EMULATOR", ""));
    for (std::string word; line >> word;) split.push_back(word);
    return split;
  }();
  return words;
}

}  // namespace

const std::string& driverPath() {
  static const std::string path = fromEnvironment("BRINDLECAP_TEST_DRIVER", BRINDLECAP_BINARY);
  return path;
}

bool underEmulator() { return !emulatorWords().empty(); }

runOutcome runDriver(const std::string& input, const std::vector<std::string>& args, std::chrono::milliseconds limit,
                     runOptions options) {
  runOutcome outcome;
  if (!underEmulator()) {
    outcome = runProgram(driverPath(), args, input, limit, options);
  } else {
    std::vector<std::string> line(emulatorWords().begin() + 1, emulatorWords().end());
    if (!options.emulatorTrace.empty()) line.insert(line.end(), {"-d", "strace", "-D", options.emulatorTrace});
    line.push_back(driverPath());
    line.insert(line.end(), args.begin(), args.end());
    outcome = runProgram(emulatorWords().front(), line, input, limit, options);
  }
  collectDocument(args, options, outcome);
  return outcome;
}

measuredOutcome runDriverMeasured(const std::string& input, std::chrono::milliseconds limit, runOptions options) {
  measuredOutcome measured;
  // The mark only rises, so the last sample before the exit is the peak,
  // short of what the final millisecond adds.
  options.onPoll = [&measured](pid_t pid) {
    const long peak = peakResidentKiB(pid);
    if (peak > measured.peakKiB) measured.peakKiB = peak;
  };
  options.pollEvery = std::chrono::milliseconds(1);
  measured.run = runDriver(input, {}, limit, std::move(options));
  return measured;
}

}  // namespace brindlecap::testing
