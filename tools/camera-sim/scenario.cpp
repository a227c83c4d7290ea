// The scenario's vocabulary: every member the generations read, so that a
// misspelt one is refused instead of silently doing nothing, and the fault
// rules that can never fire.
#include "sim.h"

#include <cctype>
#include <utility>

namespace camsim {

namespace {

// What a member may hold: anything (answers sent as given), an object with
// known members, a list of such objects, or an object whose keys are free
// (camera method names) and whose values share one shape.
struct shape {
  enum class kind { any, object, list, map };
  kind k = kind::any;
  // Read only for kind::object. The pointers lead to other constants of this file, which last for
  // the whole program, so nothing here owns or frees them.
  std::vector<std::pair<std::string_view, const shape*>> members;
  // The one shape shared by all entries of a list or all values of a map. check() dereferences it
  // without a null test, so each list or map shape must set it.
  const shape* element = nullptr;
};

using kind = shape::kind;

// A leaf: check() returns at once for it, so a misspelt name is caught but a value of the wrong
// type is not.
const shape kAny{};

// One camera method's answer in "methods" and "default".
const shape kMethodAnswer{kind::object, {{"error_code", &kAny}, {"result", &kAny}, {"omit_result", &kAny}, {"raw", &kAny}}};
const shape kMethods{kind::map, {}, &kMethodAnswer};

const shape kNegotiation{kind::object, {{"error_code", &kAny}, {"encrypt_type", &kAny}, {"raw", &kAny}}};
const shape kLegacyLogin{kind::object, {{"error_code", &kAny}, {"stok", &kAny}, {"omit_stok", &kAny}, {"raw", &kAny}}};
const shape kEnvelope{kind::object,
                      {{"error_code", &kAny}, {"responses_count", &kAny}, {"omit_responses", &kAny}, {"result", &kAny},
                       {"raw", &kAny}}};

const shape kMatch{kind::object, {{"index", &kAny}, {"path", &kAny}, {"method", &kAny}, {"camera_method", &kAny}}};
const shape kRedirect{kind::object, {{"status", &kAny}, {"location", &kAny}}};
const shape kFault{kind::object,
                   {{"match", &kMatch},      {"status", &kAny},       {"body", &kAny},         {"body_base64", &kAny},
                    {"headers", &kAny},      {"redirect", &kRedirect}, {"gzip", &kAny},        {"gzip_bomb", &kAny},
                    {"chunked", &kAny},      {"chunk_size", &kAny},   {"malformed_chunked", &kAny},
                    {"pad_to", &kAny},       {"trickle_ms", &kAny},   {"delay_ms", &kAny},     {"close", &kAny},
                    {"stall", &kAny}}};
// Entries are numbered from 0 in messages, so a problem in the second rule is reported under
// "faults[1]".
const shape kFaults{kind::list, {}, &kFault};

const shape kSecureChallenge{kind::object, {{"error_code", &kAny}}};
const shape kSecureLogin{kind::object, {{"error_code", &kAny}, {"omit_stok", &kAny}, {"stok", &kAny}}};
const shape kSecureAnswer{kind::object,
                          {{"request", &kAny}, {"outer_code", &kAny}, {"response", &kAny}, {"omit_response", &kAny},
                           {"length", &kAny}, {"last_byte", &kAny}, {"plain", &kAny}, {"answer", &kAny},
                           {"line_breaks", &kAny}}};
const shape kSecureAnswers{kind::list, {}, &kSecureAnswer};

const shape kReject{kind::object, {{"error_code", &kAny}, {"sec_left", &kAny}}};
const shape kVerifier{kind::object, {{"dev_salt", &kAny}, {"derived", &kAny}}};
const shape kFrameFault{kind::object,
                        {{"frame", &kAny}, {"body", &kAny}, {"length", &kAny}, {"empty_plain", &kAny},
                         {"flip_bit", &kAny}, {"answer", &kAny}, {"replay", &kAny}}};
const shape kFrameFaults{kind::list, {}, &kFrameFault};
const shape kTPAP{kind::object,
                  {{"user_hash_type", &kAny}, {"discover", &kAny}, {"password_form", &kAny}, {"register", &kAny},
                   {"reject", &kReject}, {"extra_crypt", &kAny}, {"iterations", &kAny}, {"verifier", &kVerifier},
                   {"dev_share", &kAny}, {"dev_confirm", &kAny}, {"omit_stok", &kAny}, {"start_seq", &kAny},
                   {"omit_start_seq", &kAny}, {"answer_sequence_offset", &kAny}, {"answer_sequence", &kAny},
                   {"frame_faults", &kFrameFaults}}};

// The root that scenarioProblems() starts from. A member that a generation begins to read needs an
// entry here or in the nested shape it belongs to, or scenarios using it are reported as having an
// unknown member.
const shape kScenario{kind::object,
                      {{"generation", &kAny},
                       {"username", &kAny},
                       {"password", &kAny},
                       {"stok", &kAny},
                       {"stateful", &kAny},
                       {"negotiation", &kNegotiation},
                       {"legacy_login", &kLegacyLogin},
                       {"methods", &kMethods},
                       {"default", &kMethodAnswer},
                       {"envelope", &kEnvelope},
                       {"faults", &kFaults},
                       {"connection_seconds", &kAny},
                       {"secure_digest", &kAny},
                       {"secure_proof", &kAny},
                       {"secure_challenge", &kSecureChallenge},
                       {"secure_login", &kSecureLogin},
                       {"secure_start_seq", &kAny},
                       {"secure_omit_start_seq", &kAny},
                       {"secure_answers", &kSecureAnswers},
                       {"tpap", &kTPAP}}};

// A note for the reader of the scenario, never read by the simulator.
constexpr std::string_view kComment = "comment";

// Walks the value and its shape together and adds to problems instead of stopping, so one pass
// reports all findings. A wrong type ends only the branch it is in. For example, {"faults":
// [{"match": {"indx": 0}}]} descends through kFaults, kFault and kMatch and yields "unknown member
// faults[0].match.indx".
void check(const boost::json::value& value, const shape& s, const std::string& path,
           std::vector<std::string>& problems) {
  if (s.k == kind::any) return;
  if (s.k == kind::list) {
    if (!value.is_array()) {
      problems.push_back(path + " must be a list");
      return;
    }
    const auto& list = value.as_array();
    for (size_t i = 0; i < list.size(); ++i) check(list[i], *s.element, path + "[" + std::to_string(i) + "]", problems);
    return;
  }
  // Objects and maps both need a JSON object here, so a null is refused too: "negotiation": null
  // gives "negotiation must be an object".
  if (!value.is_object()) {
    problems.push_back(path + " must be an object");
    return;
  }
  for (const auto& [key, member] : value.as_object()) {
    // Skipped at each level, before the map case, so a "comment" inside "methods" is not taken for
    // a camera method and may hold any JSON.
    if (key == kComment) continue;
    // The root has an empty path, and testing for it keeps a leading dot out of names such as
    // "tpap.reject".
    const std::string at = path.empty() ? std::string(key) : path + "." + std::string(key);
    // Map keys are free, so no key can be unknown; only the value is checked.
    if (s.k == kind::map) {
      check(member, *s.element, at, problems);
      continue;
    }
    const shape* known = nullptr;
    // Names are unique within each shape, so running on after a match cannot change the result.
    for (const auto& [name, inner] : s.members) {
      if (name == key) known = inner;
    }
    if (known == nullptr) {
      problems.push_back("unknown member " + at);
    } else {
      check(member, *known, at, problems);
    }
  }
}

bool hasLowerCase(std::string_view text) {
  for (char c : text) {
    // The cast matters where char is signed: std::islower is undefined for negative values, which
    // bytes of non-ASCII text would give.
    if (std::islower(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

}  // namespace

// An empty result means that all members are known and that lists and objects stand where they are
// expected; it says nothing about leaf values.
std::vector<std::string> scenarioProblems(const boost::json::object& scenario) {
  std::vector<std::string> problems;
  check(scenario, kScenario, "", problems);
  return problems;
}

// Finds rules that are well spelt but contradict themselves. It tolerates a wrong shape by
// skipping it, since scenarioProblems() reports that. The tests are independent, so one rule can
// add several messages.
std::vector<std::string> idleRules(const boost::json::object& scenario) {
  std::vector<std::string> idle;
  const auto* faults = scenario.if_contains("faults");
  if (!faults || !faults->is_array()) return idle;
  const auto& list = faults->as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    // Skipped entries still count in i, so the number in a message is the rule's place in the
    // scenario's list.
    if (!list[i].is_object()) continue;
    const auto& fault = list[i].as_object();
    // Without a "match" object this is the shared empty object, so none of the tests below report
    // the rule.
    const auto& match = objectMember(fault, "match");
    const std::string name = "faults[" + std::to_string(i) + "]";
    const std::string stall = textMember(fault, "stall");
    // These two stalls happen before there is a request to look at, so path, method and camera
    // method cannot be known yet.
    const bool early = stall == "connect" || stall == "handshake";
    if (early && (match.contains("path") || match.contains("method") || match.contains("camera_method"))) {
      idle.push_back(name + " never fires: a \"stall\": \"" + stall +
                     "\" fault is decided before the request is read, so its match may hold \"index\" only");
    }
    // Both -1 and 1.0 are reported: Boost.JSON parses 1.0 as a double, and only an int64 passes.
    if (const auto* index = match.if_contains("index"); index && !(index->is_int64() && index->as_int64() >= 0)) {
      idle.push_back(name + " never fires: match.index must be a whole number from 0");
    }
    // Lower case is the sign of a mix-up: "POST" passes, while a camera method such as "getLdc" is
    // caught by its small letters.
    if (const auto* method = match.if_contains("method")) {
      if (!method->is_string()) {
        idle.push_back(name + " never fires: match.method must be a text");
      } else if (hasLowerCase(method->as_string())) {
        idle.push_back(name + " never fires: match.method \"" + std::string(method->as_string()) +
                       "\" is compared with the HTTP method (POST); a camera method goes under match.camera_method");
      }
    }
    // Only an explicit path of "/" conflicts; a missing path reads as empty text and is left
    // alone.
    if (const auto* cameraMethod = match.if_contains("camera_method")) {
      if (!cameraMethod->is_string()) {
        idle.push_back(name + " never fires: match.camera_method must be a text");
      } else if (textMember(match, "path") == "/") {
        idle.push_back(name + " never fires: requests to \"/\" are logins and carry no camera method");
      }
    }
  }
  return idle;
}

}  // namespace camsim
