// The probe of a legacy camera through the real binary: the eleven requests
// it sends, and the probe document it prints for answered, refused and empty
// rows.
#include "tests/support/camera_fixture.h"
#include "tests/support/shared_cases.h"

#include <string>

namespace brindlecap::testing {
namespace {

// Answers with results, refusals, a row without "result", a camera text
// with characters the writer escapes and numbers with and without fraction.
boost::json::object mixedCamera() {
  auto scenario = legacyCamera();
  // Replaces the whole table of legacyCamera(): three rows are refused by an inner code, and
  // getLdc is answered without a result. "sw_version" stands before "device_model" here but after
  // it in the printed document, so the comparison also covers the sorting of members.
  scenario["methods"] = boost::json::parse(R"({
    "getDeviceInfo": {"result": {"device_info": {"basic_info": {"sw_version": "0.9.0-sim <beta>", "device_model": "SIM-L1"}}}},
    "getLensMaskConfig": {"result": {"lens_mask": {"lens_mask_info": {"enabled": "off"}}}},
    "getLedStatus": {"result": {"led": {"config": {"enabled": "on"}}}},
    "getWhitelampConfig": {"error_code": -40106},
    "getWhitelampStatus": {"error_code": -40106},
    "getLdc": {"omit_result": true},
    "getNightVisionCapability": {"result": {"image_capability": {"supplement_lamp": {"night_vision_mode_range": ["inf_night_vision"]}}}},
    "getAlarmConfig": {"result": {"msg_alarm": {"chn1_msg_alarm_info": {"enabled": "off"}}}},
    "getAudioConfig": {"result": {"audio_config": {"speaker": {"volume": 50}, "microphone": {"volume": 70.5}}}},
    "getDetectionConfig": {"result": {"motion_detection": {"motion_det": {"enabled": "on", "digital_sensitivity": "50"}}}},
    "getPersonDetectionConfig": {"error_code": -40210}
  })");
  return scenario;
}

const std::string kMixedProbeDocument =
    R"({"capabilities":{"alarm":true,"audio":true,"device":true,"image":true,"led":true,"motion":true,)"
    R"("night_vision":true,"privacy":true},"driver":"ruro_vevaz","ok":true,"state":{)"
    R"("alarm":{"msg_alarm":{"chn1_msg_alarm_info":{"enabled":"off"}}},)"
    R"("audio":{"audio_config":{"microphone":{"volume":70.5},"speaker":{"volume":50}}},)"
    R"("device":{"device_info":{"basic_info":{"device_model":"SIM-L1","sw_version":"0.9.0-sim \u003cbeta\u003e"}}},)"
    R"("image":null,"led":{"led":{"config":{"enabled":"on"}}},)"
    R"("motion":{"motion_detection":{"motion_det":{"digital_sensitivity":"50","enabled":"on"}}},)"
    R"("night_vision":{"image_capability":{"supplement_lamp":{"night_vision_mode_range":["inf_night_vision"]}}},)"
    R"("privacy":{"lens_mask":{"lens_mask_info":{"enabled":"off"}}}},"transport":"legacy","unsupported":{)"
    R"("person":"camera returned error -40210: getPersonDetectionConfig is unsupported or failed",)"
    R"("spotlight":"camera returned error -40106: getWhitelampConfig is unsupported or failed",)"
    R"("spotlight_status":"camera returned error -40106: getWhitelampStatus is unsupported or failed"}})"
    "\n";

using legacyProbe = cameraTest;

TEST_F(legacyProbe, printsTheDocumentByteForByte) {
  ASSERT_NO_FATAL_FAILURE(startCamera(mixedCamera()));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kMixedProbeDocument);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(legacyProbe, sendsLoginThenElevenRowsInTableOrder) {
  ASSERT_NO_FATAL_FAILURE(startCamera(mixedCamera()));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 2 + std::size(kProbeRows));
  // The negotiation carries no password in any form; the digest goes out only in the second
  // message, together with "hashed":true.
  EXPECT_EQ(recordText(requests[0], "body"), R"({"method":"login","params":{"encrypt_type":"3","username":"admin"}})");
  EXPECT_EQ(recordText(requests[1], "body"),
            R"({"method":"login","params":{"hashed":true,"password":")" + std::string(kLegacyPasswordMD5) +
                R"(","username":"admin"}})");
  // Row i must be request 2 + i, so the order of kProbeRows is part of the check: a driver that
  // sends the same methods in another order fails here.
  for (size_t i = 0; i < std::size(kProbeRows); ++i) {
    SCOPED_TRACE(kProbeRows[i].method);
    const auto& r = requests[2 + i];
    EXPECT_EQ(recordText(r, "method"), "POST");
    EXPECT_EQ(recordText(r, "target"), "/stok=" + std::string(kLegacyToken) + "/ds");
    EXPECT_EQ(recordText(r, "body"), envelopeBytes(kProbeRows[i].method, kProbeRows[i].params));
  }
}

// "state" is the same operation: same requests, same document.
TEST_F(legacyProbe, stateIsTheSameOperation) {
  ASSERT_NO_FATAL_FAILURE(startCamera(mixedCamera()));
  auto outcome = run("state");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, kMixedProbeDocument);
  // Two login messages and eleven rows; a probe that stopped at a refused row would send fewer.
  EXPECT_EQ(sim.requests().size(), 13u);
}

// Every row refused: still a success, every name under "unsupported", and no
// second login in between.
TEST_F(legacyProbe, allRowsRefusedIsStillASuccess) {
  auto scenario = legacyCamera();
  // With no methods listed, each row falls back to "default", whose code is an inner one: the
  // envelope is accepted and only the method in it is refused.
  scenario["methods"] = boost::json::object();
  scenario["default"] = boost::json::object{{"error_code", -40210}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  auto doc = boost::json::parse(outcome.out).as_object();
  // Both members must be present as empty objects; at() throws if one is left out.
  EXPECT_EQ(doc.at("capabilities"), boost::json::object());
  EXPECT_EQ(doc.at("state"), boost::json::object());
  EXPECT_EQ(doc.at("ok"), true);
  const auto& unsupported = doc.at("unsupported").as_object();
  EXPECT_EQ(unsupported.size(), 11u);
  for (const auto& row : kProbeRows) {
    SCOPED_TRACE(row.feature);
    ASSERT_TRUE(unsupported.contains(row.feature));
    // The feature is the key, while the text names the camera method: "person" maps to "camera
    // returned error -40210: getPersonDetectionConfig is unsupported or failed".
    EXPECT_EQ(unsupported.at(row.feature).as_string(),
              std::string("camera returned error -40210: ") + row.method + " is unsupported or failed");
  }
  EXPECT_EQ(sim.requests().size(), 13u);
}

// A camera that no longer honours the token refuses every row with an outer
// code; the probe records it per row and logs in no second time.
TEST_F(legacyProbe, outerRefusalOfEveryRowIsRecordedPerRow) {
  auto scenario = legacyCamera();
  // This outer code meets the commands only: both login messages still succeed, otherwise the run
  // would end before the first row.
  scenario["envelope"] = boost::json::object{{"error_code", -40401}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  auto doc = boost::json::parse(outcome.out).as_object();
  const auto& unsupported = doc.at("unsupported").as_object();
  EXPECT_EQ(unsupported.size(), 11u);
  // An outer refusal concerns the whole envelope, so the text ends after the number and names no
  // method, unlike the inner refusals above.
  for (const auto& row : kProbeRows)
    EXPECT_EQ(unsupported.at(row.feature), "camera returned error -40401") << row.feature;
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 13u);
  // Login messages go to "/" and rows to the token's path, so a target of "/" from index 2 on
  // would be a second login.
  for (size_t i = 2; i < requests.size(); ++i) EXPECT_NE(recordText(requests[i], "target"), "/");
}

}  // namespace
}  // namespace brindlecap::testing
