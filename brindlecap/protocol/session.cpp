// Making the camera access that authenticate logs in.
#include "brindlecap/protocol/client.h"

#include "brindlecap/protocol/address.h"

#include <string>
#include <utility>

namespace brindlecap {

result<cameraAccess> newCameraClient(std::string_view host, std::string_view username, std::string_view password,
                                     std::chrono::nanoseconds timeout, wireTrace* trace) {
  auto endpoint = cameraEndpoint(host);
  if (!endpoint) return std::unexpected(endpoint.error());
  if (username.empty() || password.empty()) return failWith("camera-local username and password are required");

  // One TLS context serves every request of the run.
  auto http = newHttpsClient(std::move(*endpoint), timeout);
  if (!http) return std::unexpected(http.error());
  if (trace != nullptr) http->hops = &trace->hops;
  return cameraAccess{std::move(*http), std::string(username), secretText(password), trace};
}

}  // namespace brindlecap
