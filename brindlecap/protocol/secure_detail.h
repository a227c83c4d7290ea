// The secure ("aes-cbc") generation's two steps, for the session and the
// tests.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/channel.h"
#include "brindlecap/protocol/client.h"

namespace brindlecap::detail {

// The two-step challenge login: the channel with the token, the confirmed
// password digest, key, IV and start sequence. Fails with the random
// source's or rawLogin's error, the protocolError (code, "secure
// authentication challenge failed"), "camera rejected the local password",
// the protocolError (code, "secure authentication failed") or "camera login
// response did not include a session token".
[[nodiscard]] result<secureChannel> authenticateSecure(const cameraAccess& access);

// The camera's inner answer object to the command envelope, encrypted inside
// "securePassthrough" with its "Seq" and "Tapo_tag" headers; the channel's
// sequence moves on by one. Fails with encryptCBC's or post's error, the
// protocolError (code, "") of the outer answer, "camera returned invalid
// encrypted data", decryptCBC's or decodeObject's error, or the
// protocolError (code, "") of the inner answer.
[[nodiscard]] result<json::answer> executeSecure(const httpsClient& http, secureChannel& channel,
                                                 const json::object& envelope);

}  // namespace brindlecap::detail
