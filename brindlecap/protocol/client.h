// The camera session and every exchange with the camera.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/https.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace brindlecap {

// The largest camera answer body accepted.
inline constexpr size_t kMaxAnswerBytes = 2097152;

// The channel each login generation leaves behind. Which one a session
// speaks is one choice among these, made by the negotiation and fixed from
// then on, so an impossible mix of two channels cannot be written down.
struct legacyChannel {};

struct secureChannel {
  std::string cnonce;     // the client nonce, 8 upper-case hexadecimal digits
  std::string nonce;      // the camera's nonce, as sent
  secretText hashedPass;  // the password digest the camera confirmed
  secretBytes key;        // AES-128 key of requests and answers
  secretBytes iv;         // CBC IV of every request and answer
  int64_t sequence = 0;   // "Seq" of the next request
};

struct tpapChannel {
  secretBytes key;        // AES-128-CCM key of both directions
  secretBytes tpapNonce;  // nonce base; its first 8 bytes enter every nonce
  int64_t sequence = 0;   // sequence of the next frame
};

using channelState = std::variant<legacyChannel, secureChannel, tpapChannel>;

// The session with one camera for the whole run.
struct cameraClient {
  std::string host;      // canonical address text
  std::string username;
  secretText password;
  httpsClient http;
  std::string stok;      // session token; empty: not logged in
  channelState channel;  // legacy until the negotiation demands another

  // The body of a 2xx answer to the payload POSTed as JSON. Fails with the
  // client's error, "camera response exceeded limit" or "camera returned
  // HTTP %d".
  [[nodiscard]] result<bytes> post(std::string_view path, const json::value& payload,
                                   const headerList& extra = {});

  // The same for a ready body sent with the given content type.
  [[nodiscard]] result<bytes> postRaw(std::string_view path, std::string_view contentType,
                                      std::span<const uint8_t> body);

  // The decoded answer to {"method":"login","params":params} posted to "/".
  [[nodiscard]] result<json::answer> rawLogin(json::object params);

  // Negotiates the channel, fixes it, and logs in over it.
  [[nodiscard]] result<void> authenticate();

  // The logins of the three generations, each filling its channel's state.
  [[nodiscard]] result<void> authenticateLegacy();
  [[nodiscard]] result<void> authenticateSecure(secureChannel& state);
  [[nodiscard]] result<void> authenticateTPAP(tpapChannel& state);

  // The decoded answer to a TPAP login message, sent with postRaw.
  [[nodiscard]] result<json::answer> tpapLogin(json::object params);

  // The inner result object of one camera method (nullopt when the answer has
  // none), as it lies in the answer's flat form.
  [[nodiscard]] result<std::optional<json::answerPart>> execute(std::string_view method, json::object params);

  // The channel steps: the camera's answer object to the command envelope,
  // whose outer code was found to be 0.
  [[nodiscard]] result<json::answer> executePlain(const json::object& envelope);
  [[nodiscard]] result<json::answer> executeSecure(secureChannel& state, const json::object& envelope);
  [[nodiscard]] result<json::answer> executeTPAP(tpapChannel& state, const json::object& envelope);

  // The path every command goes to: "/stok=" + stok + "/ds", the token as
  // the camera gave it, unescaped.
  [[nodiscard]] std::string commandPath() const;
};

// The name of the session's channel in the probe document: "legacy",
// "aes-cbc" or "tpap".
[[nodiscard]] std::string_view transportName(const cameraClient& session);

// The sequence number of this request; the counter moves on by one, wrapping
// at the top of its range. Called before the request is sent, so that a
// request that fails still uses up its number: the camera takes each one once.
[[nodiscard]] int64_t spendSequence(int64_t& sequence);

// A session for the checked address, with its HTTPS client and the run's
// one TLS context: the address check's error first, then "camera-local
// username and password are required", then "camera TLS setup failed: %s".
// Contacts nothing.
[[nodiscard]] result<cameraClient> newCameraClient(std::string_view host, std::string_view username,
                                                   std::string_view password, std::chrono::nanoseconds timeout);

}  // namespace brindlecap
