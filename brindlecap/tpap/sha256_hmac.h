// HMAC-SHA256 with the key's pads absorbed once, for derivations that reuse
// one key for many MACs.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

#include <openssl/sha.h>

namespace brindlecap {

// The SHA-256 states after the 64-byte inner and outer pad blocks of one key;
// wiped when destroyed, since they stand for the key.
struct hmacSHA256Key {
  SHA256_CTX inner;
  SHA256_CTX outer;

  explicit hmacSHA256Key(std::span<const uint8_t> key);
  hmacSHA256Key(const hmacSHA256Key&) = delete;
  hmacSHA256Key& operator=(const hmacSHA256Key&) = delete;
  ~hmacSHA256Key();
};

// HMAC-SHA256 under the key over the pieces joined in order.
[[nodiscard]] std::array<uint8_t, 32> hmacSHA256(const hmacSHA256Key& key,
                                                 std::initializer_list<std::span<const uint8_t>> pieces);

// One 64-byte block compressed into the chaining words of state, which must
// have been set up by SHA256_Init or copied from such a state.
void sha256CompressBlock(SHA256_CTX& state, const uint8_t* block);

// The chaining words of state as the 32-byte big-endian digest, for states
// that were fed whole pre-padded messages through sha256CompressBlock.
void sha256StoreWords(const SHA256_CTX& state, uint8_t* out);

}  // namespace brindlecap
