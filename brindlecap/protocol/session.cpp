// Making the camera session, and wiping its secrets when it ends.
#include "brindlecap/protocol/client.h"

#include <string>
#include <utility>

#include "brindlecap/protocol/address.h"

namespace brindlecap {

result<cameraClient> newCameraClient(std::string_view host, std::string_view username, std::string_view password,
                                     std::chrono::nanoseconds timeout) {
  auto address = validatedCameraAddress(host);
  if (!address) return std::unexpected(address.error());
  if (username.empty() || password.empty()) return failWith("camera-local username and password are required");

  cameraClient session;
  session.host = *address;
  session.username = std::string(username);
  session.password = std::string(password);
  session.http.host = std::move(*address);
  session.http.timeout = timeout;
  return session;
}

cameraClient::~cameraClient() {
  cleanseText(password);
  cleanseText(hashedPass);
}

}  // namespace brindlecap
