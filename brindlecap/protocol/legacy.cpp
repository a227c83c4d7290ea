// The legacy generation: the login with the password's MD5 digest, and the
// plain JSON request of every command.
#include "brindlecap/crypto/digest.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/client.h"

#include <string>
#include <utility>

namespace brindlecap {

result<void> cameraClient::authenticateLegacy() {
  // Member by member, so that the digest's one copy in the message is the
  // one rawLogin wipes: an initializer list would leave another.
  const secretText digest(upperMD5(password.view()));
  json::object params;
  params.emplace("hashed", true);
  params.emplace("password", digest.view());
  params.emplace("username", username);
  auto answer = rawLogin(std::move(params));
  if (!answer) return std::unexpected(answer.error());

  const int64_t code = errorCode(*answer);
  if (code != 0) return failWith(protocolError{code, "authentication failed"});
  stok = memberText(resultObject(*answer), "stok");
  if (stok.empty()) return failWith("camera login response did not include a session token");
  return {};
}

result<json::answer> cameraClient::executePlain(const json::object& envelope) {
  auto body = post(commandPath(), json::value(envelope));
  if (!body) return std::unexpected(body.error());
  auto answer = decodeObject(*body);
  if (!answer) return std::unexpected(answer.error());
  const int64_t code = errorCode(*answer);
  if (code != 0) return failWith(protocolError{code, ""});
  return answer;
}

}  // namespace brindlecap
