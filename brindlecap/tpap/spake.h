// The prover side of SPAKE2+ on P-256 with SHA-256, HKDF and HMAC.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace brindlecap {

// The outcome of one key exchange computation.
struct spakeClient {
  bytes share;             // X, 65-byte uncompressed encoding
  bytes userConfirm;       // 32 bytes, HMAC(K_confirmP, Y)
  secretBytes deviceKey;   // K_confirmV, 32 bytes
  secretBytes sharedKey;   // K_shared, 32 bytes

  // True only for exactly the 32 expected bytes; compares in constant time.
  [[nodiscard]] bool verifyDeviceConfirm(std::span<const uint8_t> confirm) const;

  struct sessionKeys {
    secretBytes key;    // 16 bytes
    secretBytes tpapNonce;  // 12 bytes
  };
  // The AES-128 key and the 12-byte nonce base of the TPAP channel.
  [[nodiscard]] sessionKeys sessionKeyAndNonce() const;
};

// What the camera's registration result gives the exchange, already read and
// checked by the login: the PBKDF2 salt, the camera's share Y as sent, the
// camera's random value (all three at least one byte) and the PBKDF2
// iteration count (1 to 10,000,000).
struct spakeRegistration {
  bytes devSalt;
  bytes devShare;
  bytes devRandom;
  int64_t iterations = 0;
};

// The exchange for a registration, the bytes sent (in base64) as
// "user_random" and the credential, with a secret scalar drawn uniformly from
// 1 to n - 1. Fails with the random source's error, then in the order of the
// steps with "camera returned an invalid SPAKE2+ point" or a digest's error.
[[nodiscard]] result<spakeClient> newSpakeClient(const spakeRegistration& registration,
                                                 std::span<const uint8_t> userRandom, std::string_view credential);

}  // namespace brindlecap
