// The secure ("aes-cbc") channel: challenge login and wrapped requests.
#include "brindlecap/protocol/client.h"

namespace brindlecap {

result<void> cameraClient::authenticateSecure() { return failWith("secure channel not available"); }

result<json::object> cameraClient::executeSecure(const json::object&) {
  return failWith("secure channel not available");
}

}  // namespace brindlecap
