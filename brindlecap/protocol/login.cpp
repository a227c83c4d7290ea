// The login negotiation and the legacy login.
#include "brindlecap/protocol/client.h"

#include <string>
#include <utility>

#include "brindlecap/crypto/digest.h"
#include "brindlecap/protocol/answer.h"

namespace brindlecap {

namespace {

// Codes the negotiation answer uses to demand a newer login.
constexpr int64_t kTPAPRequired = -40211;
constexpr int64_t kSecureRequired = -40413;

}  // namespace

// The first request carries no password; the error code of its answer picks the login. -40211
// leads to TPAP and -40413 with "3" on offer leads to the secure login. Any other outcome, a zero
// code included, falls through to the legacy login.
result<void> cameraClient::authenticate() {
  auto answer = rawLogin({{"encrypt_type", json::value("3")}, {"username", json::value(username)}});
  if (!answer) return std::unexpected(answer.error());

  const int64_t code = errorCode(*answer);
  if (code == kTPAPRequired) {
    // Set before the login runs, so it stays set even if that login fails.
    tpap = true;
    return authenticateTPAP();
  }
  if (code == kSecureRequired) {
    const json::object& data = memberObject(resultObject(*answer), "data");
    auto types = data.find("encrypt_type");
    if (types != data.end() && stringListContains(types->second, "3")) {
      secure = true;
      return authenticateSecure();
    }
  }
  return authenticateLegacy();
}

result<void> cameraClient::authenticateLegacy() {
  std::string digest = upperMD5(password);
  auto answer = rawLogin({{"hashed", json::value(true)},
                          {"password", json::value(digest)},
                          {"username", json::value(username)}});
  // Wiped ahead of the error check, so a failed request does not skip it.
  cleanseText(digest);
  if (!answer) return std::unexpected(answer.error());

  const int64_t code = errorCode(*answer);
  if (code != 0) return failWith(protocolError{code, "authentication failed"});
  // A non-zero code returns before this and leaves the old token in place.
  stok = memberText(resultObject(*answer), "stok");
  if (stok.empty()) return failWith("camera login response did not include a session token");
  return {};
}

}  // namespace brindlecap
