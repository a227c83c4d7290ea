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

// How the pipes are handled beyond the usual: the two ways a caller can
// misuse them.
struct pipeHandling {
  bool keepInputOpen = false;  // write the input, then hold the pipe open until the program ends
  bool closeOutput = false;    // close the reading end of standard output before the program starts
};

// Runs the program with the arguments, writes input to its standard input
// (then closes it, unless asked not to), and waits at most limit before
// killing it.
runOutcome runProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(30000), pipeHandling handling = {});

// Runs the brindlecap binary built with the tests.
runOutcome runDriver(const std::string& input, const std::vector<std::string>& args = {},
                     std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

// Runs the brindlecap binary with the pipes handled as asked.
runOutcome runDriverWithPipes(const std::string& input, const std::vector<std::string>& args, pipeHandling handling,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace brindlecap::testing
