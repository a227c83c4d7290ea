// Which channel a session speaks: the negotiation that picks it, and the two
// places that read it, execute sending every camera method over it and
// transportName naming it.
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/client.h"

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

}  // namespace

result<void> cameraClient::authenticate() {
  auto answer = rawLogin({{"encrypt_type", json::value("3")}, {"username", json::value(username)}});
  if (!answer) return std::unexpected(answer.error());

  const int64_t code = errorCode(*answer);
  if (code == kTPAPRequired) return authenticateTPAP(channel.emplace<tpapChannel>());
  if (code == kSecureRequired &&
      stringListContains(memberValue(memberObject(resultObject(*answer), "data"), "encrypt_type"), "3"))
    return authenticateSecure(channel.emplace<secureChannel>());
  channel.emplace<legacyChannel>();
  return authenticateLegacy();
}

result<std::optional<json::value>> cameraClient::execute(std::string_view method, json::object params) {
  if (stok.empty()) {
    auto login = authenticate();
    if (!login) return std::unexpected(login.error());
  }

  json::object request{{"method", json::value(method)}, {"params", json::value(std::move(params))}};
  json::object envelope{
      {"method", json::value("multipleRequest")},
      {"params", json::value(json::object{{"requests", json::value(json::list{json::value(std::move(request))})}})}};

  result<json::object> answer =
      std::visit(overloaded{[&](legacyChannel&) { return executePlain(envelope); },
                            [&](secureChannel& state) { return executeSecure(state, envelope); },
                            [&](tpapChannel& state) { return executeTPAP(state, envelope); }},
                 channel);
  if (!answer) return std::unexpected(answer.error());

  const json::list& responses = memberList(resultObject(*answer), "responses");
  if (responses.size() != 1) return failWith("camera returned an unexpected response count");
  const json::object& inner = objectOf(responses.front());

  const int64_t code = errorCode(inner);
  if (code != 0) return failWith(protocolError{code, std::string(method) + " is unsupported or failed"});
  const json::value& found = memberValue(inner, "result");
  if (!found.isObject()) return std::optional<json::value>();
  // The answer is this call's alone, so its result is moved out rather than
  // copied, and without unfolding it: it may hold a million values.
  return std::optional<json::value>(std::move(const_cast<json::value&>(found)));
}

std::string_view transportName(const cameraClient& session) {
  return std::visit(overloaded{[](const legacyChannel&) { return std::string_view("legacy"); },
                               [](const secureChannel&) { return std::string_view("aes-cbc"); },
                               [](const tpapChannel&) { return std::string_view("tpap"); }},
                    session.channel);
}

std::string cameraClient::commandPath() const { return "/stok=" + stok + "/ds"; }

int64_t spendSequence(int64_t& sequence) {
  const int64_t spent = sequence;
  // Unsigned arithmetic keeps the step defined at the top of the range.
  sequence = static_cast<int64_t>(static_cast<uint64_t>(sequence) + 1);
  return spent;
}

}  // namespace brindlecap
