// The TPAP generation of the simulated camera: discover, the SPAKE2+
// verifier for "pake_register" and "pake_share", and AES-128-CCM frames
// under the token.
//
// Scenario member "tpap" (an object; every member optional):
//   "user_hash_type"  any JSON, sent as "result"/"tpap"/"user_hash_type" of
//                     the discover answer (absent: not sent)
//   "discover"        "http_500" or "not_json" makes discovery fail
//   "password_form"   which digest of the password the camera holds: "md5"
//                     (lowerMD5, the default), "sha256" (upperSHA256) or
//                     "none" (neither; every share is rejected)
//   "register"        {"error_code": N} refuses every registration
//   "reject"          the answer to a share with the wrong password:
//                     {"error_code": N, "sec_left": V} (default -40401, no
//                     "sec_left"; "sec_left" goes under "result")
//   "extra_crypt"     any JSON, sent as "extra_crypt" of the registration
//                     result; the camera derives its credential from it
//   "iterations"      PBKDF2 count (default 1000)
//   "verifier"        {"dev_salt": B64, "derived": HEX}: the camera's stored
//                     80 PBKDF2 bytes for that salt, used instead of deriving
//                     them during the registration (for very high counts)
//   "dev_share"       "compressed" or "uncompressed" (default)
//   "dev_confirm"     "bad" (one flipped bit) or "missing"
//   "omit_stok"       true: the share answer has no "stok"
//   "start_seq"       any JSON (default 1); "omit_start_seq": true leaves
//                     it out
//   "answer_sequence_offset"
//                     added to the request's sequence in every answer frame
//   "answer_sequence" every answer frame carries this sequence instead
//   "frame_faults"    a list of {"frame": K, ...} for the K-th frame (from 0)
//                     with one of: "body": TEXT (a plain answer), "length": N
//                     (N bytes that do not begin with "{"), "empty_plain":
//                     true (a 20-byte frame with a valid tag), "flip_bit": B
//                     (bit B of the answer frame, 0 the top bit of byte 0,
//                     -1 the last bit),
//                     "answer": OBJ (encrypted in place of the real answer),
//                     "replay": J (the answer frame of frame J, byte for byte)
//
// Record notes: "tpap_step" ("discover", "pake_register", "pake_share",
// "frame"), and per step the members that tests check ("username",
// "user_random", "accepted", "sequence", "expected_sequence", "decrypted").
#include "sim.h"
#include "tpap_crypto.h"

#include <cctype>
#include <cmath>
#include <cstring>

namespace camsim {

namespace {

using tpap::bytes;

constexpr int64_t kRejected = -40401;
constexpr int64_t kUnknownMethodCode = -40210;
constexpr int64_t kDefaultIterations = 1000;

const boost::json::object& settings(const runState& state) { return objectMember(state.scenario, "tpap"); }

bool flag(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

// A JSON number as the camera's firmware reads it, fraction dropped; other
// kinds read as the fallback.
int64_t wholeNumber(const boost::json::value* v, int64_t fallback) {
  if (v == nullptr) return fallback;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  if (v->is_double()) return static_cast<int64_t>(std::trunc(v->as_double()));
  return fallback;
}

bytes toBytes(std::string_view s) { return bytes(s.begin(), s.end()); }

std::string toText(const bytes& b) { return std::string(b.begin(), b.end()); }

bytes fromHex(std::string_view hex) {
  bytes out;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return out;
}

void putBigEndian(uint8_t* out, uint32_t v) {
  out[0] = static_cast<uint8_t>(v >> 24);
  out[1] = static_cast<uint8_t>(v >> 16);
  out[2] = static_cast<uint8_t>(v >> 8);
  out[3] = static_cast<uint8_t>(v);
}

bytes frameNonce(const bytes& base, uint32_t sequence) {
  bytes nonce(base.begin(), base.begin() + 8);
  nonce.resize(12);
  putBigEndian(nonce.data() + 8, sequence);
  return nonce;
}

// The passcode the camera keeps: one digest of the password, or, for a
// camera whose password was changed, neither.
std::string cameraPasscode(const runState& state) {
  const std::string password = textMember(state.scenario, "password");
  const std::string form = textMember(settings(state), "password_form");
  if (form == "sha256") return upperSHA256(password);
  if (form == "none") return lowerMD5("changed:" + password);
  return lowerMD5(password);
}

// The credential under the "extra_crypt" description the camera sends,
// computed the camera's way: SHA-1 by OpenSSL, SHA-256-crypt by libcrypt.
std::optional<std::string> cameraCredential(const std::string& passcode, const boost::json::value* extra) {
  if (extra == nullptr || !extra->is_object() || extra->as_object().empty()) return passcode;
  const auto& o = extra->as_object();
  std::string kind = textMember(o, "type");
  for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (kind != "password_shadow") return passcode;
  const auto& params = objectMember(o, "params");
  const int64_t id = wholeNumber(params.if_contains("passwd_id"), 0);
  if (id == 2) return tpap::lowerSHA1Hex(passcode);
  if (id == 5) return tpap::sha256CryptText(passcode, textMember(params, "passwd_prefix"));
  return passcode;
}

response discover(const runState& state, boost::json::object& note) {
  note["tpap_step"] = "discover";
  const auto& s = settings(state);
  const std::string mode = textMember(s, "discover");
  if (mode == "http_500") return statusAnswer(500);
  if (mode == "not_json") {
    response r;
    r.body = "<html>discover</html>";
    r.headers.emplace_back("Content-Type", "text/html");
    return r;
  }
  boost::json::object info{{"pake", boost::json::array{2}}};
  if (const auto* hashType = s.if_contains("user_hash_type")) info["user_hash_type"] = *hashType;
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", boost::json::object{{"tpap", info}}}});
}

response registration(const boost::json::object& params, runState& state, boost::json::object& note) {
  note["tpap_step"] = "pake_register";
  note["username"] = params.contains("username") ? params.at("username") : nullptr;
  note["user_random"] = params.contains("user_random") ? params.at("user_random") : nullptr;
  note["param_count"] = params.size();
  const auto& s = settings(state);
  if (const auto* refuse = s.if_contains("register"); refuse && refuse->is_object()) {
    note["accepted"] = false;
    return jsonAnswer(refuse->as_object());
  }

  auto userRandom = base64Decode(textMember(params, "user_random"));
  if (!userRandom) return jsonAnswer(boost::json::object{{"error_code", kRejected}});
  const auto* extra = s.if_contains("extra_crypt");
  auto credential = cameraCredential(cameraPasscode(state), extra);
  if (!credential) return statusAnswer(500);
  const bytes devRandom = tpap::randomData(32);
  const int64_t iterations = wholeNumber(s.if_contains("iterations"), kDefaultIterations);
  bytes salt = tpap::randomData(16);
  std::optional<tpap::verifierState> verifier;
  // A camera derives its verifier record when the password is set, not per
  // login; at millions of iterations the scenario brings it ready-made.
  const auto& record = objectMember(s, "verifier");
  if (auto recordSalt = base64Decode(textMember(record, "dev_salt")); recordSalt && !record.empty()) {
    salt = toBytes(*recordSalt);
    verifier = tpap::verifierFromDerived(fromHex(textMember(record, "derived")));
  } else {
    verifier = tpap::newVerifier(*credential, salt, static_cast<int>(iterations));
  }
  if (!verifier) return statusAnswer(500);

  state.secrets["w0"] = verifier->w0;
  state.secrets["w1"] = verifier->w1;
  state.secrets["y"] = verifier->y;
  state.secrets["Y"] = verifier->shareY;
  state.secrets["user_random"] = toBytes(*userRandom);
  state.secrets["dev_random"] = devRandom;
  state.memory["registered"] = true;
  note["accepted"] = true;

  const bool compressed = textMember(s, "dev_share") == "compressed";
  boost::json::object result{
      {"dev_salt", tpap::base64Text(salt)},
      {"dev_share", tpap::base64Text(compressed ? verifier->shareYCompressed : verifier->shareY)},
      {"dev_random", tpap::base64Text(devRandom)},
      {"iterations", iterations},
      {"cipher_suites", 1},
      {"encryption", "aes_128_ccm"},
  };
  if (extra != nullptr) result["extra_crypt"] = *extra;
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", std::move(result)}});
}

response rejection(const runState& state) {
  const auto& reject = objectMember(settings(state), "reject");
  boost::json::object answer{{"error_code", kRejected}};
  if (const auto* code = reject.if_contains("error_code")) answer["error_code"] = *code;
  if (const auto* secLeft = reject.if_contains("sec_left"))
    answer["result"] = boost::json::object{{"sec_left", *secLeft}};
  return jsonAnswer(answer);
}

response share(const boost::json::object& params, runState& state, boost::json::object& note) {
  note["tpap_step"] = "pake_share";
  if (!state.memory.contains("registered")) {
    note["accepted"] = false;
    return jsonAnswer(boost::json::object{{"error_code", kRejected}});
  }
  state.memory.erase("registered");
  auto shareX = base64Decode(textMember(params, "user_share"));
  auto confirm = base64Decode(textMember(params, "user_confirm"));
  std::optional<tpap::verifierOutcome> outcome;
  if (shareX && confirm) {
    tpap::verifierState verifier{state.secrets["w0"], state.secrets["w1"], state.secrets["y"], state.secrets["Y"], {}};
    outcome = tpap::finishVerifier(verifier, toBytes(*shareX), toBytes(*confirm), state.secrets["user_random"],
                                   state.secrets["dev_random"]);
  }
  const bool accepted = outcome && outcome->confirmed;
  note["accepted"] = accepted;
  if (!accepted) return rejection(state);

  const auto& s = settings(state);
  state.secrets["key"] = outcome->sessionKey;
  state.secrets["nonce"] = outcome->nonceBase;
  const boost::json::value* startSeq = s.if_contains("start_seq");
  const boost::json::value defaultStart(1);
  if (startSeq == nullptr) startSeq = &defaultStart;
  // The first frame must carry the low 32 bits of the start sequence sent,
  // or 0 when none was.
  const bool omitStart = flag(s, "omit_start_seq");
  state.memory["next_sequence"] = omitStart ? 0 : static_cast<uint32_t>(wholeNumber(startSeq, 0));
  state.memory["frames"] = 0;

  bytes devConfirm = outcome->devConfirm;
  boost::json::object result;
  const std::string confirmMode = textMember(s, "dev_confirm");
  if (confirmMode == "bad") devConfirm[7] ^= 0x10;
  if (confirmMode != "missing") result["dev_confirm"] = tpap::base64Text(devConfirm);
  if (!flag(s, "omit_stok")) result["stok"] = textMember(state.scenario, "stok");
  if (!omitStart) result["start_seq"] = *startSeq;
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", std::move(result)}});
}

const boost::json::object* frameFault(const runState& state, int64_t frame) {
  const auto* faults = settings(state).if_contains("frame_faults");
  if (!faults || !faults->is_array()) return nullptr;
  for (const auto& f : faults->as_array()) {
    if (f.is_object() && wholeNumber(f.as_object().if_contains("frame"), -1) == frame) return &f.as_object();
  }
  return nullptr;
}

response binaryAnswer(std::string body) {
  response r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.body = std::move(body);
  return r;
}

response frame(const receivedRequest& request, runState& state, boost::json::object& note) {
  note["tpap_step"] = "frame";
  constexpr std::string_view prefix = "/stok=";
  constexpr std::string_view suffix = "/ds";
  const auto& target = request.target;
  const bool tokenOk = target.size() >= prefix.size() + suffix.size() && target.starts_with(prefix) &&
                       target.ends_with(suffix) &&
                       target.substr(prefix.size(), target.size() - prefix.size() - suffix.size()) ==
                           textMember(state.scenario, "stok");
  note["stok_ok"] = tokenOk;
  if (!tokenOk || !state.secrets.contains("key") || request.body.size() < 20)
    return jsonAnswer(boost::json::object{{"error_code", kRejected}});

  const bytes body = toBytes(request.body);
  const uint32_t sequence = (uint32_t{body[0]} << 24) | (uint32_t{body[1]} << 16) | (uint32_t{body[2]} << 8) | body[3];
  const auto expected = static_cast<uint32_t>(state.memory["next_sequence"].to_number<int64_t>());
  note["sequence"] = sequence;
  note["expected_sequence"] = expected;
  note["sequence_ok"] = sequence == expected;
  state.memory["next_sequence"] = static_cast<uint32_t>(sequence + 1);
  const int64_t index = state.memory["frames"].to_number<int64_t>();
  state.memory["frames"] = index + 1;
  note["frame"] = index;

  const bytes& key = state.secrets["key"];
  const bytes& nonceBase = state.secrets["nonce"];
  auto plain = tpap::ccmOpen(key, frameNonce(nonceBase, sequence), bytes(body.begin() + 4, body.end()));
  note["decrypted"] = plain.has_value();
  if (!plain) return jsonAnswer(boost::json::object{{"error_code", kRejected}});
  auto envelope = parseJson(toText(*plain));
  boost::json::object answer = envelope ? answerEnvelope(*envelope, state, note)
                                        : boost::json::object{{"error_code", kUnknownMethodCode}};

  const boost::json::object* fault = frameFault(state, index);
  if (fault != nullptr) {
    note["frame_fault"] = *fault;
    if (const auto* replayed = fault->if_contains("replay")) {
      const auto earlier = state.secrets.find("answer_frame_" + std::to_string(wholeNumber(replayed, -1)));
      if (earlier != state.secrets.end()) return binaryAnswer(toText(earlier->second));
    }
    if (fault->contains("body")) return binaryAnswer(textMember(*fault, "body"));
    if (const auto* length = fault->if_contains("length")) {
      // Random bytes, kept off "{" so that they read as a frame.
      bytes junk = tpap::randomData(static_cast<size_t>(wholeNumber(length, 0)));
      if (!junk.empty() && junk[0] == '{') junk[0] = 0;
      return binaryAnswer(toText(junk));
    }
    if (const auto* replaced = fault->if_contains("answer"); replaced && replaced->is_object())
      answer = replaced->as_object();
  }

  const auto offset = static_cast<uint32_t>(wholeNumber(settings(state).if_contains("answer_sequence_offset"), 0));
  const boost::json::value* fixedSequence = settings(state).if_contains("answer_sequence");
  const uint32_t answerSequence =
      fixedSequence != nullptr ? static_cast<uint32_t>(wholeNumber(fixedSequence, 0)) : sequence + offset;
  const std::string answerText =
      fault != nullptr && flag(*fault, "empty_plain") ? std::string() : boost::json::serialize(answer);
  auto sealed = tpap::ccmSeal(key, frameNonce(nonceBase, answerSequence), toBytes(answerText));
  if (!sealed) return statusAnswer(500);
  bytes out(4);
  putBigEndian(out.data(), answerSequence);
  out.insert(out.end(), sealed->begin(), sealed->end());
  if (fault != nullptr && fault->contains("flip_bit")) {
    int64_t bit = wholeNumber(fault->if_contains("flip_bit"), 0);
    if (bit < 0) bit += static_cast<int64_t>(out.size() * 8);
    if (bit >= 0 && static_cast<size_t>(bit / 8) < out.size()) out[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
  note["answer_sequence"] = answerSequence;
  state.secrets["answer_frame_" + std::to_string(index)] = out;
  return binaryAnswer(toText(out));
}

}  // namespace

response handleTPAP(const receivedRequest& request, runState& state, boost::json::object& note) {
  if (request.method != "POST") return statusAnswer(405);
  if (request.target != "/") return frame(request, state, note);

  auto body = parseObject(request.body);
  if (!body || textMember(*body, "method") != "login") {
    return jsonAnswer(boost::json::object{{"error_code", kUnknownMethodCode}});
  }
  const auto& params = objectMember(*body, "params");
  const std::string step = textMember(params, "sub_method");
  if (step == "discover") return discover(state, note);
  if (step == "pake_register") return registration(params, state, note);
  if (step == "pake_share") return share(params, state, note);
  // Any other login on a TPAP camera is answered as the negotiation is.
  return jsonAnswer(boost::json::object{{"error_code", -40211}});
}

}  // namespace camsim
