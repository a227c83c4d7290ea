// The prover side of SPAKE2+ on P-256 with SHA-256, HKDF and HMAC.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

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
    secretBytes nonce;  // 12 bytes
  };
  // The AES-128 key and the 12-byte nonce base of the TPAP channel.
  [[nodiscard]] sessionKeys sessionKeyAndNonce() const;
};

// The exchange for a registration result ("dev_salt", "dev_share",
// "dev_random", "iterations"), the sent "user_random" text and the
// credential, with a secret scalar drawn uniformly from 1 to n - 1. Fails with
// "camera returned invalid %s", "camera returned invalid SPAKE2+ iteration
// count", "camera returned an invalid SPAKE2+ point", "invalid local SPAKE2+
// random value" or the random source's error, in the order of the steps.
[[nodiscard]] result<spakeClient> newSpakeClient(const json::value& registerResult, std::string_view userRandom,
                                                 std::string_view credential);

// The same with the scalar given as big-endian bytes; an empty, zero or
// out-of-range scalar fails with "invalid local SPAKE2+ scalar".
[[nodiscard]] result<spakeClient> newSpakeClientWithScalar(const json::value& registerResult,
                                                           std::string_view userRandom, std::string_view credential,
                                                           std::span<const uint8_t> randomScalar);

}  // namespace brindlecap
