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

result<legacyChannel> authenticateLegacy(const cameraAccess& access) {
  // Member by member, so that the digest's one copy in the message is the
  // one rawLogin wipes: an initializer list would leave another.
  auto hashed = upperMD5(access.password.view());
  if (!hashed) return std::unexpected(hashed.error());
  const secretText digest(std::move(*hashed));
  json::object params;
  params.emplace("hashed", true);
  params.emplace("password", digest.view());
  params.emplace("username", access.username);
  tracedExchange exchange(access.trace, "legacy_login");
  auto answer = rawLogin(access.http, std::move(params));
  if (!answer) return exchange.fail(answer.error());
  exchange.answered(*answer);

  const int64_t code = errorCode(*answer);
  if (code != 0) return exchange.fail(failWith(protocolError{code, "authentication failed"}));
  legacyChannel channel{.stok = memberText(resultObject(*answer), "stok")};
  if (channel.stok.empty()) return exchange.fail(failWith(kNoSessionToken));
  return channel;
}

result<json::object> executePlain(const httpsClient& http, const legacyChannel& channel,
                                  const json::object& envelope) {
  auto body = post(http, commandPath(channel.stok), json::value(envelope));
  if (!body) return std::unexpected(body.error());
  auto answer = decodeObject(*body);
  if (!answer) return std::unexpected(answer.error());
  const int64_t code = errorCode(*answer);
  if (code != 0) return failWith(protocolError{code, ""});
  return answer;
}

}  // namespace brindlecap::detail
