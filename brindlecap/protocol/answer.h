// Reading camera answers: decoding and the member rules.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/view.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The answer body read into its flat form, every number a 64-bit float; it
// is looked up where it lies (json::view), never unfolded. The top-level
// value is an object or null (which reads as an object without members).
// Fails with "camera returned invalid JSON" for anything else: another
// top-level type, malformed or trailing text, a number too large for a
// double, nesting deeper than 10,000 levels; and with outOfMemory when memory
// runs out while reading.
[[nodiscard]] result<json::answer> decodeObject(std::span<const uint8_t> body);

// The member as it was sent; missing, or o not an object: an absent value.
[[nodiscard]] json::view memberValue(json::view o, std::string_view key);

// The member as a number; missing or not a number: 0.
[[nodiscard]] double memberNumber(json::view o, std::string_view key);

// The member as a code: a number truncated toward zero (NaN, infinities and
// values outside the signed 64-bit range give INT64_MIN), anything else 0.
[[nodiscard]] int64_t memberCode(json::view o, std::string_view key);

// The "error_code" member as a code.
[[nodiscard]] int64_t errorCode(json::view o);

// The member as text; missing or not a string: empty.
[[nodiscard]] std::string memberText(json::view o, std::string_view key);

// The value as an object; anything else: absent, which reads as an object
// without members.
[[nodiscard]] json::view objectOf(json::view v);

// The member as an object; missing or not an object: absent, as above.
[[nodiscard]] json::view memberObject(json::view o, std::string_view key);

// The member as a list; missing or not a list: absent, which has no
// elements.
[[nodiscard]] json::view memberList(json::view o, std::string_view key);

// The "result" member as an object.
[[nodiscard]] json::view resultObject(json::view o);

// Whether the value is a list holding a string exactly equal to want.
[[nodiscard]] bool stringListContains(json::view v, std::string_view want);

}  // namespace brindlecap
