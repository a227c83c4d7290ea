// The two JSON readers: the request reader, which keeps numbers as their
// literal text, and the camera-answer reader, which makes every number a
// 64-bit float and refuses anything after the value.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

namespace brindlecap::json {

// Reads one JSON value from the front of the text; whatever follows it is
// ignored. Numbers become numberText. Invalid UTF-8 inside strings is kept as
// it is (the writer replaces it). Fails with the parser's own description
// (such as "unexpected end of input") on empty, truncated or malformed input.
[[nodiscard]] result<value> readLeadingValue(std::string_view text);

// Reads the text as exactly one JSON value (white space around it allowed)
// with every number a finite 64-bit float. Fails with the parser's own
// description on malformed input, trailing text, numbers out of the double
// range, or nesting deeper than kMaxAnswerDepth.
[[nodiscard]] result<value> readWholeValue(std::string_view text);

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxAnswerDepth = 10000;

}  // namespace brindlecap::json
