// How the tests run their case tables: each row named after its case, so
// that ctest lists it by that name, and each row's place in its table, so
// that a row can serve on an address of its own.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace brindlecap::testing {

// The name generator of INSTANTIATE_TEST_SUITE_P for a table whose rows
// carry a name.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

// Where the row stands in its table, found by its name (rows are copied into
// the suite, so their address is not the table's).
template <class table, class row>
[[nodiscard]] int indexIn(const table& rows, const row& r) {
  int i = 0;
  for (const auto& candidate : rows) {
    if (std::string_view(candidate.name) == std::string_view(r.name)) return i;
    ++i;
  }
  return -1;
}

}  // namespace brindlecap::testing
