// The integer reader of the numeric value rule on its own, for the fuzz
// target that checks the rule against it; the driver calls numericValue.
#pragma once

#include "brindlecap/failure.h"

#include <cstdint>
#include <string_view>

namespace brindlecap::detail {

// The number's text as a base-10 signed 64-bit integer. Fails with
// `parsing "<text>": invalid syntax` or `parsing "<text>": value out of range`.
[[nodiscard]] result<int64_t> parseInt64(std::string_view text);

}  // namespace brindlecap::detail
