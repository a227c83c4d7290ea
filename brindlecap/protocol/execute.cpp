// Camera methods in the command envelope, and the legacy channel's request.
#include "brindlecap/protocol/client.h"

#include <string>
#include <utility>

#include "brindlecap/protocol/answer.h"

namespace brindlecap {

result<std::optional<json::value>> cameraClient::execute(std::string_view method, json::object params) {
  if (stok.empty()) {
    auto login = authenticate();
    if (!login) return std::unexpected(login.error());
  }

  json::object request{{"method", json::value(method)}, {"params", json::value(std::move(params))}};
  json::object envelope{
      {"method", json::value("multipleRequest")},
      {"params", json::value(json::object{{"requests", json::value(json::list{json::value(std::move(request))})}})}};

  result<json::object> answer = tpap ? executeTPAP(envelope) : secure ? executeSecure(envelope) : executePlain(envelope);
  if (!answer) return std::unexpected(answer.error());

  const json::list& responses = memberList(resultObject(*answer), "responses");
  if (responses.size() != 1) return failWith("camera returned an unexpected response count");
  static const json::object kNoMembers;
  const json::object* inner = responses.front().asObject();
  if (inner == nullptr) inner = &kNoMembers;

  const int64_t code = errorCode(*inner);
  if (code != 0) return failWith(protocolError{code, std::string(method) + " is unsupported or failed"});
  auto found = inner->find("result");
  if (found == inner->end() || !found->second.isObject()) return std::optional<json::value>();
  // The answer is this call's alone, so its result is moved out rather than
  // copied, and without unfolding it: it may hold a million values.
  return std::optional<json::value>(std::move(const_cast<json::value&>(found->second)));
}

result<json::object> cameraClient::executePlain(const json::object& envelope) {
  // The token goes into the path as the camera gave it.
  auto body = post("/stok=" + stok + "/ds", json::value(envelope));
  if (!body) return std::unexpected(body.error());
  auto answer = decodeObject(*body);
  if (!answer) return std::unexpected(answer.error());
  const int64_t code = errorCode(*answer);
  if (code != 0) return failWith(protocolError{code, ""});
  return answer;
}

}  // namespace brindlecap
