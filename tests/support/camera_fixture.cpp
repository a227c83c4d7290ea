// The fixture's steps, each a thin layer over the simulator, the runner and
// the secret scan.
#include "tests/support/camera_fixture.h"

#include "tests/support/secrets.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace brindlecap::testing {

// Builds the JSON scenarios that describe simulated cameras and drives one request at a time
// through the real binary against them. A test takes a scenario, may change it, and hands it to
// startCamera, which must come before run. Each run reads the fixture's current user, password and
// trace, so changes to these affect later runs only. Output checks happen inside run, leaving the
// exit status and document to the test.
boost::json::object legacyCamera() {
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

// The default here is an error, where the legacy one is an empty success, so a method missing from
// this table is refused with -40210.
boost::json::object secureCamera() {
  return boost::json::parse(R"({
    "generation": "secure", "username": "admin", "password": "Sesame-7319", "stok": "c0ffee5ec0de",
    "methods": {
      "getDeviceInfo": {"result": {"device_info": {"basic_info": {"device_model": "SIM-S1"}}}},
      "getLedStatus": {"omit_result": true},
      "setLedStatus": {"result": {"led": "done"}}
    },
    "default": {"error_code": -40210}
  })").as_object();
}

void cameraTest::startCamera(const boost::json::object& scenario) {
  // ASSERT_TRUE returns from this function alone, so the caller must check for the fatal failure
  // itself.
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario)));
}

runOutcome cameraTest::run(std::string_view operation, std::string_view control, std::optional<std::string_view> value,
                           std::optional<std::string_view> otherPassword) {
  if (sim.address().empty()) {
    ADD_FAILURE() << "run() before the camera started";
    return {};
  }
  const std::string_view sent = otherPassword.value_or(password);
  std::string request = requestDocument(sim.address(), user, sent, operation, control, value);
  // Inserts before the closing brace, so {"a":1} becomes {"a":1,"trace":true}; the request must
  // end in that brace and already hold a member.
  if (trace) request.insert(request.size() - 1, R"(,"trace":true)");
  runOutcome outcome = runDriver(request);
  EXPECT_EQ(outcome.err, "");
  // With another password sent, the fixture's own must stay out of the output too.
  expectNoSecrets(outcome, {sent, password}, sim.records());
  return outcome;
}

}  // namespace brindlecap::testing
