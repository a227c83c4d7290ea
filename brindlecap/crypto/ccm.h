// AES-128-CCM with a 12-byte nonce, a 16-byte tag and no associated data.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <array>
#include <cstdint>
#include <span>

namespace brindlecap {

using block16 = std::array<uint8_t, 16>;

struct ccmSealed {
  bytes ciphertext;
  block16 tag;
};

// Ciphertext (as long as plain) and tag. The key is checked first, then
// "invalid CCM input" for a nonce not of 12 bytes or a plaintext of 2^24
// bytes or more.
[[nodiscard]] result<ccmSealed> ccmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                           std::span<const uint8_t> plain);

// The plaintext when the tag is authentic. The key is checked first, then
// "invalid CCM response" for a nonce not of 12 bytes, a tag not of 16 or a
// ciphertext of 2^24 bytes or more (which no CCM sender with a 3-byte length
// field can produce); "camera response failed CCM authentication" when the
// tag does not match, and then no plaintext leaves.
[[nodiscard]] result<bytes> ccmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                       std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag);

}  // namespace brindlecap
