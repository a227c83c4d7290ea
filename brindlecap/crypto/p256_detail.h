// The decoder of the built-in SPAKE2+ points, for the tests that hold it to
// its errors; the driver reaches the points through spakeM and spakeN.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/crypto/p256.h"

#include <string_view>

namespace brindlecap::detail {

// The 33-byte compressed point written in hexadecimal. Fails with "invalid
// hexadecimal text", or "invalid SPAKE2+ point" for any other length or a
// text that names no point.
[[nodiscard]] result<curvePoint> compressedPointFromHex(std::string_view text);

}  // namespace brindlecap::detail
