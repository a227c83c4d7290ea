// HMAC-SHA256 and single-block SHA-256 on OpenSSL's low-level SHA-256.
#include "brindlecap/crypto/hmac.h"

#include <openssl/crypto.h>

#include <cstring>

// OpenSSL 3 deprecates the low-level SHA-256 calls in favour of EVP, but EVP
// offers no way to run one compression on a copied chaining state, which is
// what lets PBKDF2 and SHA-256-crypt spend their rounds on two bare block
// compressions instead of whole HMAC or digest set-ups. The calls remain
// supported in OpenSSL 3 and use the CPU's SHA extensions.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace brindlecap {

void sha256Start(SHA256_CTX& state) { SHA256_Init(&state); }

void sha256Feed(SHA256_CTX& state, std::span<const uint8_t> piece) {
  if (!piece.empty()) SHA256_Update(&state, piece.data(), piece.size());
}

void sha256Finish(SHA256_CTX& state, std::span<uint8_t, 32> out) { SHA256_Final(out.data(), &state); }

hmacSHA256Key::hmacSHA256Key(std::span<const uint8_t> key) {
  uint8_t block[64] = {};
  if (key.size() > sizeof block) {
    SHA256_CTX hashed;
    sha256Start(hashed);
    sha256Feed(hashed, key);
    sha256Finish(hashed, std::span<uint8_t, 32>(block, 32));
    OPENSSL_cleanse(&hashed, sizeof hashed);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  uint8_t pad[64];
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  sha256Start(inner);
  sha256Feed(inner, pad);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  sha256Start(outer);
  sha256Feed(outer, pad);
  OPENSSL_cleanse(pad, sizeof pad);
  OPENSSL_cleanse(block, sizeof block);
}

hmacSHA256Key::~hmacSHA256Key() {
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
}

std::array<uint8_t, 32> hmacSHA256(const hmacSHA256Key& key,
                                   std::initializer_list<std::span<const uint8_t>> pieces) {
  std::array<uint8_t, 32> out{};
  SHA256_CTX work = key.inner;
  for (std::span<const uint8_t> piece : pieces) sha256Feed(work, piece);
  sha256Finish(work, out);
  work = key.outer;
  sha256Feed(work, out);
  sha256Finish(work, out);
  OPENSSL_cleanse(&work, sizeof work);
  return out;
}

}  // namespace brindlecap
