// The secure ("aes-cbc") generation of the simulated camera: the two-step
// challenge login, then command envelopes encrypted with AES-128-CBC inside
// "securePassthrough" wrappers checked by sequence number and tag.
//
// Scenario members (all optional):
//   "secure_digest"     which password digest the camera confirms: "sha256"
//                       (upperSHA256, the default) or "md5" (upperMD5)
//   "secure_proof"      spoils the first login answer's proof: "lowercase"
//                       (hex digits in lower case), "omit_data" (no "data"),
//                       "omit_confirm" (no "device_confirm")
//   "secure_challenge"  {"error_code": N}: refuses the first login
//   "secure_login"      the second login's answer: {"error_code": N} (no
//                       result), {"omit_stok": true}, {"stok": V}
//   "secure_start_seq"  any JSON sent as "start_seq" (default 1);
//                       "secure_omit_start_seq": true leaves it out
//   "secure_answers"    a list of {"request": K, ...} that changes the answer
//                       to the K-th secure request (from 0; without
//                       "request": every one), with one of:
//     "outer_code": N       {"error_code": N} in place of the wrapper answer
//     "response": V         any JSON as "result"/"response"
//     "omit_response": true no "response" member
//     "length": N           N bytes of ciphertext, N not a multiple of 16
//     "last_byte": B        a plaintext whose last byte is B, so the padding
//                           is wrong for B = 0 or B > 16
//     "plain": TEXT         TEXT encrypted in place of the answer
//     "answer": OBJ         OBJ encrypted in place of the answer
//     "line_breaks": true   the base64 of the answer broken by CR LF every
//                           76 characters, as MIME encoders write it
//
// The camera expects the first request's "Seq" to be the start sequence
// ("start_seq" truncated toward zero, 0 when it is missing or no number) and
// each accepted request to carry the next one. A wrong token, "Seq" or
// "Tapo_tag" is answered with -40401, as these cameras refuse a request they
// cannot authenticate; a wrapper that does not decrypt to JSON with -40210.
//
// Record notes: "secure_step" ("challenge", "login", "request"), "checks"
// (the verdict of each check), "cnonce", "nonce", "hashed_pass",
// "key_hex" and "iv_hex" (so tests can look for secrets in the driver's
// output), "sequence" and "expected_sequence", "decrypted" (the envelope
// text), "secure_answer" (the fault applied).
#include "sim.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

namespace camsim {

namespace {

constexpr int64_t kRejected = -40401;
constexpr int64_t kUnknownMethodCode = -40210;
constexpr size_t kBlock = 16;

struct cipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool flag(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_bool() && v->as_bool();
}

std::string hexOf(const std::vector<uint8_t>& data, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string lowerCase(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// AES-128-CBC by EVP; padding says whether EVP adds and checks PKCS#7.
std::optional<std::string> cbc(std::string_view in, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               bool encrypt, bool padding = true) {
  if (key.size() != kBlock || iv.size() != kBlock) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, cipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data(), encrypt) != 1)
    return std::nullopt;
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
  std::string out(in.size() + kBlock, '\0');
  int n = 0, tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1)
    return std::nullopt;
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

std::string randomHexText(size_t n) {
  std::vector<uint8_t> raw(n);
  RAND_bytes(raw.data(), static_cast<int>(n));
  return hexOf(raw, true);
}

// The password digest the camera confirms.
std::string cameraHashedPass(const runState& state) {
  const std::string password = textMember(state.scenario, "password");
  return textMember(state.scenario, "secure_digest") == "md5" ? upperMD5(password) : upperSHA256(password);
}

// The first sequence number: "start_seq" as the camera reads it back.
int64_t startSequence(const boost::json::value* v) {
  if (v == nullptr) return 0;
  if (v->is_int64()) return v->as_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->as_uint64());
  if (v->is_double()) return static_cast<int64_t>(std::trunc(v->as_double()));
  return 0;
}

response challenge(const boost::json::object& params, runState& state, boost::json::object& note) {
  note["secure_step"] = "challenge";
  const std::string cnonce = textMember(params, "cnonce");
  note["cnonce"] = cnonce;
  note["checks"] = boost::json::object{
      {"username", textMember(params, "username") == textMember(state.scenario, "username")},
      {"encrypt_type", textMember(params, "encrypt_type") == "3"},
      {"param_count", params.size() == 3},
  };
  if (const auto* refuse = state.scenario.if_contains("secure_challenge"); refuse && refuse->is_object())
    return jsonAnswer(refuse->as_object());

  const std::string nonce = randomHexText(8);
  const std::string hashed = cameraHashedPass(state);
  state.memory["cnonce"] = cnonce;
  state.memory["nonce"] = nonce;
  state.memory.erase("logged_in");
  note["nonce"] = nonce;
  note["hashed_pass"] = hashed;

  std::string proof = upperSHA256(cnonce + hashed + nonce);
  const std::string spoil = textMember(state.scenario, "secure_proof");
  if (spoil == "lowercase") proof = lowerCase(proof);
  proof += nonce + cnonce;

  boost::json::object data{{"code", -40413}, {"encrypt_type", boost::json::array{"3"}}, {"nonce", nonce}};
  if (spoil != "omit_confirm") data["device_confirm"] = proof;
  boost::json::object result;
  if (spoil != "omit_data") result["data"] = std::move(data);
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", std::move(result)}});
}

response secondLogin(const boost::json::object& params, runState& state, boost::json::object& note) {
  note["secure_step"] = "login";
  const std::string cnonce = textMember(state.memory, "cnonce");
  const std::string nonce = textMember(state.memory, "nonce");
  const std::string hashed = cameraHashedPass(state);
  const bool challenged = state.memory.contains("nonce");
  const std::string expected = upperSHA256(hashed + cnonce + nonce) + cnonce + nonce;
  const bool digestOk = challenged && sameText(expected, textMember(params, "digest_passwd"));
  note["checks"] = boost::json::object{
      {"challenged", challenged},
      {"cnonce", challenged && textMember(params, "cnonce") == cnonce},
      {"digest_passwd", digestOk},
      {"username", textMember(params, "username") == textMember(state.scenario, "username")},
      {"encrypt_type", textMember(params, "encrypt_type") == "3"},
      {"param_count", params.size() == 4},
  };
  if (const auto* o = state.scenario.if_contains("secure_login"); o && o->is_object()) {
    if (const auto* code = o->as_object().if_contains("error_code"))
      return jsonAnswer(boost::json::object{{"error_code", *code}});
  }
  if (!digestOk) return jsonAnswer(boost::json::object{{"error_code", kRejected}});

  const std::string h = upperSHA256(cnonce + hashed + nonce);
  auto key = sha256Bytes("lsk" + cnonce + nonce + h);
  auto iv = sha256Bytes("ivb" + cnonce + nonce + h);
  key.resize(kBlock);
  iv.resize(kBlock);
  state.secrets["key"] = key;
  state.secrets["iv"] = iv;
  state.memory["hashed_pass"] = hashed;
  state.memory["logged_in"] = true;
  note["key_hex"] = hexOf(key, false);
  note["iv_hex"] = hexOf(iv, false);

  boost::json::object result;
  const auto& overrides = objectMember(state.scenario, "secure_login");
  if (const auto* stok = overrides.if_contains("stok")) {
    result["stok"] = *stok;
  } else if (!flag(overrides, "omit_stok")) {
    result["stok"] = textMember(state.scenario, "stok");
  }
  const auto* start = state.scenario.if_contains("secure_start_seq");
  boost::json::value startSeq = start ? *start : boost::json::value(1);
  if (!flag(state.scenario, "secure_omit_start_seq")) result["start_seq"] = startSeq;
  const bool sent = !flag(state.scenario, "secure_omit_start_seq");
  state.memory["expected_seq"] = sent ? startSequence(&startSeq) : 0;
  state.memory["requests"] = 0;
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", std::move(result)}});
}

// The scenario's change to the answer of the n-th secure request, if any.
const boost::json::object* answerFault(const runState& state, int64_t n) {
  const auto* list = state.scenario.if_contains("secure_answers");
  if (!list || !list->is_array()) return nullptr;
  for (const auto& f : list->as_array()) {
    if (!f.is_object()) continue;
    const auto* k = f.as_object().if_contains("request");
    if (!k || (k->is_int64() && k->as_int64() == n)) return &f.as_object();
  }
  return nullptr;
}

response wrapped(const std::string& cipher, bool lineBreaks = false) {
  std::string text = base64Encode(cipher);
  if (lineBreaks) {
    std::string broken;
    for (size_t at = 0; at < text.size(); at += 76) broken += text.substr(at, 76) + "\r\n";
    text = std::move(broken);
  }
  return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", boost::json::object{{"response", text}}}});
}

// The encrypted answer, or the one the scenario puts in its place.
response sealedAnswer(const boost::json::object& plainAnswer, const runState& state, int64_t n,
                      boost::json::object& note) {
  const auto& key = state.secrets.at("key");
  const auto& iv = state.secrets.at("iv");
  const boost::json::object* fault = answerFault(state, n);
  std::string plain = boost::json::serialize(plainAnswer);
  if (fault) {
    const auto& f = *fault;
    if (const auto* code = f.if_contains("outer_code")) {
      note["secure_answer"] = "outer_code";
      return jsonAnswer(boost::json::object{{"error_code", *code}});
    }
    if (const auto* r = f.if_contains("response")) {
      note["secure_answer"] = "response";
      return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", boost::json::object{{"response", *r}}}});
    }
    if (flag(f, "omit_response")) {
      note["secure_answer"] = "omit_response";
      return jsonAnswer(boost::json::object{{"error_code", 0}, {"result", boost::json::object()}});
    }
    if (const auto* len = f.if_contains("length"); len && len->is_int64()) {
      note["secure_answer"] = "length";
      auto cipher = cbc(plain, key, iv, true).value_or("");
      cipher.resize(static_cast<size_t>(std::max<int64_t>(0, len->as_int64())), 'x');
      return wrapped(cipher);
    }
    if (const auto* last = f.if_contains("last_byte"); last && last->is_int64()) {
      note["secure_answer"] = "last_byte";
      // Padded by hand to whole blocks, then the last byte replaced.
      size_t pad = kBlock - plain.size() % kBlock;
      plain.append(pad, static_cast<char>(pad));
      plain.back() = static_cast<char>(last->as_int64());
      return wrapped(cbc(plain, key, iv, true, false).value_or(""));
    }
    if (const auto* text = f.if_contains("plain"); text && text->is_string()) {
      note["secure_answer"] = "plain";
      plain = std::string(text->as_string());
    } else if (const auto* other = f.if_contains("answer")) {
      note["secure_answer"] = "answer";
      plain = boost::json::serialize(*other);
    }
  }
  auto cipher = cbc(plain, key, iv, true);
  if (!cipher) return statusAnswer(500);
  const bool lineBreaks = fault && flag(*fault, "line_breaks");
  if (lineBreaks) note["secure_answer"] = "line_breaks";
  return wrapped(*cipher, lineBreaks);
}

response secureRequest(const receivedRequest& request, runState& state, boost::json::object& note) {
  note["secure_step"] = "request";
  constexpr std::string_view prefix = "/stok=";
  constexpr std::string_view suffix = "/ds";
  const auto& target = request.target;
  if (!target.starts_with(prefix) || !target.ends_with(suffix) || target.size() < prefix.size() + suffix.size())
    return statusAnswer(404);
  const std::string token(target.substr(prefix.size(), target.size() - prefix.size() - suffix.size()));

  const bool loggedIn = flag(state.memory, "logged_in");
  const bool tokenOk = loggedIn && token == textMember(state.scenario, "stok");
  const int64_t expectedSeq = loggedIn ? state.memory["expected_seq"].as_int64() : 0;
  const std::string seqText = headerValue(request, "Seq").value_or("");
  int64_t seq = 0;
  const auto parsed = std::from_chars(seqText.data(), seqText.data() + seqText.size(), seq);
  const bool seqOk = !seqText.empty() && parsed.ec == std::errc() && parsed.ptr == seqText.data() + seqText.size() &&
                     seq == expectedSeq;
  const std::string hashed = textMember(state.memory, "hashed_pass");
  const std::string cnonce = textMember(state.memory, "cnonce");
  const std::string expectedTag = upperSHA256(upperSHA256(hashed + cnonce) + request.body + seqText);
  const bool tagOk = loggedIn && sameText(expectedTag, headerValue(request, "Tapo_tag").value_or(""));

  note["sequence"] = seqText;
  note["expected_sequence"] = expectedSeq;
  boost::json::object checks{{"logged_in", loggedIn}, {"stok", tokenOk}, {"seq", seqOk}, {"tag", tagOk}};

  auto body = parseObject(request.body);
  std::optional<std::string> cipher;
  if (body && textMember(*body, "method") == "securePassthrough" && body->size() == 2) {
    const auto& params = objectMember(*body, "params");
    if (params.size() == 1) cipher = base64Decode(textMember(params, "request"));
  }
  checks["wrapper"] = cipher.has_value();
  note["checks"] = checks;
  if (!tokenOk || !seqOk || !tagOk) return jsonAnswer(boost::json::object{{"error_code", kRejected}});

  state.memory["expected_seq"] = static_cast<int64_t>(static_cast<uint64_t>(seq) + 1);
  const int64_t n = state.memory["requests"].as_int64();
  state.memory["requests"] = n + 1;

  std::optional<std::string> plain;
  if (cipher) plain = cbc(*cipher, state.secrets.at("key"), state.secrets.at("iv"), false);
  std::optional<boost::json::value> envelope;
  if (plain) {
    if (validUTF8(*plain)) note["decrypted"] = *plain;
    envelope = parseJson(*plain);
  }
  if (!envelope) return jsonAnswer(boost::json::object{{"error_code", kUnknownMethodCode}});
  return sealedAnswer(answerEnvelope(*envelope, state, note), state, n, note);
}

}  // namespace

response handleSecure(const receivedRequest& request, runState& state, boost::json::object& note) {
  if (request.method != "POST") return statusAnswer(405);
  if (request.target == "/") {
    auto body = parseObject(request.body);
    if (!body || textMember(*body, "method") != "login")
      return jsonAnswer(boost::json::object{{"error_code", kUnknownMethodCode}});
    const auto& params = objectMember(*body, "params");
    if (params.contains("digest_passwd")) return secondLogin(params, state, note);
    if (params.contains("cnonce")) return challenge(params, state, note);
    note["secure_step"] = "other_login";
    return jsonAnswer(boost::json::object{{"error_code", kRejected}});
  }
  return secureRequest(request, state, note);
}

}  // namespace camsim
