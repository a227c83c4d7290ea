// The prover side of SPAKE2+ on P-256 with SHA-256, HKDF and HMAC.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include <openssl/bn.h>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/tpap/p256.h"

namespace brindlecap {

// The first bytes of the context hash.
inline constexpr std::string_view contextTag = "PAKE V1";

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

// The exchange for a registration, the sent "user_random" text and the
// credential, with a secret scalar drawn uniformly from 1 to n - 1. Fails
// with the random source's error, then in the order of the steps with
// "camera returned an invalid SPAKE2+ point" or "invalid local SPAKE2+
// random value".
[[nodiscard]] result<spakeClient> newSpakeClient(const spakeRegistration& registration, std::string_view userRandom,
                                                 std::string_view credential);

// The same with the scalar given as big-endian bytes; an empty, zero or
// out-of-range scalar fails with "invalid local SPAKE2+ scalar".
[[nodiscard]] result<spakeClient> newSpakeClientWithScalar(const spakeRegistration& registration,
                                                           std::string_view userRandom, std::string_view credential,
                                                           std::span<const uint8_t> randomScalar);

// Every value of one prover run of RFC 9383, for the checks against the RFC's
// published run.
struct spakeTranscript {
  bytes shareP;             // X, 65 bytes
  bytes shareV;             // Y, re-encoded in 65 bytes
  secretBytes z;            // Z, 65 bytes
  secretBytes v;            // V, 65 bytes
  secretBytes transcript;   // TT
  secretBytes mainKey;      // K_main = SHA-256(TT)
  secretBytes confirmKeyP;  // K_confirmP
  secretBytes confirmKeyV;  // K_confirmV
  bytes confirmP;           // HMAC(K_confirmP, Y)
  secretBytes sharedKey;    // K_shared
};

// The RFC 9383 prover from X = x·G + w0·M to the confirmation and shared keys,
// with the context and both identities given. This is the core that the
// login's exchange runs through (with its own context hash and empty
// identities) and that the RFC's published run is checked against (with the
// RFC's). w0, w1 and x are big-endian scalars, already below n; Y is a point
// from decodePoint. A T = Y − w0·N at infinity is not refused: Z and V then
// encode as infinity. Fails only when OpenSSL does, with its error text.
[[nodiscard]] result<spakeTranscript> spakeTranscriptKeys(std::span<const uint8_t> context,
                                                         std::span<const uint8_t> idProver,
                                                         std::span<const uint8_t> idVerifier,
                                                         std::span<const uint8_t> w0, std::span<const uint8_t> w1,
                                                         std::span<const uint8_t> x, const curvePoint& Y);

// The chunks joined, each after its length as 8 bytes, least significant
// first.
[[nodiscard]] secretBytes lengthPrefixed(std::initializer_list<std::span<const uint8_t>> chunks);

// The non-negative number as exactly 32 bytes big-endian. Fails with
// "SPAKE2+ scalar does not fit in 32 bytes" for a larger one.
[[nodiscard]] result<secretBytes> paddedScalar(const BIGNUM* value);

}  // namespace brindlecap
