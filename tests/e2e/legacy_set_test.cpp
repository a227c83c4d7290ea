// "set" of each control through the real binary: the exact envelope bytes the
// camera receives, and the set document printed from its answer.
#include <optional>
#include <string>

#include "tests/e2e/legacy_fixture.h"

namespace brindlecap::testing {
namespace {

struct controlCase {
  const char* name;
  const char* control;
  std::optional<std::string_view> value;  // JSON text
  const char* method;
  const char* params;  // exact bytes on the wire
};

const controlCase kControls[] = {
    {"ledOn", "led", "true", "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})"},
    {"ledOff", "led", "false", "setLedStatus", R"({"led":{"config":{"enabled":"off"}}})"},
    {"privacyOff", "privacy", "false", "setLensMaskConfig", R"({"lens_mask":{"lens_mask_info":{"enabled":"off"}}})"},
    {"spotlightOn", "spotlight", "true", "setLdc", R"({"image":{"switch":{"force_wtl_state":"on"}}})"},
    {"sirenOn", "siren", "true", "startManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"start"}}})"},
    {"sirenOff", "siren", "false", "stopManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"stop"}}})"},
    {"rebootWithoutValue", "reboot", std::nullopt, "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"rebootTrue", "reboot", "true", "rebootDevice", R"({"system":{"reboot":"null"}})"},
    {"nightVisionAuto", "night_vision", R"("auto")", "setDayNightModeConfig",
     R"({"image":{"common":{"inf_type":"auto"}}})"},
    {"speakerVolumeMax", "speaker_volume", "100", "setSpeakerVolume",
     R"({"audio_config":{"speaker":{"volume":100}},"method":"set"})"},
    {"microphoneVolumeZero", "microphone_volume", "0", "setMicrophoneVolume",
     R"({"audio_config":{"microphone":{"volume":0}},"method":"set"})"},
    {"spotlightIntensity", "spotlight_intensity", "75", "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"75"}}})"},
    {"spotlightIntensityMin", "spotlight_intensity", "1", "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"1"}}})"},
};

class legacySet : public legacyTest, public ::testing::WithParamInterface<controlCase> {};

TEST_P(legacySet, sendsTheControlsMethodAndParams) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["methods"].as_object()[c.method] =
      boost::json::object{{"result", boost::json::object{{"applied", c.method}}}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", c.control, c.value);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, std::string(R"({"control":")") + c.control + R"(","ok":true,"result":{"applied":")" +
                             c.method + "\"}}\n");
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(recordText(requests[2], "target"), "/stok=" + std::string(kToken) + "/ds");
  EXPECT_EQ(recordText(requests[2], "body"), envelopeBytes(c.method, c.params));
}

INSTANTIATE_TEST_SUITE_P(controls, legacySet, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

using legacySetDocument = legacyTest;

// The control is printed as received, spaces and capitals included; a
// camera answer without "result" is printed as null.
TEST_F(legacySetDocument, controlAsReceivedAndAbsentResultAsNull) {
  auto scenario = legacyCamera();
  scenario["methods"].as_object()["setLedStatus"] = boost::json::object{{"omit_result", true}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", " LED ", "true");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "{\"control\":\" LED \",\"ok\":true,\"result\":null}\n");
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(recordText(requests[2], "body"), envelopeBytes("setLedStatus", R"({"led":{"config":{"enabled":"on"}}})"));
}

// Refused controls and values: the driver logs in first (the name is checked
// after the login) and then sends no command.
TEST_F(legacySetDocument, refusedControlOrValueSendsNoCommand) {
  struct refusal {
    const char* control;
    std::optional<std::string_view> value;
    const char* error;
  };
  const refusal cases[] = {
      {"light", "true", "unsupported Tapo control"},
      {"led", R"("true")", "control requires a boolean value"},
      {"speaker_volume", "101", "control value must be between 0 and 100"},
      {"spotlight_intensity", "0", "control value must be between 1 and 100"},
      {"night_vision", R"("Auto")", "night_vision must be on, off, or auto"},
      {"reboot", "false", "reboot requires value true"},
  };
  ASSERT_NO_FATAL_FAILURE(startCamera(legacyCamera()));
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    auto outcome = run("set", c.control, c.value);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, failureDocument(c.error));
    auto requests = sim.requests();
    ASSERT_EQ(requests.size(), seen + 2);
    EXPECT_EQ(recordText(requests[seen + 1], "target"), "/");
    seen = requests.size();
  }
}

}  // namespace
}  // namespace brindlecap::testing
