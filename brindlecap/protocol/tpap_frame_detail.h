// The TPAP channel's request, and the pieces of its frame it is built from.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/channel.h"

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
[[nodiscard]] result<bytes> sealTPAPFrame(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce,
                                          int64_t sequence, std::span<const uint8_t> plain);

// The camera's answer object to one frame. Fails with "camera returned a
// short TPAP response" (empty, or under 20 bytes), the protocolError (code,
// "TPAP request refused") for a plain JSON answer, "camera returned invalid
// JSON", ccmDecrypt's error, or the protocolError of a non-zero "error_code".
// An answer beginning with "{" that is not JSON is still read as a frame when
// its tag is authentic, and fails as invalid JSON otherwise.
[[nodiscard]] result<json::answer> openTPAPAnswer(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce,
                                                  std::span<const uint8_t> answer);

namespace detail {

// The camera's answer object to the command envelope, sealed into a frame
// under the channel's next sequence and posted to the token path as
// "application/octet-stream"; the sequence moves on by one. An answer byte
// for byte the same as an authentic answer frame of the session before it
// fails with "camera repeated a TPAP answer". Fails otherwise with
// sealTPAPFrame's, postRaw's or openTPAPAnswer's error.
[[nodiscard]] result<json::answer> executeTPAP(const httpsClient& http, tpapChannel& channel,
                                               const json::object& envelope);

}  // namespace detail

}  // namespace brindlecap
