// The camera session: made for a checked address and account, logged in by
// authenticate, then asked for camera methods.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/channel.h"
#include "brindlecap/protocol/trace.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brindlecap {

// A camera named by a checked address and a non-empty account, with the
// HTTPS client that reaches it; nothing has been sent to it yet.
struct cameraAccess {
  httpsClient http;
  std::string username;
  secretText password;
  wireTrace* trace = nullptr;  // where every exchange is noted, when the request asked for a trace
};

// A session logged in over the channel the negotiation picked. Only
// authenticate makes one, so a session that exists is logged in.
class cameraClient {
 public:
  // The inner result object of one camera method (nullopt when the answer has
  // none), as it lies in the answer's flat form. Fails with the channel's
  // error, "camera returned an unexpected response count" or the
  // protocolError (code, method + " is unsupported or failed").
  [[nodiscard]] result<std::optional<json::answerPart>> execute(std::string_view method, json::object params);

 private:
  friend result<cameraClient> authenticate(cameraAccess access);
  friend std::string_view transportName(const cameraClient& session);

  cameraClient(httpsClient http, channelState channel, wireTrace* trace)
      : http_(std::move(http)), channel_(std::move(channel)), trace_(trace) {}

  httpsClient http_;
  channelState channel_;
  wireTrace* trace_;
};

// A camera access for the checked address, with its HTTPS client and the
// run's one TLS context: the address check's error first, then "camera-local
// username and password are required", then "camera TLS setup failed: %s".
// Contacts nothing; an IPv6 zone is looked up here, once. With a trace,
// every request the session sends is recorded there, hop by hop; the trace
// must outlive the session.
[[nodiscard]] result<cameraAccess> newCameraClient(std::string_view host, std::string_view username,
                                                   std::string_view password, std::chrono::nanoseconds timeout,
                                                   wireTrace* trace = nullptr);

// Sends the negotiation login, then logs in with the generation its answer
// demands (TPAP for -40211, secure for -40413 with "3" among the encrypt
// types, legacy otherwise): the logged-in session, or the first error of the
// negotiation or of that login.
[[nodiscard]] result<cameraClient> authenticate(cameraAccess access);

// The name of the session's channel in the probe document: "legacy",
// "aes-cbc" or "tpap".
[[nodiscard]] std::string_view transportName(const cameraClient& session);

}  // namespace brindlecap
