// The legacy generation's two steps, for the session and the tests.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/channel.h"
#include "brindlecap/protocol/client.h"

namespace brindlecap::detail {

// The legacy login with the password's upper-case MD5: the channel with the
// camera's token. Fails with rawLogin's error, the protocolError (code,
// "authentication failed") or "camera login response did not include a
// session token".
[[nodiscard]] result<legacyChannel> authenticateLegacy(const cameraAccess& access);

// The camera's answer object to the command envelope posted as plain JSON to
// the token path. Fails with post's or decodeObject's error, or the
// protocolError (code, "") of a non-zero "error_code".
[[nodiscard]] result<json::answer> executePlain(const httpsClient& http, const legacyChannel& channel,
                                                const json::object& envelope);

}  // namespace brindlecap::detail
