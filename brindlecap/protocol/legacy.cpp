// The legacy generation: the login with the password's MD5 digest, and the
// plain JSON request of every command.
#include "brindlecap/protocol/legacy_detail.h"

#include "brindlecap/crypto/digest.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/protocol/trace.h"

#include <string>
#include <utility>

namespace brindlecap::detail {

// Logs in with the password's MD5 digest, then sends commands as plain JSON. The login yields a
// channel holding the token, and executePlain builds its request path from that token, so the
// login has to come first. Both steps turn a non-zero error code in a decoded answer into a
// protocolError.
result<legacyChannel> authenticateLegacy(const cameraAccess& access) {
  auto digest = upperMD5(access.password.view());
  if (!digest) return std::unexpected(digest.error());
  tracedExchange exchange(access.trace, "legacy_login");
  auto answer = secretLogin(access.http,
                            {{"hashed", "true", true}, {"password", digest->view()}, {"username", access.username}});
  if (!answer) return exchange.fail(answer.error());
  exchange.answered(*answer);

  const int64_t code = errorCode(*answer);
  if (code != 0) return exchange.fail(failWith(protocolError{code, "authentication failed"}));
  legacyChannel channel{.stok = memberText(resultObject(*answer), "stok")};
  // A zero code is not enough: an empty token also fails the login, since commandPath needs one
  // for later commands.
  if (channel.stok.empty()) return exchange.fail(failWith(kNoSessionToken));
  return channel;
}

result<json::answer> executePlain(const httpsClient& http, const legacyChannel& channel,
                                  const json::object& envelope) {
  auto body = post(http, commandPath(channel.stok), json::value(envelope));
  if (!body) return std::unexpected(body.error());
  auto answer = decodeObject(*body);
  if (!answer) return std::unexpected(answer.error());
  const int64_t code = errorCode(*answer);
  // A post that succeeds can still carry a refused command, so a code of -1 here becomes
  // protocolError{-1, ""}.
  if (code != 0) return failWith(protocolError{code, ""});
  return answer;
}

}  // namespace brindlecap::detail
