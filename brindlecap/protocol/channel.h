// The channel each login generation returns once it has logged in, whole:
// the token with everything the channel's requests need. A session speaks
// exactly one of them, fixed by the negotiation.
#pragma once

#include "brindlecap/bytes.h"

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace brindlecap {

struct legacyChannel {
  std::string stok;  // the session token, never empty
};

struct secureChannel {
  std::string stok;       // the session token, never empty
  std::string cnonce;     // the client nonce, 8 upper-case hexadecimal digits; enters the tag key
  secretText hashedPass;  // the password digest the camera confirmed
  secretBytes key;        // AES-128 key of requests and answers
  secretBytes iv;         // CBC IV of every request and answer
  int64_t sequence = 0;   // "Seq" of the next request
};

struct tpapChannel {
  std::string stok;       // the session token, never empty
  secretBytes key;        // AES-128-CCM key of both directions
  secretBytes tpapNonce;  // nonce base; its first 8 bytes enter every nonce
  int64_t sequence = 0;   // sequence of the next frame
  // The SHA-256 of every authentic answer frame so far: a camera never sends
  // the very same frame twice, so one seen again is an earlier answer
  // replayed in place of this one.
  std::vector<std::array<uint8_t, 32>> answered;
};

using channelState = std::variant<legacyChannel, secureChannel, tpapChannel>;

}  // namespace brindlecap
