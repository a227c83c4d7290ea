// The TPAP login and channel.
#include "brindlecap/protocol/client.h"

namespace brindlecap {

// TPAP login and commands fail at once with one fixed error, which authenticate hands on when the
// camera demands TPAP.
result<json::object> cameraClient::tpapLogin(json::object) { return failWith("TPAP channel not available"); }

result<void> cameraClient::authenticateTPAP() { return failWith("TPAP channel not available"); }

result<json::object> cameraClient::executeTPAP(const json::object&) { return failWith("TPAP channel not available"); }

}  // namespace brindlecap
