// The inside of the SPAKE2+ prover, for the tests and the fuzz target that
// must reach past newSpakeClient: the exchange with a chosen scalar, so that
// runs are repeatable, and the RFC 9383 core with every value it computes,
// so that it can be held to the RFC's published run. The driver calls
// newSpakeClient.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/crypto/p256.h"
#include "brindlecap/tpap/spake.h"

#include <openssl/bn.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace brindlecap::detail {

// newSpakeClient with the scalar given as big-endian bytes; an empty, zero or
// out-of-range scalar fails with "invalid local SPAKE2+ scalar".
[[nodiscard]] result<spakeClient> newSpakeClientWithScalar(const spakeRegistration& registration,
                                                           std::span<const uint8_t> userRandom,
                                                           std::string_view credential,
                                                           std::span<const uint8_t> randomScalar);

// Every value of one prover run of RFC 9383.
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

}  // namespace brindlecap::detail
