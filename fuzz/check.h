// The one assertion the fuzz targets share: a broken invariant aborts, so
// libFuzzer stores the input as a crash and names the invariant.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace brindlecap::fuzzing {

inline void check(bool ok, const char* invariant) {
  if (ok) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

}  // namespace brindlecap::fuzzing
