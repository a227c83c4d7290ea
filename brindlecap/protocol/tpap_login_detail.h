// The TPAP login, and its reading of the camera's registration result, which
// turns the camera's JSON into the plain values the key exchange and the
// credential transform take.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/channel.h"
#include "brindlecap/protocol/client.h"
#include "brindlecap/tpap/crypt.h"
#include "brindlecap/tpap/spake.h"

namespace brindlecap {

// The exchange's inputs: "dev_salt", "dev_share" and "dev_random", in this
// order, each a string whose standard base64 decoding succeeds and holds at
// least one byte, else "camera returned invalid %s" naming the member; then
// "iterations", a number whose integer part is from 1 to 10,000,000, else
// "camera returned invalid SPAKE2+ iteration count".
[[nodiscard]] result<spakeRegistration> readSpakeRegistration(json::view registerResult);

// The "extra_crypt" value as a transform description: given only for a
// non-empty object; a "type" that is not a text, "params" that is not an
// object, and members of them that are missing or mistyped read as empty.
[[nodiscard]] extraCrypt readExtraCrypt(json::view extra);

namespace detail {

// "discover", then per password candidate (lower-case MD5, upper-case
// SHA-256) "pake_register" and "pake_share": the channel with the session
// key, the nonce base, the token and the start sequence. Fails with the
// first error of a step: the random source's, an exchange's, the
// protocolError (code, "TPAP registration failed"), the registration
// reading's, the transform's or the key exchange's, "camera login
// temporarily suspended for %d seconds", the protocolError (code, "TPAP
// login failed"), "TPAP device confirmation failed", "TPAP login response
// did not include a session token", or, once both candidates are rejected,
// the protocolError (-40401, "TPAP password rejected").
[[nodiscard]] result<tpapChannel> authenticateTPAP(const cameraAccess& access);

}  // namespace detail

}  // namespace brindlecap
