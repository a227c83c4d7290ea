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

hmacSHA256Key::hmacSHA256Key(std::span<const uint8_t> key) {
  uint8_t block[64] = {};
  if (key.size() > sizeof block) {
    SHA256_CTX hashed;
    SHA256_Init(&hashed);
    SHA256_Update(&hashed, key.data(), key.size());
    SHA256_Final(block, &hashed);
    OPENSSL_cleanse(&hashed, sizeof hashed);
  } else if (!key.empty()) {
    std::memcpy(block, key.data(), key.size());
  }
  uint8_t pad[64];
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x36;
  SHA256_Init(&inner);
  SHA256_Update(&inner, pad, sizeof pad);
  for (size_t i = 0; i < sizeof pad; ++i) pad[i] = block[i] ^ 0x5c;
  SHA256_Init(&outer);
  SHA256_Update(&outer, pad, sizeof pad);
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
  for (std::span<const uint8_t> piece : pieces) {
    if (!piece.empty()) SHA256_Update(&work, piece.data(), piece.size());
  }
  SHA256_Final(out.data(), &work);
  work = key.outer;
  SHA256_Update(&work, out.data(), out.size());
  SHA256_Final(out.data(), &work);
  OPENSSL_cleanse(&work, sizeof work);
  return out;
}

}  // namespace brindlecap
