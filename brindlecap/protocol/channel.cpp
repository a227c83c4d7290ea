// Which channel a session speaks: the negotiation that picks it and logs in
// over it, and the two places that read it, execute sending every camera
// method over it and transportName naming it.
#include "brindlecap/protocol/client.h"

#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/protocol/legacy_detail.h"
#include "brindlecap/protocol/secure_detail.h"
#include "brindlecap/protocol/tpap_frame_detail.h"
#include "brindlecap/protocol/tpap_login_detail.h"
#include "brindlecap/protocol/trace.h"

#include <string>
#include <utility>

namespace brindlecap {
namespace {

// Codes the negotiation answer uses to demand a newer login.
constexpr int64_t kTPAPRequired = -40211;
constexpr int64_t kSecureRequired = -40413;

// Lets one std::visit take a lambda per channel.
template <typename... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};
// clang 16 does not deduce an aggregate's template arguments by itself.
template <typename... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

// The channel a generation's login returned, as the session holds it.
template <typename channel>
result<channelState> held(result<channel> login) {
  if (!login) return std::unexpected(login.error());
  return channelState(std::move(*login));
}

// The answer to the negotiation login.
result<json::answer> negotiation(const cameraAccess& access) {
  tracedExchange exchange(access.trace, "negotiation");
  auto answer =
      rawLogin(access.http, {{"encrypt_type", json::value("3")}, {"username", json::value(access.username)}});
  if (!answer) return exchange.fail(answer.error());
  exchange.answered(*answer);
  return answer;
}

// The negotiation login, then the login of the generation its answer demands.
result<channelState> negotiatedLogin(const cameraAccess& access) {
  auto answer = negotiation(access);
  if (!answer) return std::unexpected(answer.error());

  const int64_t code = errorCode(*answer);
  if (code == kTPAPRequired) return held(detail::authenticateTPAP(access));
  if (code == kSecureRequired &&
      stringListContains(memberValue(memberObject(resultObject(*answer), "data"), "encrypt_type"), "3"))
    return held(detail::authenticateSecure(access));
  return held(detail::authenticateLegacy(access));
}

}  // namespace

result<cameraClient> authenticate(cameraAccess access) {
  auto channel = negotiatedLogin(access);
  if (!channel) return std::unexpected(channel.error());
  return cameraClient(std::move(access.http), std::move(*channel), access.trace);
}

result<std::optional<json::answerPart>> cameraClient::execute(std::string_view method, json::object params) {
  json::object request{{"method", json::value(method)}, {"params", json::value(std::move(params))}};
  json::object envelope{
      {"method", json::value("multipleRequest")},
      {"params", json::value(json::object{{"requests", json::value(json::list{json::value(std::move(request))})}})}};

  tracedExchange exchange(trace_, "command", method);
  result<json::answer> answer =
      std::visit(overloaded{[&](legacyChannel& state) { return detail::executePlain(http_, state, envelope); },
                            [&](secureChannel& state) { return detail::executeSecure(http_, state, envelope); },
                            [&](tpapChannel& state) { return detail::executeTPAP(http_, state, envelope); }},
                 channel_);
  if (!answer) return exchange.fail(answer.error());

  // Looked up where they lie in the flat form: the envelope, the inner
  // response and the result may each be as wide or as deep as 2 MiB allows.
  const json::view responses = memberList(resultObject(*answer), "responses");
  if (responses.length() != 1) return exchange.fail(failWith("camera returned an unexpected response count"));
  const json::view inner = objectOf(*responses.begin());

  const int64_t code = errorCode(inner);
  exchange.answered(inner);
  if (code != 0) return exchange.fail(failWith(protocolError{code, std::string(method) + " is unsupported or failed"}));
  const json::view found = memberValue(inner, "result");
  if (!found.isObject()) return std::optional<json::answerPart>();
  return std::optional<json::answerPart>(json::answerPart{std::move(*answer), found.node()});
}

std::string_view transportName(const cameraClient& session) {
  return std::visit(overloaded{[](const legacyChannel&) { return std::string_view("legacy"); },
                               [](const secureChannel&) { return std::string_view("aes-cbc"); },
                               [](const tpapChannel&) { return std::string_view("tpap"); }},
                    session.channel_);
}

}  // namespace brindlecap
