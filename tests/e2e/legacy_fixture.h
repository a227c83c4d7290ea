// The camera every legacy end-to-end test starts from, and the few checks
// they share: run the real binary against the simulator, read what it sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include "tests/support/process.h"
#include "tests/support/simulator.h"

namespace brindlecap::testing {

inline constexpr std::string_view kUser = "admin";
inline constexpr std::string_view kPassword = "secret";
// MD5 of "secret", the well-known digest, in upper case.
inline constexpr std::string_view kPasswordMD5 = "5EBE2294ECD0E0F08EAB7690D2A6EE69";
inline constexpr std::string_view kToken = "7fa3c1d2e9b0";

// A legacy camera that answers every probe row and every control.
inline boost::json::object legacyCamera() {
  return boost::json::parse(R"({
    "generation": "legacy", "username": "admin", "password": "secret", "stok": "7fa3c1d2e9b0",
    "methods": {
      "getDeviceInfo": {"result": {"device_info": {"basic_info": {"device_model": "SIM-L1"}}}},
      "getLensMaskConfig": {"result": {"lens_mask": {"lens_mask_info": {"enabled": "off"}}}},
      "getLedStatus": {"result": {"led": {"config": {"enabled": "on"}}}},
      "getWhitelampConfig": {"result": {"image": {"switch": {"wtl_intensity_level": "50"}}}},
      "getWhitelampStatus": {"result": {"status": 0}},
      "getLdc": {"result": {"image": {"common": {"inf_type": "auto"}}}},
      "getNightVisionCapability": {"result": {"image_capability": {}}},
      "getAlarmConfig": {"result": {"msg_alarm": {}}},
      "getAudioConfig": {"result": {"audio_config": {"speaker": {"volume": 50}}}},
      "getDetectionConfig": {"result": {"motion_detection": {}}},
      "getPersonDetectionConfig": {"result": {"people_detection": {}}}
    },
    "default": {"result": {}}
  })").as_object();
}

// The failure document the driver prints for the text.
inline std::string failureDocument(std::string_view text) {
  return "{\"error\":" + boost::json::serialize(boost::json::string(text)) + ",\"ok\":false}\n";
}

// The command envelope for one camera method whose params are JSON text.
inline std::string envelopeBytes(std::string_view method, std::string_view params) {
  return R"({"method":"multipleRequest","params":{"requests":[{"method":")" + std::string(method) +
         R"(","params":)" + std::string(params) + "}]}}";
}

// A test with its own simulator.
class legacyTest : public ::testing::Test {
 protected:
  // Starts the camera; a failure to start fails the test at once.
  void startCamera(const boost::json::object& scenario) {
    auto started = sim.start(boost::json::serialize(scenario));
    ASSERT_TRUE(started);
  }

  runOutcome run(std::string_view operation, std::string_view control = {},
                 std::optional<std::string_view> value = std::nullopt, std::string_view password = kPassword) {
    return runDriver(requestDocument(sim.address(), kUser, password, operation, control, value));
  }

  // The bodies of the requests the camera received, in order.
  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : sim.requests()) out.push_back(recordText(r, "body"));
    return out;
  }

  simulator sim;
};

}  // namespace brindlecap::testing
