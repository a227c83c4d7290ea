// AES-128-CCM with a 12-byte nonce, a 16-byte tag and no associated data.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

namespace brindlecap {

// A block cipher as the mode uses it: encrypt 16 bytes of src into dst (which
// may be the same buffer).
class cipherBlock {
 public:
  virtual ~cipherBlock() = default;
  virtual void Encrypt(uint8_t* dst, const uint8_t* src) const = 0;
};

using block16 = std::array<uint8_t, 16>;

// AES made from the key; fails with the cipher's own error ("invalid AES
// key size N") unless the key has 16, 24 or 32 bytes, or with OpenSSL's
// error when it cannot set up the cipher.
[[nodiscard]] result<std::unique_ptr<cipherBlock>> newAESCipher(std::span<const uint8_t> key);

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

// The CBC-MAC value of plain before masking (B0 with the length, then the
// plaintext in zero-filled 16-byte pieces).
[[nodiscard]] block16 ccmMAC(const cipherBlock& block, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plain);

// One CBC-MAC step: state = E(state XOR value).
void ccmMACBlock(const cipherBlock& block, block16& state, const block16& value);

// E(A_counter), the counter block with flags 0x02, the nonce and the low 24
// bits of the counter.
[[nodiscard]] block16 ccmCounterBlock(const cipherBlock& block, std::span<const uint8_t> nonce, uint32_t counter);

}  // namespace brindlecap
