// The pieces of the TPAP frame that the channel is built from.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/view.h"

#include <array>
#include <cstdint>
#include <span>

namespace brindlecap {

// The 12-byte CCM nonce of one frame: the first 8 bytes of the nonce base
// followed by the sequence, big-endian. A base shorter than 8 bytes leaves
// the rest zero (a logged-in session always holds 12).
[[nodiscard]] std::array<uint8_t, 12> ccmNonce(std::span<const uint8_t> base, uint32_t sequence);

// The request frame for the plaintext under the sequence's low 32 bits:
// sequence (4 bytes, big-endian), ciphertext, 16-byte tag. Fails with
// ccmEncrypt's error.
[[nodiscard]] result<bytes> sealTPAPFrame(std::span<const uint8_t> key, std::span<const uint8_t> nonceBase,
                                          int64_t sequence, std::span<const uint8_t> plain);

// The camera's answer object to one frame. Fails with "camera returned a
// short TPAP response" (empty, or under 20 bytes), the protocolError (code,
// "TPAP request refused") for a plain JSON answer, "camera returned invalid
// JSON", ccmDecrypt's error, or the protocolError of a non-zero "error_code".
// An answer beginning with "{" that is not JSON is still read as a frame when
// its tag is authentic, and fails as invalid JSON otherwise.
[[nodiscard]] result<json::answer> openTPAPAnswer(std::span<const uint8_t> key, std::span<const uint8_t> nonceBase,
                                                  std::span<const uint8_t> answer);

}  // namespace brindlecap
