// HMAC-SHA256 with the key's pads absorbed once, for derivations that reuse
// one key for many MACs, and the SHA-256 block helpers that it, PBKDF2 and
// SHA-256-crypt run on: the program's one use of OpenSSL's low-level SHA-256.
#pragma once

#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// SHA-256 over pieces fed in order, on a state that may be copied or stored
// between pieces; none of the three can fail. sha256Finish writes the
// 32-byte digest.
void sha256Start(SHA256_CTX& state);
void sha256Feed(SHA256_CTX& state, std::span<const uint8_t> piece);
void sha256Finish(SHA256_CTX& state, std::span<uint8_t, 32> out);

// One 64-byte block compressed into the chaining words of state, which must
// have been set up by SHA256_Init or copied from such a state. Inline, as
// the hot loops of PBKDF2 and SHA-256-crypt call little else; OpenSSL 3
// deprecates SHA256_Transform in favour of EVP, which cannot compress a
// single block on a copied state, but still supports it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void sha256CompressBlock(SHA256_CTX& state, const uint8_t* block) { SHA256_Transform(&state, block); }
#pragma GCC diagnostic pop

// The chaining words of state as the 32-byte big-endian digest, for states
// that were fed whole pre-padded messages through sha256CompressBlock.
// Written as two 16-byte stores where SSE2 exists: the next compression
// reads the block back in 16-byte loads, which narrower stores cannot
// forward to.
inline void sha256StoreWords(const SHA256_CTX& state, uint8_t* out) {
#if defined(__SSE2__)
  for (int half = 0; half < 2; ++half) {
    __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state.h + 4 * half));
    w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
    w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, 0xB1), 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), w);
  }
#else
  for (int i = 0; i < 8; ++i) {
    uint32_t w = __builtin_bswap32(state.h[i]);
    std::memcpy(out + 4 * i, &w, sizeof w);
  }
#endif
}

}  // namespace brindlecap
