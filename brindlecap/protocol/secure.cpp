// The secure ("aes-cbc") channel: challenge login and wrapped requests.
#include "brindlecap/protocol/secure_detail.h"

#include "brindlecap/crypto/base64.h"
#include "brindlecap/crypto/cbc.h"
#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/random.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/protocol/trace.h"

#include <openssl/crypto.h>

#include <initializer_list>
#include <string>

namespace brindlecap::detail {
namespace {

constexpr size_t kCnonceBytes = 4;
constexpr size_t kKeyBytes = 16;

// The camera's proof is compared in constant time, so that how much of a
// forged proof matched cannot be read from the answer time.
bool sameProof(std::string_view expected, std::string_view received) {
  return expected.size() == received.size() &&
         CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

// The upper-case hexadecimal SHA-256 of the parts joined.
result<secretText> joinedSHA256(std::initializer_list<std::string_view> parts) {
  return upperSHA256(joinedSecret(parts).view());
}

// The first 16 bytes of SHA-256 over label + cnonce + nonce + h.
result<secretBytes> derive(std::string_view label, std::string_view cnonce, std::string_view nonce,
                           const secretText& h) {
  const secretText text = joinedSecret({label, cnonce, nonce, h.view()});
  auto digest = sha256Bytes(byteView(text.view()));
  if (!digest) return std::unexpected(digest.error());
  digest->resize(kKeyBytes);
  return std::move(*digest);
}

}  // namespace

result<secureChannel> authenticateSecure(const cameraAccess& access) {
  const secretText& password = access.password;
  auto fresh = randomHex(kCnonceBytes);
  if (!fresh) return std::unexpected(fresh.error());
  secureChannel channel{.cnonce = std::move(*fresh)};
  const std::string& cnonce = channel.cnonce;

  tracedExchange challenging(access.trace, "secure_challenge");
  auto challenge =
      rawLogin(access.http, json::object{{"cnonce", cnonce}, {"encrypt_type", "3"}, {"username", access.username}});
  if (!challenge) return challenging.fail(challenge.error());
  challenging.answered(*challenge);
  if (const int64_t code = errorCode(*challenge); code != 0)
    return challenging.fail(failWith(protocolError{code, "secure authentication challenge failed"}));

  const json::view data = memberObject(resultObject(*challenge), "data");
  const std::string nonce = memberText(data, "nonce");
  const std::string proof = memberText(data, "device_confirm");

  // A camera confirms one of the two digests; SHA-256 is tried first, and
  // MD5 only when the SHA-256 proof does not match.
  auto sha256Candidate = upperSHA256(password.view());
  if (!sha256Candidate) return std::unexpected(sha256Candidate.error());
  auto md5Candidate = upperMD5(password.view());
  if (!md5Candidate) return std::unexpected(md5Candidate.error());
  const secretText* confirmed = nullptr;
  for (const secretText* candidate : {&*sha256Candidate, &*md5Candidate}) {
    auto hash = joinedSHA256({cnonce, candidate->view(), nonce});
    if (!hash) return std::unexpected(hash.error());
    if (sameProof(joinedSecret({hash->view(), nonce, cnonce}).view(), proof)) {
      confirmed = candidate;
      break;
    }
  }
  if (confirmed == nullptr) return challenging.fail(failWith("camera rejected the local password"));
  channel.hashedPass = *confirmed;

  auto h = joinedSHA256({cnonce, channel.hashedPass.view(), nonce});
  if (!h) return std::unexpected(h.error());
  auto key = derive("lsk", cnonce, nonce, *h);
  if (!key) return std::unexpected(key.error());
  auto iv = derive("ivb", cnonce, nonce, *h);
  if (!iv) return std::unexpected(iv.error());
  channel.key = std::move(*key);
  channel.iv = std::move(*iv);

  // The digest the camera checks in the second login; it proves the password
  // digest without disclosing it.
  auto proofHash = joinedSHA256({channel.hashedPass.view(), cnonce, nonce});
  if (!proofHash) return std::unexpected(proofHash.error());
  const secretText digestPasswd = joinedSecret({proofHash->view(), cnonce, nonce});
  tracedExchange loggingIn(access.trace, "secure_login");
  auto login = secretLogin(access.http, {{"cnonce", cnonce},
                                         {"digest_passwd", digestPasswd.view()},
                                         {"encrypt_type", "3"},
                                         {"username", access.username}});
  if (!login) return loggingIn.fail(login.error());
  loggingIn.answered(*login);
  if (const int64_t code = errorCode(*login); code != 0)
    return loggingIn.fail(failWith(protocolError{code, "secure authentication failed"}));

  const json::view granted = resultObject(*login);
  channel.stok = memberText(granted, "stok");
  channel.sequence = memberCode(granted, "start_seq");
  if (channel.stok.empty()) return loggingIn.fail(failWith(kNoSessionToken));
  return channel;
}

result<json::answer> executeSecure(const httpsClient& http, secureChannel& channel, const json::object& envelope) {
  const std::string seq = std::to_string(spendSequence(channel.sequence));

  auto sealed = encryptCBC(byteView(json::write(envelope)), channel.key.view(), channel.iv.view());
  if (!sealed) return std::unexpected(sealed.error());

  // The tag covers the body's bytes, so the body is written once and sent as
  // it was tagged.
  const std::string body = json::write(
      json::object{{"method", "securePassthrough"}, {"params", json::object{{"request", base64Encode(*sealed)}}}});
  auto tagKey = joinedSHA256({channel.hashedPass.view(), channel.cnonce});
  if (!tagKey) return std::unexpected(tagKey.error());
  auto tag = joinedSHA256({tagKey->view(), body, seq});
  if (!tag) return std::unexpected(tag.error());

  // The camera's wrapper, its decoded form and the ciphertext are gone
  // before the answer inside is read: each may be near 2 MiB.
  auto plain = [&]() -> result<bytes> {
    auto answerBody = postWritten(http, commandPath(channel.stok), body,
                                  headerList{{"Seq", seq}, {"Tapo_tag", std::string(tag->view())}});
    if (!answerBody) return std::unexpected(answerBody.error());
    auto answer = decodeObject(*answerBody);
    if (!answer) return std::unexpected(answer.error());
    if (const int64_t code = errorCode(*answer); code != 0) return failWith(protocolError{code, ""});
    auto cipher = base64Decode(memberText(resultObject(*answer), "response"));
    if (!cipher) return failWith("camera returned invalid encrypted data");
    return decryptCBC(*cipher, channel.key.view(), channel.iv.view());
  }();
  if (!plain) return std::unexpected(plain.error());

  auto inner = decodeObject(*plain);
  if (!inner) return std::unexpected(inner.error());
  if (const int64_t code = errorCode(*inner); code != 0) return failWith(protocolError{code, ""});
  return inner;
}

}  // namespace brindlecap::detail
