// The truncation that turns an answer's number into a code, for the tests
// and the fuzz target that hold it to its edges; the driver reads codes
// through memberCode and errorCode.
#pragma once

#include <cstdint>

namespace brindlecap::detail {

// A double truncated toward zero; NaN, infinities and values outside the
// signed 64-bit range give INT64_MIN.
[[nodiscard]] int64_t truncatedCode(double v);

}  // namespace brindlecap::detail
