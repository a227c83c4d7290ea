// The secure ("aes-cbc") channel: challenge login and wrapped requests.
#include "brindlecap/protocol/client.h"

#include <array>
#include <string>

#include <openssl/crypto.h>

#include "brindlecap/crypto/base64.h"
#include "brindlecap/crypto/cbc.h"
#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/random.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"

namespace brindlecap {
namespace {

constexpr size_t kCnonceBytes = 4;
constexpr size_t kKeyBytes = 16;

// The camera's proof is compared in constant time, so that how much of a
// forged proof matched cannot be read from the answer time.
bool sameProof(std::string_view expected, std::string_view received) {
  return expected.size() == received.size() &&
         CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

// The first 16 bytes of SHA-256 over label + cnonce + nonce + h.
secretBytes derive(std::string_view label, std::string_view cnonce, std::string_view nonce, std::string_view h) {
  std::string text;
  text.reserve(label.size() + cnonce.size() + nonce.size() + h.size());
  text.append(label).append(cnonce).append(nonce).append(h);
  std::array<uint8_t, 32> digest = sha256Bytes(asBytes(text));
  secretBytes out(std::span<const uint8_t>(digest.data(), kKeyBytes));
  OPENSSL_cleanse(digest.data(), digest.size());
  cleanseText(text);
  return out;
}

// The digest the camera checks in the second login; it proves the password
// digest without disclosing it.
std::string digestPasswd(const std::string& hashedPass, const std::string& cnonce, const std::string& nonce) {
  std::string joined = hashedPass + cnonce + nonce;
  std::string out = upperSHA256(joined) + cnonce + nonce;
  cleanseText(joined);
  return out;
}

}  // namespace

result<void> cameraClient::authenticateSecure(secureChannel& state) {
  auto fresh = randomHex(kCnonceBytes);
  if (!fresh) return std::unexpected(fresh.error());
  state.cnonce = *fresh;
  const std::string& cnonce = state.cnonce;
  std::string& nonce = state.nonce;
  std::string& hashedPass = state.hashedPass;

  auto challenge = rawLogin(json::object{{"cnonce", cnonce}, {"encrypt_type", "3"}, {"username", username}});
  if (!challenge) return std::unexpected(challenge.error());
  if (const int64_t code = errorCode(*challenge); code != 0)
    return failWith(protocolError{code, "secure authentication challenge failed"});

  const json::object& data = memberObject(resultObject(*challenge), "data");
  nonce = memberText(data, "nonce");
  const std::string proof = memberText(data, "device_confirm");

  // A camera confirms one of the two digests; SHA-256 is tried first, and
  // MD5 only when the SHA-256 proof does not match.
  std::array<std::string, 2> candidates = {upperSHA256(password), upperMD5(password)};
  bool matched = false;
  for (auto& candidate : candidates) {
    std::string joined = cnonce + candidate + nonce;
    std::string expected = upperSHA256(joined) + nonce + cnonce;
    const bool same = sameProof(expected, proof);
    cleanseText(joined);
    cleanseText(expected);
    if (same) {
      hashedPass = candidate;
      matched = true;
      break;
    }
  }
  for (auto& candidate : candidates) cleanseText(candidate);
  if (!matched) return failWith("camera rejected the local password");

  std::string joined = cnonce + hashedPass + nonce;
  std::string h = upperSHA256(joined);
  state.key = derive("lsk", cnonce, nonce, h);
  state.iv = derive("ivb", cnonce, nonce, h);
  cleanseText(joined);
  cleanseText(h);

  auto login = rawLogin(json::object{{"cnonce", cnonce},
                                     {"digest_passwd", digestPasswd(hashedPass, cnonce, nonce)},
                                     {"encrypt_type", "3"},
                                     {"username", username}});
  if (!login) return std::unexpected(login.error());
  if (const int64_t code = errorCode(*login); code != 0)
    return failWith(protocolError{code, "secure authentication failed"});

  const json::object& granted = resultObject(*login);
  stok = memberText(granted, "stok");
  state.sequence = memberCode(granted, "start_seq");
  if (stok.empty()) return failWith("camera login response did not include a session token");
  return {};
}

result<json::object> cameraClient::executeSecure(secureChannel& state, const json::object& envelope) {
  const std::string seq = std::to_string(spendSequence(state.sequence));

  auto sealed = encryptCBC(asBytes(json::write(envelope)), state.key.view(), state.iv.view());
  if (!sealed) return std::unexpected(sealed.error());

  const json::value wrapper =
      json::object{{"method", "securePassthrough"}, {"params", json::object{{"request", base64Encode(*sealed)}}}};
  // post writes the wrapper with the same writer, so the tag covers exactly
  // the bytes on the wire.
  const std::string body = json::write(wrapper);
  std::string sessionHash = state.hashedPass + state.cnonce;
  std::string tagged = upperSHA256(sessionHash) + body + seq;
  const std::string tag = upperSHA256(tagged);
  cleanseText(sessionHash);
  cleanseText(tagged);

  auto answerBody = post(commandPath(), wrapper, headerList{{"Seq", seq}, {"Tapo_tag", tag}});
  if (!answerBody) return std::unexpected(answerBody.error());
  auto answer = decodeObject(*answerBody);
  if (!answer) return std::unexpected(answer.error());
  if (const int64_t code = errorCode(*answer); code != 0) return failWith(protocolError{code, ""});

  auto cipher = base64Decode(memberText(resultObject(*answer), "response"));
  if (!cipher) return failWith("camera returned invalid encrypted data");
  auto plain = decryptCBC(*cipher, state.key.view(), state.iv.view());
  if (!plain) return std::unexpected(plain.error());

  auto inner = decodeObject(*plain);
  if (!inner) return std::unexpected(inner.error());
  if (const int64_t code = errorCode(*inner); code != 0) return failWith(protocolError{code, ""});
  return inner;
}

}  // namespace brindlecap
