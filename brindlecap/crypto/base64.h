// Standard base64 (RFC 4648 section 4, "=" padding).
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The bytes in standard base64 on one line.
[[nodiscard]] std::string base64Encode(std::span<const uint8_t> data);

// The bytes of a standard base64 text; carriage returns and line feeds are
// skipped. Fails with "illegal base64 data" on any other character outside
// the alphabet or a missing or misplaced "="; leftover bits after the last
// byte are ignored, as lenient decoders of the cameras' peers do. An empty
// text gives no bytes.
[[nodiscard]] result<bytes> base64Decode(std::string_view text);

}  // namespace brindlecap
