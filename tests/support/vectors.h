// The tests' data: the published test vectors in tests/vectors, read as
// JSON, and the bytes the tests make up or copy out of a secret.
#pragma once

#include "brindlecap/bytes.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace brindlecap {

// How a failed expectation shows a secret text: as the text, since the
// tests' secrets are made up.
inline void PrintTo(const secretText& s, std::ostream* os) { *os << '"' << s.view() << '"'; }

}  // namespace brindlecap

namespace brindlecap::testing {

// The parsed vector file of that name; on a missing or unreadable file the
// test is marked failed and null comes back.
[[nodiscard]] boost::json::value loadVectors(std::string_view fileName);

// The "cases" list of a vector file, empty (after a test failure) if absent.
[[nodiscard]] boost::json::array vectorCases(std::string_view fileName);

// The bytes of a hexadecimal text (either case); a malformed text marks the
// test failed.
[[nodiscard]] bytes hexBytes(std::string_view hex);

// n made-up bytes for inputs that an oracle or a round trip checks: the same
// for the same seed, and different for another seed or in another place.
[[nodiscard]] bytes patternBytes(size_t n, uint8_t seed);

// The secret's bytes as plain bytes, for comparing them.
[[nodiscard]] inline bytes copyOf(const secretBytes& s) { return bytes(s.view().begin(), s.view().end()); }

// A member of a case as text, or "" when it is missing or not a text.
[[nodiscard]] std::string caseText(const boost::json::value& item, std::string_view key);

}  // namespace brindlecap::testing
