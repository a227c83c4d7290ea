// The camera session and every exchange with the camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/protocol/https.h"

namespace brindlecap {

// The largest camera answer body accepted.
inline constexpr size_t kMaxAnswerBytes = 2097152;

// The session with one camera for the whole run.
struct cameraClient {
  std::string host;      // canonical address text
  std::string username;
  std::string password;
  httpsClient http;
  bool secure = false;   // secure ("aes-cbc") channel chosen
  std::string stok;      // session token; empty: not logged in
  std::string cnonce;
  std::string nonce;
  std::string hashedPass;
  secretBytes key;       // AES key of the secure channel or session key of TPAP
  secretBytes iv;
  int64_t sequence = 0;
  bool tpap = false;     // TPAP channel chosen
  secretBytes tpapNonce;

  cameraClient() = default;
  cameraClient(cameraClient&&) = default;
  cameraClient& operator=(cameraClient&&) = default;
  ~cameraClient();

  // The body of a 2xx answer to the payload POSTed as JSON. Fails with the
  // client's error, "camera response exceeded limit" or "camera returned
  // HTTP %d".
  [[nodiscard]] result<bytes> post(std::string_view path, const json::value& payload,
                                   const headerList& extra = {});

  // The same for a ready body sent with the given content type.
  [[nodiscard]] result<bytes> postRaw(std::string_view path, std::string_view contentType,
                                      std::span<const uint8_t> body);

  // The decoded answer to {"method":"login","params":params} posted to "/".
  [[nodiscard]] result<json::object> rawLogin(json::object params);

  // Negotiates the channel and logs in.
  [[nodiscard]] result<void> authenticate();
  [[nodiscard]] result<void> authenticateLegacy();
  [[nodiscard]] result<void> authenticateSecure();
  [[nodiscard]] result<void> authenticateTPAP();

  // The decoded answer to a TPAP login message, sent with postRaw.
  [[nodiscard]] result<json::object> tpapLogin(json::object params);

  // The inner result object of one camera method (nullopt when the answer has
  // none), as read: a large one stays in its compact form.
  [[nodiscard]] result<std::optional<json::value>> execute(std::string_view method, json::object params);

  // The channel steps: the camera's answer object to the command envelope,
  // whose outer code was found to be 0.
  [[nodiscard]] result<json::object> executePlain(const json::object& envelope);
  [[nodiscard]] result<json::object> executeSecure(const json::object& envelope);
  [[nodiscard]] result<json::object> executeTPAP(const json::object& envelope);
};

// A session for the checked address, with its HTTPS client and the run's
// one TLS context: the address check's error first, then "camera-local
// username and password are required", then "camera TLS setup failed: %s".
// Contacts nothing.
[[nodiscard]] result<cameraClient> newCameraClient(std::string_view host, std::string_view username,
                                                   std::string_view password, std::chrono::nanoseconds timeout);

}  // namespace brindlecap
