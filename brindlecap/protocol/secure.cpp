// The secure ("aes-cbc") channel: challenge login and wrapped requests.
#include "brindlecap/crypto/base64.h"
#include "brindlecap/crypto/cbc.h"
#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/random.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/client.h"

#include <openssl/crypto.h>

#include <array>
#include <string>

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

// The hexadecimal SHA-256 of a text that holds the password digest, itself
// kept as a secret.
secretText secretSHA256(const secretText& text) { return secretText(upperSHA256(text.view())); }

// The first 16 bytes of SHA-256 over label + cnonce + nonce + h.
secretBytes derive(std::string_view label, std::string_view cnonce, std::string_view nonce, const secretText& h) {
  const secretText text = joinedSecret({label, cnonce, nonce, h.view()});
  std::array<uint8_t, 32> digest = sha256Bytes(byteView(text.view()));
  secretBytes out(std::span<const uint8_t>(digest.data(), kKeyBytes));
  OPENSSL_cleanse(digest.data(), digest.size());
  return out;
}

}  // namespace

result<void> cameraClient::authenticateSecure(secureChannel& state) {
  auto fresh = randomHex(kCnonceBytes);
  if (!fresh) return std::unexpected(fresh.error());
  state.cnonce = *fresh;
  const std::string& cnonce = state.cnonce;
  const std::string& nonce = state.nonce;

  auto challenge = rawLogin(json::object{{"cnonce", cnonce}, {"encrypt_type", "3"}, {"username", username}});
  if (!challenge) return std::unexpected(challenge.error());
  if (const int64_t code = errorCode(*challenge); code != 0)
    return failWith(protocolError{code, "secure authentication challenge failed"});

  const json::view data = memberObject(resultObject(*challenge), "data");
  state.nonce = memberText(data, "nonce");
  const std::string proof = memberText(data, "device_confirm");

  // A camera confirms one of the two digests; SHA-256 is tried first, and
  // MD5 only when the SHA-256 proof does not match.
  const std::array<secretText, 2> candidates = {secretText(upperSHA256(password.view())),
                                                secretText(upperMD5(password.view()))};
  const secretText* confirmed = nullptr;
  for (const secretText& candidate : candidates) {
    const secretText hash = secretSHA256(joinedSecret({cnonce, candidate.view(), nonce}));
    if (sameProof(joinedSecret({hash.view(), nonce, cnonce}).view(), proof)) {
      confirmed = &candidate;
      break;
    }
  }
  if (confirmed == nullptr) return failWith("camera rejected the local password");
  state.hashedPass = *confirmed;

  const secretText h = secretSHA256(joinedSecret({cnonce, state.hashedPass.view(), nonce}));
  state.key = derive("lsk", cnonce, nonce, h);
  state.iv = derive("ivb", cnonce, nonce, h);

  // The digest the camera checks in the second login; it proves the password
  // digest without disclosing it.
  const secretText proofHash = secretSHA256(joinedSecret({state.hashedPass.view(), cnonce, nonce}));
  json::object params;
  params.emplace("cnonce", cnonce);
  params.emplace("digest_passwd", joinedSecret({proofHash.view(), cnonce, nonce}).view());
  params.emplace("encrypt_type", "3");
  params.emplace("username", username);
  auto login = rawLogin(std::move(params));
  if (!login) return std::unexpected(login.error());
  if (const int64_t code = errorCode(*login); code != 0)
    return failWith(protocolError{code, "secure authentication failed"});

  const json::view granted = resultObject(*login);
  stok = memberText(granted, "stok");
  state.sequence = memberCode(granted, "start_seq");
  if (stok.empty()) return failWith("camera login response did not include a session token");
  return {};
}

result<json::answer> cameraClient::executeSecure(secureChannel& state, const json::object& envelope) {
  const std::string seq = std::to_string(spendSequence(state.sequence));

  auto sealed = encryptCBC(byteView(json::write(envelope)), state.key.view(), state.iv.view());
  if (!sealed) return std::unexpected(sealed.error());

  const json::value wrapper =
      json::object{{"method", "securePassthrough"}, {"params", json::object{{"request", base64Encode(*sealed)}}}};
  // post writes the wrapper with the same writer, so the tag covers exactly
  // the bytes on the wire.
  const std::string body = json::write(wrapper);
  const secretText tagKey = secretSHA256(joinedSecret({state.hashedPass.view(), state.cnonce}));
  const std::string tag = upperSHA256(joinedSecret({tagKey.view(), body, seq}).view());

  // The wrapper, its text and the ciphertext are gone before the answer
  // inside is read: each may be near 2 MiB.
  auto plain = [&]() -> result<bytes> {
    auto answerBody = post(commandPath(), wrapper, headerList{{"Seq", seq}, {"Tapo_tag", tag}});
    if (!answerBody) return std::unexpected(answerBody.error());
    auto answer = decodeObject(*answerBody);
    if (!answer) return std::unexpected(answer.error());
    if (const int64_t code = errorCode(*answer); code != 0) return failWith(protocolError{code, ""});
    auto cipher = base64Decode(memberText(resultObject(*answer), "response"));
    if (!cipher) return failWith("camera returned invalid encrypted data");
    return decryptCBC(*cipher, state.key.view(), state.iv.view());
  }();
  if (!plain) return std::unexpected(plain.error());

  auto inner = decodeObject(*plain);
  if (!inner) return std::unexpected(inner.error());
  if (const int64_t code = errorCode(*inner); code != 0) return failWith(protocolError{code, ""});
  return inner;
}

}  // namespace brindlecap
