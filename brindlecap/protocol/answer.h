// Reading camera answers: decoding and the member rules.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The answer body as one JSON object (null reads as an empty object), every
// number a 64-bit float. Fails with "camera returned invalid JSON" for
// anything else: another top-level type, malformed or trailing text, a number
// too large for a double, nesting deeper than 10,000 levels.
[[nodiscard]] result<json::object> decodeObject(std::span<const uint8_t> body);

// The member as it was sent; missing: an absent value.
[[nodiscard]] const json::value& memberValue(const json::object& o, std::string_view key);

// The member as a number; missing or not a number: 0.
[[nodiscard]] double memberNumber(const json::object& o, std::string_view key);

// The member as a code: a number truncated toward zero (NaN, infinities and
// values outside the signed 64-bit range give INT64_MIN), anything else 0.
[[nodiscard]] int64_t memberCode(const json::object& o, std::string_view key);

// The "error_code" member as a code.
[[nodiscard]] int64_t errorCode(const json::object& o);

// The member as text; missing or not a string: empty.
[[nodiscard]] std::string memberText(const json::object& o, std::string_view key);

// The value as an object; anything else: an empty object.
[[nodiscard]] const json::object& objectOf(const json::value& v);

// The member as an object; missing or not an object: an empty object.
[[nodiscard]] const json::object& memberObject(const json::object& o, std::string_view key);

// The member as a list; missing or not a list: an empty list.
[[nodiscard]] const json::list& memberList(const json::object& o, std::string_view key);

// The "result" member as an object.
[[nodiscard]] const json::object& resultObject(const json::object& o);

// Whether the value is a list holding a string exactly equal to want.
[[nodiscard]] bool stringListContains(const json::value& v, std::string_view want);

}  // namespace brindlecap
