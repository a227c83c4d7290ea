// Making the camera session.
#include "brindlecap/protocol/address.h"
#include "brindlecap/protocol/client.h"

#include <string>
#include <utility>

namespace brindlecap {

result<cameraClient> newCameraClient(std::string_view host, std::string_view username, std::string_view password,
                                     std::chrono::nanoseconds timeout) {
  auto address = validatedCameraAddress(host);
  if (!address) return std::unexpected(address.error());
  if (username.empty() || password.empty()) return failWith("camera-local username and password are required");

  // One TLS context serves every request of the run.
  auto http = newHttpsClient(*address, timeout);
  if (!http) return std::unexpected(http.error());
  cameraClient session;
  session.host = std::move(*address);
  session.username = std::string(username);
  session.password = secretText(password);
  session.http = std::move(*http);
  return session;
}

}  // namespace brindlecap
