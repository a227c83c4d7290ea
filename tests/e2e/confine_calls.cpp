// Prints the system calls the driver's seccomp filter lets through on the
// processor it is built for, one name a line: e2e_confinement_test runs it
// (through the emulator in another architecture's pass) and compares an
// emulated run's trace with it.
#include "brindlecap/main/confine_detail.h"

#include <cstdio>
#include <string_view>

int main() {
  for (std::string_view name : brindlecap::detail::allowedCallNames())
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  return 0;
}
