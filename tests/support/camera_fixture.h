// The fixture of every end-to-end test that runs the real binary against one
// simulated camera, of any generation, the legacy camera most of them start
// from and the secure camera of the secure and trace tests.
#pragma once

#include "tests/support/documents.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::testing {

// A legacy camera with the account "admin"/"secret" and the token
// "7fa3c1d2e9b0" that answers every probe row and every control.
[[nodiscard]] boost::json::object legacyCamera();

// A secure camera with the account "admin"/"Sesame-7319" and the token
// "c0ffee5ec0de" that knows two probe rows, one without a result, and the
// "led" control; every other method is refused.
[[nodiscard]] boost::json::object secureCamera();

// MD5 of "secret", the legacy camera's password, in upper case.
inline constexpr std::string_view kLegacyPasswordMD5 = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
inline constexpr std::string_view kLegacyToken = "7fa3c1d2e9b0";

// A test with a camera of its own. A fixture of one generation sets user and
// password in its constructor to the account its cameras know.
class cameraTest : public ::testing::Test {
 protected:
  // Starts (or restarts) the camera with the scenario. A failure to start is
  // fatal to the test: call it as ASSERT_NO_FATAL_FAILURE(startCamera(...)).
  void startCamera(const boost::json::object& scenario);

  // Runs one request against the camera as user, with password unless
  // another is given (and with "trace":true when trace is set), and checks what every run must show: nothing on
  // standard error and no secret of either password in the output.
  runOutcome run(std::string_view operation, std::string_view control = {},
                 std::optional<std::string_view> value = std::nullopt,
                 std::optional<std::string_view> otherPassword = std::nullopt);

  simulator sim;
  std::string user = "admin";
  std::string password = "secret";
  bool trace = false;  // each run's request asks for the wire trace
};

}  // namespace brindlecap::testing
