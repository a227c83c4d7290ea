// The camera's side of the TPAP cryptography, built on OpenSSL and libcrypt
// alone: digests, the credential transforms, the SPAKE2+ verifier and the
// AES-128-CCM frame cipher.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace camsim::tpap {

using bytes = std::vector<uint8_t>;

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
std::string lowerSHA1Hex(std::string_view text);

// The SHA-256-crypt text of the key under the setting by libcrypt ("$5$" is
// added when the setting lacks it); nullopt when libcrypt refuses it.
std::optional<std::string> sha256CryptText(std::string_view key, std::string_view setting);

// The verifier's state for one registration: the password scalars from the
// credential and the camera's secret y with its share Y = y*G + w0*N.
struct verifierState {
  bytes w0;        // 32 bytes, big-endian, reduced modulo the group order
  bytes w1;
  bytes y;         // 32 bytes
  bytes shareY;    // 65-byte uncompressed encoding
  bytes shareYCompressed;  // 33 bytes
};

// Derives w0 and w1 by PBKDF2-HMAC-SHA256 (80 bytes) and draws y; nullopt
// when OpenSSL fails.
std::optional<verifierState> newVerifier(std::string_view credential, const bytes& salt, int iterations);

// The same from the 80 derived bytes a camera keeps as its verifier record,
// with a fresh y.
std::optional<verifierState> verifierFromDerived(const bytes& derived);

// The same state for given 32-byte scalars (w0, w1 reduced, y in 1..n-1).
std::optional<verifierState> verifierFromScalars(const bytes& w0, const bytes& w1, const bytes& y);

// What the camera makes of the prover's share and confirmation.
struct verifierOutcome {
  bool confirmed = false;  // user_confirm == HMAC(K_confirmP, Y)
  bytes devConfirm;        // HMAC(K_confirmV, X)
  bytes sessionKey;        // 16 bytes
  bytes nonceBase;         // 12 bytes
};

// Runs the verifier's half of the exchange; nullopt when X is no point of
// the curve.
std::optional<verifierOutcome> finishVerifier(const verifierState& state, const bytes& shareX,
                                              const bytes& userConfirm, const bytes& userRandom,
                                              const bytes& devRandom);

// AES-128-CCM with a 12-byte nonce and a 16-byte tag: ciphertext followed by
// the tag, or the plaintext when the tag is authentic.
std::optional<bytes> ccmSeal(const bytes& key, const bytes& nonce, const bytes& plain);
std::optional<bytes> ccmOpen(const bytes& key, const bytes& nonce, const bytes& sealed);

// Standard base64 with padding.
std::string base64Text(const bytes& data);

// Random bytes from OpenSSL.
bytes randomData(size_t n);

}  // namespace camsim::tpap
