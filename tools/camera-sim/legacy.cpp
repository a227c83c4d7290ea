// The legacy generation of the simulated camera: login with the upper-case
// MD5 of the password, then plain JSON command envelopes under the token.
#include "sim.h"

namespace camsim {

namespace {

// What these cameras answer a login they refuse or a token they do not know.
constexpr int64_t kAuthenticationFailed = -40401;
// Answers a POST to "/" that is not a JSON object naming the method "login", and a command body
// that does not parse under a good token.
constexpr int64_t kUnknownMethodCode = -40210;

// The three credential checks go into the note before any override is looked at, so the record
// tells whether the client logged in correctly even when the scenario dictates the answer.
response legacyLogin(const boost::json::object& body, const runState& state, boost::json::object& note) {
  const auto& params = objectMember(body, "params");
  const auto* hashed = params.if_contains("hashed");
  bool hashedTrue = hashed && hashed->is_bool() && hashed->as_bool();
  auto username = textMember(state.scenario, "username");
  auto password = textMember(state.scenario, "password");
  const auto* u = params.if_contains("username");
  const auto* p = params.if_contains("password");
  bool userOk = u && u->is_string() && u->as_string() == username;
  bool passOk = p && p->is_string() && p->as_string() == upperMD5(password);
  note["login"] = "legacy";
  note["checks"] = boost::json::object{{"hashed", hashedTrue}, {"username", userOk}, {"password", passOk}};

  // An override object decides the answer whatever the checks found: "raw" wins over "error_code",
  // and with neither the login succeeds, even with a wrong password.
  const auto* override = state.scenario.if_contains("legacy_login");
  if (override && override->is_object()) {
    const auto& o = override->as_object();
    if (const auto* raw = o.if_contains("raw")) return jsonAnswer(*raw);
    if (const auto* code = o.if_contains("error_code")) return jsonAnswer(boost::json::object{{"error_code", *code}});
    boost::json::object result;
    // A "stok" in the override beats "omit_stok". With only omit_stok true, the client gets
    // error_code 0 and an empty result object.
    const auto* omit = o.if_contains("omit_stok");
    if (const auto* stok = o.if_contains("stok")) {
      result["stok"] = *stok;
    } else if (!(omit && omit->is_bool() && omit->as_bool())) {
      result["stok"] = textMember(state.scenario, "stok");
    }
    return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", std::move(result)}});
  }
  if (!hashedTrue || !userOk || !passOk) {
    return jsonAnswer(boost::json::object{{"error_code", kAuthenticationFailed}});
  }
  return jsonAnswer(boost::json::object{
      {"error_code", 0}, {"result", boost::json::object{{"stok", textMember(state.scenario, "stok")}}}});
}

}  // namespace

response handleLegacy(const receivedRequest& request, runState& state, boost::json::object& note) {
  if (request.method != "POST") return statusAnswer(405);
  auto body = parseObject(request.body);

  if (request.target == "/") {
    if (!body || textMember(*body, "method") != "login") {
      return jsonAnswer(boost::json::object{{"error_code", kUnknownMethodCode}});
    }
    return legacyLogin(*body, state, note);
  }

  constexpr std::string_view prefix = "/stok=";
  constexpr std::string_view suffix = "/ds";
  const auto& target = request.target;
  // The length test keeps the subtraction below from wrapping. For "/stok=abc/ds", 12 characters
  // less 6 and 3 leave the token "abc"; "/stok=/ds" gives an empty token.
  if (!target.starts_with(prefix) || !target.ends_with(suffix) || target.size() < prefix.size() + suffix.size()) {
    return statusAnswer(404);
  }
  auto token = target.substr(prefix.size(), target.size() - prefix.size() - suffix.size());
  bool tokenOk = token == textMember(state.scenario, "stok");
  note["checks"] = boost::json::object{{"stok", tokenOk}};
  if (!tokenOk) {
    // A refused token never reaches answerEnvelope, so the command is noted here as it came.
    if (body) note["envelope"] = *body;
    return jsonAnswer(boost::json::object{{"error_code", kAuthenticationFailed}});
  }
  // The body is parsed again, this time without demanding an object, so answerEnvelope judges the
  // shape of the command.
  auto envelope = parseJson(request.body);
  if (!envelope) return jsonAnswer(boost::json::object{{"error_code", kUnknownMethodCode}});
  return jsonAnswer(answerEnvelope(*envelope, state, note));
}

}  // namespace camsim
