// The request document: reading it from standard input into the request
// record, and the numeric value rule.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace brindlecap {

// The most standard input a run reads; the reader sees the end of input there.
inline constexpr size_t kMaxRequestBytes = 65536;

// What the caller asked for; every field may be missing (empty).
struct request {
  std::string Host;
  std::string Username;
  secretText Password;
  std::string Operation;
  std::string Control;
  json::value Value;  // absent, or as decoded; numbers still as their text
  bool Trace = false;  // print the wire trace with the document
};

// Reads one request document through the limit and decodes it: each key
// matched to a field exactly or, failing that, under Unicode case folding;
// unknown keys ignored; a later occurrence of a key wins; null leaves a text
// field as it is and makes Value absent. Fails with "invalid request: "
// followed by the reader's text, or by a type-mismatch text when a text
// field holds anything but a text or null, and then with "invalid request:
// trace must be true or false" when "trace" ends up anything but true,
// false or null.
[[nodiscard]] result<request> readRequest(const std::function<size_t(char*, size_t)>& read);

// The numeric value rule: a literal number becomes the 64-bit float nearest
// to its integer value; anything else passes unchanged. Fails with "invalid
// numeric value: " and the integer reader's text, `parsing "<text>": invalid
// syntax` or `parsing "<text>": value out of range`.
[[nodiscard]] result<json::value> numericValue(json::value value);

}  // namespace brindlecap
