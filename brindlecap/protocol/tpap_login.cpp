// The TPAP login: discover, then per password candidate a SPAKE2+ exchange
// of "pake_register" and "pake_share", the registration result read here
// into the plain values the exchange and the credential transform take.
#include "brindlecap/protocol/tpap_login_detail.h"

#include "brindlecap/crypto/base64.h"
#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/random.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/protocol/trace.h"
#include "brindlecap/tpap/crypt.h"
#include "brindlecap/tpap/spake.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

namespace brindlecap {
namespace {

// The account is always the camera's fixed one, whatever the request names.
constexpr std::string_view kAccount = "admin";
constexpr size_t kUserRandomBytes = 32;
constexpr int64_t kPasswordRejected = -40401;
// A camera may ask for up to this many PBKDF2 iterations; more would let it
// hold a login for as long as it likes.
constexpr double kMaxIterations = 10'000'000;

// The integer part of a positive count of seconds, exact for any double.
std::string wholeSeconds(double seconds) {
  std::array<char, 400> out{};
  std::snprintf(out.data(), out.size(), "%.0f", std::trunc(seconds));
  return out.data();
}

// The member's standard base64, which must hold at least one byte.
result<bytes> memberBytes(json::view o, std::string_view name) {
  auto decoded = base64Decode(memberText(o, name));
  if (!decoded || decoded->empty()) return failWith("camera returned invalid " + std::string(name));
  return std::move(*decoded);
}

// The decoded answer to a TPAP login message, sent as a ready body.
result<json::answer> tpapLogin(const httpsClient& http, json::object params) {
  json::object message;
  message.emplace("method", "login");
  message.emplace("params", std::move(params));
  const std::string body = json::write(message);
  auto answer = postRaw(http, "/", "application/json", byteView(body));
  if (!answer) return std::unexpected(answer.error());
  return decodeObject(*answer);
}

}  // namespace

result<spakeRegistration> readSpakeRegistration(json::view registerResult) {
  spakeRegistration out;
  for (auto [name, field] : {std::pair{"dev_salt", &spakeRegistration::devSalt},
                             std::pair{"dev_share", &spakeRegistration::devShare},
                             std::pair{"dev_random", &spakeRegistration::devRandom}}) {
    auto decoded = memberBytes(registerResult, name);
    if (!decoded) return std::unexpected(decoded.error());
    out.*field = std::move(*decoded);
  }
  // The range is checked on the double, before any conversion: NaN fails the
  // comparison, and a huge count never reaches the (then undefined) cast.
  // Everything from 1 up to but excluding 10,000,001 truncates into range.
  const double count = memberNumber(registerResult, "iterations");
  if (!(count >= 1.0 && count < kMaxIterations + 1.0))
    return failWith("camera returned invalid SPAKE2+ iteration count");
  out.iterations = static_cast<int64_t>(count);
  return out;
}

extraCrypt readExtraCrypt(json::view extra) {
  const json::view description = objectOf(extra);
  if (description.memberCount() == 0) return {};
  const json::view params = memberObject(description, "params");
  return extraCrypt{.given = true,
                    .type = memberText(description, "type"),
                    .passwdId = std::trunc(memberNumber(params, "passwd_id")),
                    .passwdPrefix = memberText(params, "passwd_prefix")};
}

namespace detail {

result<tpapChannel> authenticateTPAP(const cameraAccess& access) {
  const httpsClient& http = access.http;
  const secretText& password = access.password;
  // An old firmware may not know "discover"; the default account name is
  // right for it, so a failed discovery is not an error.
  json::answer discovery;
  {
    tracedExchange exchange(access.trace, "discover");
    if (auto found = tpapLogin(http, {{"sub_method", "discover"}})) {
      exchange.answered(*found);
      discovery = std::move(*found);
    } else if (ranOutOfMemory(found.error())) {
      return exchange.fail(outOfMemory());
    } else {
      (void)exchange.fail(found.error());
    }
  }
  const json::view info = memberObject(resultObject(discovery), "tpap");
  auto accountName = memberCode(info, "user_hash_type") == 1 ? upperSHA256(kAccount) : lowerMD5(kAccount);
  if (!accountName) return std::unexpected(accountName.error());

  // Cameras keep the password as one of two digests, depending on how it was
  // set; the camera tells only by rejecting the wrong one.
  auto md5Passcode = lowerMD5(password.view());
  if (!md5Passcode) return std::unexpected(md5Passcode.error());
  auto sha256Passcode = upperSHA256(password.view());
  if (!sha256Passcode) return std::unexpected(sha256Passcode.error());

  for (const secretText* passcode : {&*md5Passcode, &*sha256Passcode}) {
    auto random = randomBytes(kUserRandomBytes);
    if (!random) return std::unexpected(random.error());

    json::object registration;
    registration.emplace("sub_method", "pake_register");
    registration.emplace("username", accountName->view());
    registration.emplace("user_random", base64Encode(*random));
    registration.emplace("cipher_suites", json::list{json::value(1)});
    registration.emplace("encryption", json::list{json::value("aes_128_ccm")});
    registration.emplace("passcode_type", "userpw");
    tracedExchange registering(access.trace, "pake_register");
    auto registered = tpapLogin(http, std::move(registration));
    if (!registered) return registering.fail(registered.error());
    registering.answered(*registered);
    if (const int64_t code = errorCode(*registered); code != 0)
      return registering.fail(failWith(protocolError{code, "TPAP registration failed"}));

    // What the registration answer asks for, and what it holds, fails on it.
    const json::view registerResult = resultObject(*registered);
    auto credential = applyExtraCrypt(passcode->view(), readExtraCrypt(memberValue(registerResult, "extra_crypt")));
    if (!credential) return registering.fail(credential.error());

    auto inputs = readSpakeRegistration(registerResult);
    if (!inputs) return registering.fail(inputs.error());
    auto spake = newSpakeClient(*inputs, *random, credential->view());
    if (!spake) return registering.fail(spake.error());

    json::object share;
    share.emplace("sub_method", "pake_share");
    share.emplace("user_share", base64Encode(spake->share));
    share.emplace("user_confirm", base64Encode(spake->userConfirm));
    tracedExchange sharing(access.trace, "pake_share");
    auto shared = tpapLogin(http, std::move(share));
    if (!shared) return sharing.fail(shared.error());
    sharing.answered(*shared);

    const int64_t code = errorCode(*shared);
    if (code == kPasswordRejected) {
      if (passcode != &*sha256Passcode) continue;
      return sharing.fail(failWith(protocolError{kPasswordRejected, "TPAP password rejected"}));
    }
    const json::view shareResult = resultObject(*shared);
    if (code != 0) {
      if (const double seconds = memberNumber(shareResult, "sec_left"); seconds > 0)
        return sharing.fail(failWith("camera login temporarily suspended for " + wholeSeconds(seconds) + " seconds"));
      return sharing.fail(failWith(protocolError{code, "TPAP login failed"}));
    }

    auto confirm = base64Decode(memberText(shareResult, "dev_confirm"));
    if (!confirm || !spake->verifyDeviceConfirm(*confirm))
      return sharing.fail(failWith("TPAP device confirmation failed"));

    auto keys = spake->sessionKeyAndNonce();
    tpapChannel channel{.stok = memberText(shareResult, "stok"),
                        .key = std::move(keys.key),
                        .tpapNonce = std::move(keys.tpapNonce),
                        .sequence = memberCode(shareResult, "start_seq")};
    if (channel.stok.empty()) return sharing.fail(failWith("TPAP login response did not include a session token"));
    return channel;
  }
  // Not reached: the last candidate's rejection returns in the loop.
  return failWith(protocolError{kPasswordRejected, "TPAP password rejected"});
}

}  // namespace detail

}  // namespace brindlecap
