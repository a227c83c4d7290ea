// Running a program with a given standard input and collecting what it wrote.
#pragma once

#include <chrono>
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

// Runs the program with the arguments, writes input to its standard input
// (then closes it), and waits at most limit before killing it.
runOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// Runs the brindlecap binary built with the tests.
runOutcome runDriver(const std::string& input, const std::vector<std::string>& args = {},
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace brindlecap::testing
