// What every simulated generation shares: the negotiation answer, the command
// envelope's answers from the scenario, digests, base64 and JSON helpers.
#include "sim.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace camsim {

namespace {

// A camera's answer to a method it does not know.
constexpr int64_t kUnknownMethodCode = -40210;

std::string hexOf(const unsigned char* data, size_t size, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high four bits come first, so the byte 0xA5 becomes "A5", or "a5" in lower case.
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// The buffer starts at the largest size any digest needs and is cut to the real one. On failure
// the result is empty, so the hex helpers built on it return an empty text.
std::vector<unsigned char> digestOf(const EVP_MD* md, std::string_view text) {
  std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out.data(), &size, md, nullptr) != 1) size = 0;
  out.resize(size);
  return out;
}

// Gives objectMember() something lasting to refer to when a member is missing. It is shared by all
// callers and must stay const.
const boost::json::object kEmptyObject;

// Which read answers the setting that a set method changes, for a camera
// that keeps state.
struct settingRead {
  std::string_view set;
  std::string_view read;
};
// Several set methods may share one read: setLdc and setDayNightModeConfig both change what getLdc
// answers, so their changes gather in the same stored object. Each set method appears once.
constexpr settingRead kSettingReads[] = {
    {"setLedStatus", "getLedStatus"},         {"setLensMaskConfig", "getLensMaskConfig"},
    {"setLdc", "getLdc"},                     {"setDayNightModeConfig", "getLdc"},
    {"setWhitelampConfig", "getWhitelampConfig"}, {"setSpeakerVolume", "getAudioConfig"},
    {"setMicrophoneVolume", "getAudioConfig"}, {"startManualAlarm", "getAlarmConfig"},
    {"stopManualAlarm", "getAlarmConfig"},
};

// The scenario's entry for a camera method: its own, else "default", else
// the unknown-method refusal.
boost::json::object methodEntry(const runState& state, std::string_view method) {
  // An entry that is not an object counts as missing and falls through to "default". The result is
  // a copy, so callers may keep it while the state changes.
  if (const auto* methods = state.scenario.if_contains("methods"); methods && methods->is_object()) {
    if (const auto* e = methods->as_object().if_contains(method); e && e->is_object()) return e->as_object();
  }
  if (const auto* d = state.scenario.if_contains("default"); d && d->is_object()) return d->as_object();
  return boost::json::object{{"error_code", kUnknownMethodCode}};
}

// Serves only to tell success (0) from failure; innerAnswer() sends the scenario's own value. A
// fraction such as 0.5 therefore becomes 1 instead of being cut to 0, and a text or null counts as
// 0.
int64_t entryCode(const boost::json::object& entry) {
  const auto* c = entry.if_contains("error_code");
  if (c == nullptr) return 0;
  if (c->is_int64()) return c->as_int64();
  if (c->is_double()) return c->as_double() == 0 ? 0 : 1;
  return 0;
}

// Members of the change replace those of the target, objects merged member
// by member.
void mergeInto(boost::json::object& target, const boost::json::object& change) {
  for (const auto& [key, value] : change) {
    auto* existing = target.if_contains(key);
    // With a target of {"a": {"x": 1, "y": 2}}, the change {"a": {"y": 3}} gives {"a": {"x": 1,
    // "y": 3}}. Lists and plain values are replaced whole, and a null is stored, not taken as a
    // removal.
    if (existing && existing->is_object() && value.is_object()) {
      mergeInto(existing->as_object(), value.as_object());
    } else {
      target[key] = value;
    }
  }
}

// A successful set on a camera that keeps state: its params, less the
// volumes' own "method" member, become part of what the read answers.
void applySetting(std::string_view method, const boost::json::object& params, runState& state,
                  boost::json::object& note) {
  for (const auto& row : kSettingReads) {
    if (row.set != method) continue;
    // The first change starts from what the scenario answers to the read, so members the change
    // does not name keep their values. Later changes must build on the stored object; seeding it
    // again would lose the earlier ones.
    if (!state.settings.contains(row.read)) {
      const auto entry = methodEntry(state, row.read);
      const auto* result = entry.if_contains("result");
      state.settings[row.read] = result && result->is_object() ? result->as_object() : boost::json::object();
    }
    // A copy, because params belongs to the request and "method" has to be removed before merging.
    boost::json::object change = params;
    change.erase("method");
    mergeInto(state.settings[row.read].as_object(), change);
    note["state_changed"] = row.read;
  }
}

// The element of "responses" for one inner request.
boost::json::value innerAnswer(const boost::json::value& request, runState& state, boost::json::array& methodsSeen,
                               boost::json::object& note) {
  std::string method;
  const boost::json::object* params = nullptr;
  // A request that is no object keeps an empty method name, which methodEntry() answers like any
  // other name, and a null params, which skips the state change below.
  if (const auto* o = request.if_object()) {
    method = textMember(*o, "method");
    params = &objectMember(*o, "params");
  }
  // Recorded before any early return, so the list has one entry for each inner request, in order.
  methodsSeen.emplace_back(method);
  const boost::json::object entry = methodEntry(state, method);
  // A raw answer replaces the whole element and leaves before the stateful part, so it never
  // changes a setting.
  if (const auto* raw = entry.if_contains("raw")) return *raw;

  boost::json::object element;
  element["method"] = method;
  const int64_t code = entryCode(entry);
  // Sent exactly as the scenario gives it, even a text or a fraction; code above only steers the
  // decisions here.
  element["error_code"] = entry.contains("error_code") ? entry.at("error_code") : boost::json::value(0);
  bool omit = false;
  if (const auto* o = entry.if_contains("omit_result"); o && o->is_bool()) omit = o->as_bool();
  // A result written in the scenario is sent even beside a failing error code. The empty one is
  // filled in for successes only.
  if (const auto* r = entry.if_contains("result")) {
    if (!omit) element["result"] = *r;
  } else if (!omit && code == 0) {
    element["result"] = boost::json::object();
  }
  if (state.stateful && code == 0) {
    // Settings are stored under the name of the read, so this applies to reads whose setting was
    // changed earlier. No name is both a set and a read in the table, so a single request does one
    // or the other.
    if (const auto* changed = state.settings.if_contains(method); changed && !omit) element["result"] = *changed;
    if (params != nullptr) applySetting(method, *params, state, note);
  }
  return element;
}

}  // namespace

bool isNegotiation(const receivedRequest& request) {
  if (request.target != "/") return false;
  auto body = parseObject(request.body);
  if (!body || textMember(*body, "method") != "login") return false;
  const auto* params = body->if_contains("params");
  if (!params || !params->is_object()) return false;
  const auto& p = params->as_object();
  // Exactly two params are required: a login that also carries "cnonce" or "digest_passwd" is a
  // later step and must reach the generation's own handler.
  return p.size() == 2 && textMember(p, "encrypt_type") == "3" && p.contains("username") &&
         p.at("username").is_string();
}

// Negotiation is settled before the generation is looked at, so the handlers never see it and one
// "negotiation" member works for all generations.
response dispatch(const receivedRequest& request, runState& state, boost::json::object& note) {
  if (isNegotiation(request)) {
    note["login"] = "negotiation";
    if (const auto* n = state.scenario.if_contains("negotiation"); n && n->is_object()) {
      const auto& o = n->as_object();
      if (const auto* raw = o.if_contains("raw")) return jsonAnswer(*raw);
      boost::json::object answer;
      answer["error_code"] = o.contains("error_code") ? o.at("error_code") : boost::json::value(0);
      // The value goes out as given, list or not. Without it the answer has no "result" at all.
      if (const auto* list = o.if_contains("encrypt_type")) {
        answer["result"] = boost::json::object{{"data", boost::json::object{{"encrypt_type", *list}}}};
      }
      return jsonAnswer(answer);
    }
    if (state.generation == "secure") {
      return jsonAnswer(boost::json::object{
          {"error_code", -40413},
          {"result", boost::json::object{{"data", boost::json::object{{"code", -40413},
                                                                       {"encrypt_type", boost::json::array{"3"}}}}}}});
    }
    if (state.generation == "tpap") return jsonAnswer(boost::json::object{{"error_code", -40211}});
    return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", boost::json::object()}});
  }
  if (state.generation == "secure") return handleSecure(request, state, note);
  if (state.generation == "tpap") return handleTPAP(request, state, note);
  // Any generation other than "secure" and "tpap" ends up here.
  return handleLegacy(request, state, note);
}

// The inner requests are answered first and the "envelope" overrides applied afterwards. A
// scenario that spoils the envelope thus still records the camera methods and still changes the
// state, like a camera whose answer got lost after the work was done.
boost::json::object answerEnvelope(const boost::json::value& envelope, runState& state, boost::json::object& note) {
  note["envelope"] = envelope;
  const auto* o = envelope.if_object();
  if (!o || textMember(*o, "method") != "multipleRequest") {
    return boost::json::object{{"error_code", kUnknownMethodCode}};
  }
  const auto* requests = objectMember(*o, "params").if_contains("requests");
  if (!requests || !requests->is_array()) return boost::json::object{{"error_code", kUnknownMethodCode}};

  boost::json::array methodsSeen;
  boost::json::array responses;
  // Order matters on a camera that keeps state: a read placed after its set in the same envelope
  // already shows the change.
  for (const auto& r : requests->as_array()) responses.push_back(innerAnswer(r, state, methodsSeen, note));
  note["camera_methods"] = methodsSeen;

  boost::json::object answer{{"error_code", 0}};
  const auto& overrides = objectMember(state.scenario, "envelope");
  if (const auto* raw = overrides.if_contains("raw")) {
    // The return type is an object, so a raw value of another type is passed over and the
    // remaining overrides apply.
    if (raw->is_object()) return raw->as_object();
  }
  if (const auto* code = overrides.if_contains("error_code")) {
    answer["error_code"] = *code;
    // Returns without "result", even when the given code is 0.
    return answer;
  }
  if (const auto* count = overrides.if_contains("responses_count"); count && count->is_int64()) {
    auto wanted = static_cast<size_t>(std::max<int64_t>(0, count->as_int64()));
    boost::json::array resized;
    // Shortens the list or repeats it from the start: two responses with a count of 5 give numbers
    // 0, 1, 0, 1, 0. The test for an empty list also keeps the remainder from dividing by zero; an
    // empty list stays empty.
    for (size_t i = 0; i < wanted && !responses.empty(); ++i) resized.push_back(responses[i % responses.size()]);
    responses = std::move(resized);
  }
  boost::json::object result;
  if (const auto* omit = overrides.if_contains("omit_responses"); !(omit && omit->is_bool() && omit->as_bool())) {
    result["responses"] = std::move(responses);
  }
  // Takes precedence over "responses_count" and "omit_responses", whose outcome is then dropped.
  if (const auto* replaced = overrides.if_contains("result")) {
    answer["result"] = *replaced;
  } else {
    answer["result"] = std::move(result);
  }
  return answer;
}

std::optional<boost::json::value> parseJson(std::string_view text) {
  boost::json::error_code ec;
  // The overload with an error code reports bad syntax without throwing. The text must be one
  // complete JSON value; anything but white space after it is an error.
  auto value = boost::json::parse(text, ec);
  if (ec) return std::nullopt;
  return value;
}

std::optional<boost::json::object> parseObject(std::string_view text) {
  auto value = parseJson(text);
  if (!value || !value->is_object()) return std::nullopt;
  // Moves the object out of the local value, which saves copying the whole tree.
  return std::move(value->as_object());
}

response jsonAnswer(const boost::json::value& answer) {
  response r;
  r.headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
  r.body = boost::json::serialize(answer);
  return r;
}

response statusAnswer(int status) {
  response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain");
  return r;
}

std::optional<std::string> headerValue(const receivedRequest& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    // The sizes are compared first because std::equal reads as many characters from name as n has.
    // HTTP header names ignore case, and the first match wins.
    if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return v;
    }
  }
  return std::nullopt;
}

// A missing member, one of another type and an empty text all give "". Callers that must tell them
// apart test the member themselves, as isNegotiation() does for "username".
std::string textMember(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_string()) return {};
  return std::string(v->as_string());
}

// The reference points into o or to kEmptyObject, so o must outlive it; do not pass a temporary.
const boost::json::object& objectMember(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v || !v->is_object()) return kEmptyObject;
  return v->as_object();
}

std::string upperMD5(std::string_view text) {
  auto d = digestOf(EVP_md5(), text);
  return hexOf(d.data(), d.size(), true);
}

std::string lowerMD5(std::string_view text) {
  auto d = digestOf(EVP_md5(), text);
  return hexOf(d.data(), d.size(), false);
}

std::string upperSHA256(std::string_view text) {
  auto d = digestOf(EVP_sha256(), text);
  return hexOf(d.data(), d.size(), true);
}

// The 32 raw bytes, for use as key material, where the hex forms above are for text.
std::vector<uint8_t> sha256Bytes(std::string_view text) {
  auto d = digestOf(EVP_sha256(), text);
  return {d.begin(), d.end()};
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Four bytes need 4 * 2 + 1 = 9, and the resize below cuts that to 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(std::max(n, 0)));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string clean;
  for (char c : text) {
    // Line breaks go first, so the length and padding rules below see only the base64 itself.
    if (c != '\r' && c != '\n') clean.push_back(c);
  }
  if (clean.size() % 4 != 0) return std::nullopt;
  for (size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    bool alphabet = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    // "=" may stand only in the last two places and must be followed by nothing but "=". "QQ=="
    // passes; "Q=Q=" and "QQ=A" are refused.
    bool padding = c == '=' && i + 2 >= clean.size() && (i + 1 == clean.size() || clean[i + 1] == '=');
    if (!alphabet && !padding) return std::nullopt;
  }
  // Empty input is valid and means zero bytes, unlike the nullopt for malformed text.
  if (clean.empty()) return std::string();
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" returns 3, and taking off 2 leaves the
  // single byte "A".
  size_t pad = clean.ends_with("==") ? 2 : clean.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

bool validUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a character cut off at the end of the
    // text is refused before it is read.
    if (i + extra >= text.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes (3 << 6) |
      // 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by extra; entry 0 is unused because
    // ASCII is handled above. It refuses overlong forms: C0 80 decodes to 0, below 0x80.
    static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // The upper limit is needed because lead bytes F5 to F7 pass the bit test above. D800 to DFFF
    // are UTF-16 surrogates, which UTF-8 may not encode.
    if (cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace camsim
