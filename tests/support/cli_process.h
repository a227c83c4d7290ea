// Running the driver with standard input left open after the request, or with
// standard output closed before it writes: the two ways a caller can misuse
// the pipes that runProgram does not cover.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace brindlecap::testing {

struct pipeHandling {
  bool keepInputOpen = false;  // write the input, then hold the pipe open until the program ends
  bool closeOutput = false;    // close the reading end of standard output before the program starts
};

// Runs the brindlecap binary like runDriver, with the pipes handled as asked.
// The program is killed at the limit.
runOutcome runDriverWithPipes(const std::string& input, const std::vector<std::string>& args, pipeHandling handling,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(30000));

}  // namespace brindlecap::testing
