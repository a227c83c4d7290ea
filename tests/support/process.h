// Running a program with a given standard input and collecting what it wrote:
// the one runner of the tests, with an optional peak-memory sampler.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brindlecap::testing {

struct runOutcome {
  int status = -1;       // exit status, or -1 when killed or not started
  bool timedOut = false; // killed at the limit
  std::string out;       // everything written to standard output
  std::string err;       // everything written to standard error
  std::chrono::milliseconds elapsed{};
};

// How a run differs from the usual: the two ways a caller can misuse the
// pipes, a bound on the program's memory, and a look at it while it runs.
struct runOptions {
  bool keepInputOpen = false;  // write the input, then hold the pipe open until the program ends
  bool closeOutput = false;    // close the reading end of standard output before the program starts
  // When not 0, the program's address space is limited to this many bytes
  // (RLIMIT_AS, set in the child before exec), so that its allocations fail
  // there as they would on a machine short of memory.
  size_t addressSpaceLimit = 0;
  // Called with the program's process id on every turn of the loop, that is
  // at least every pollEvery while the program runs.
  std::function<void(pid_t)> onPoll;
  std::chrono::milliseconds pollEvery{10};
  // For runDriver under an emulator: when not empty, the emulator writes its
  // trace of every system call the driver makes to this file (-d strace -D).
  std::string emulatorTrace;
};

// Runs the program with the arguments, writes input to its standard input
// (then closes it, unless asked not to), and waits at most limit before
// killing it. The program always starts with SIGPIPE at its default
// disposition, unblocked, whatever the test process does with it, so that a
// program which relies on that default is caught.
runOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000), runOptions options = {});

// The driver the tests run: the one built with them, or, in the pass of
// another architecture, the cross-built one that BRINDLECAP_TEST_DRIVER
// names, started through the emulator that BRINDLECAP_TEST_EMULATOR names
// (its words separated by spaces: "qemu-arm-static -L /usr/arm-linux-gnueabihf").
[[nodiscard]] const std::string& driverPath();

// Whether the driver runs under an emulator. A check that would measure the
// emulator rather than the driver (peak memory, address-space limits, /proc,
// wall-clock bounds) skips itself then, with this as its one condition.
[[nodiscard]] bool underEmulator();

// Runs the brindlecap binary (driverPath(), through the emulator if any).
runOutcome runDriver(const std::string& input, const std::vector<std::string>& args = {},
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000), runOptions options = {});

struct measuredOutcome {
  runOutcome run;
  long peakKiB = -1;  // the driver's own peak resident set (VmHWM), -1 when never sampled
};

// Runs the brindlecap binary like runDriver, sampling its peak resident set
// from /proc every millisecond while it runs, so the figure is the driver's
// alone (not the simulator's, nor the test process's that the fork copied).
[[nodiscard]] measuredOutcome runDriverMeasured(const std::string& input,
                                                std::chrono::milliseconds limit = std::chrono::milliseconds(30000),
                                                runOptions options = {});

}  // namespace brindlecap::testing
