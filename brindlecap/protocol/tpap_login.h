// The TPAP login's reading of the camera's registration result, which turns
// the camera's JSON into the plain values the key exchange and the
// credential transform take.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/view.h"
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

}  // namespace brindlecap
