// HKDF-SHA256 (RFC 5869) and PBKDF2-HMAC-SHA256 (RFC 8018).
#pragma once

#include "brindlecap/bytes.h"

#include <cstdint>
#include <span>

namespace brindlecap {

// Exactly length bytes of HKDF output (none for a length of 0 or below); an
// empty salt stands for 32 zero bytes. The 8-bit block counter wraps after
// 255 blocks.
[[nodiscard]] secretBytes hkdfSHA256(std::span<const uint8_t> input, std::span<const uint8_t> salt,
                                     std::span<const uint8_t> info, int64_t length);

// Exactly length bytes of PBKDF2 output (none for a length of 0 or below);
// iterations of 0 or below act as 1.
[[nodiscard]] secretBytes pbkdf2SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                       int64_t iterations, int64_t length);

}  // namespace brindlecap
