// The controls: name matching, value rules, and the exact method and params
// each accepted value turns into.
#include "brindlecap/control/controls.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <limits>
#include <string>

#include "brindlecap/json/writer.h"

namespace brindlecap {
namespace {

using json::value;

struct controlCase {
  const char* name;     // test name
  std::string control;  // as the request gives it
  value input;
  const char* method;   // null when an error is expected
  const char* params;   // the params as the writer puts them on the wire
  const char* error;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const controlCase& c, std::ostream* os) { *os << c.name; }

class controlRequestTest : public ::testing::TestWithParam<controlCase> {};

TEST_P(controlRequestTest, buildsMethodAndParams) {
  const controlCase& c = GetParam();
  auto got = controlRequest(c.control, c.input);
  if (c.error != nullptr) {
    ASSERT_FALSE(got.has_value()) << got->method << " " << json::write(got->params);
    EXPECT_EQ(got.error().message, c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->method, c.method);
  EXPECT_EQ(json::write(got->params), c.params);
}

const value kAbsent;
const value kNull = json::null{};
const int64_t kInt64Max = std::numeric_limits<int64_t>::max();
const int64_t kInt64Min = std::numeric_limits<int64_t>::min();

const controlCase kAccepted[] = {
    {"led_on", "led", true, "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})", nullptr},
    {"led_off", "led", false, "setLedStatus", R"({"led":{"config":{"enabled":"off"}}})", nullptr},
    {"led_capitals", "LED", true, "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})", nullptr},
    {"led_mixed_case_spaced", " Led \t", false, "setLedStatus", R"({"led":{"config":{"enabled":"off"}}})", nullptr},
    {"led_unicode_spaces", "\xE2\x80\x82LED\xC2\x85", true, "setLedStatus", R"({"led":{"config":{"enabled":"on"}}})",
     nullptr},
    {"reboot_unicode_capitals", "\xC2\xA0REBOOT\xE3\x80\x80", true, "rebootDevice", R"({"system":{"reboot":"null"}})",
     nullptr},
    {"privacy_on", "privacy", true, "setLensMaskConfig", R"({"lens_mask":{"lens_mask_info":{"enabled":"on"}}})",
     nullptr},
    {"spotlight_off", "spotlight", false, "setLdc", R"({"image":{"switch":{"force_wtl_state":"off"}}})", nullptr},
    {"siren_start", "siren", true, "startManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"start"}}})",
     nullptr},
    {"siren_stop", "siren", false, "stopManualAlarm", R"({"msg_alarm":{"manual_msg_alarm":{"action":"stop"}}})",
     nullptr},
    {"reboot_absent", "reboot", kAbsent, "rebootDevice", R"({"system":{"reboot":"null"}})", nullptr},
    {"reboot_null", "reboot", kNull, "rebootDevice", R"({"system":{"reboot":"null"}})", nullptr},
    {"reboot_true", "reboot", true, "rebootDevice", R"({"system":{"reboot":"null"}})", nullptr},
    {"night_vision_auto", "night_vision", "auto", "setDayNightModeConfig", R"({"image":{"common":{"inf_type":"auto"}}})",
     nullptr},
    {"night_vision_on", "Night_Vision", "on", "setDayNightModeConfig", R"({"image":{"common":{"inf_type":"on"}}})",
     nullptr},
    {"night_vision_off", "night_vision", "off", "setDayNightModeConfig", R"({"image":{"common":{"inf_type":"off"}}})",
     nullptr},
    {"speaker_zero", "speaker_volume", 0, "setSpeakerVolume",
     R"({"audio_config":{"speaker":{"volume":0}},"method":"set"})", nullptr},
    {"speaker_hundred", "speaker_volume", 100, "setSpeakerVolume",
     R"({"audio_config":{"speaker":{"volume":100}},"method":"set"})", nullptr},
    {"microphone_fifty", "microphone_volume", 50, "setMicrophoneVolume",
     R"({"audio_config":{"microphone":{"volume":50}},"method":"set"})", nullptr},
    {"intensity_one_as_text", "spotlight_intensity", 1, "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"1"}}})", nullptr},
    {"intensity_seventy_five", "spotlight_intensity", 75, "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"75"}}})", nullptr},
    {"intensity_hundred", "spotlight_intensity", 100, "setWhitelampConfig",
     R"({"image":{"switch":{"wtl_intensity_level":"100"}}})", nullptr},
};

const char* const kNeedsBool = "control requires a boolean value";
const char* const kNeedsInt = "control requires an integer value";
const char* const kVolumeRange = "control value must be between 0 and 100";
const char* const kIntensityRange = "control value must be between 1 and 100";
const char* const kNightVision = "night_vision must be on, off, or auto";
const char* const kReboot = "reboot requires value true";
const char* const kUnknown = "unsupported Tapo control";

const controlCase kRefused[] = {
    {"unknown_night_hyphen", "night-vision", "on", nullptr, nullptr, kUnknown},
    {"unknown_nightvision", "nightvision", "on", nullptr, nullptr, kUnknown},
    {"unknown_light", "light", true, nullptr, nullptr, kUnknown},
    {"unknown_empty", "", true, nullptr, nullptr, kUnknown},
    {"unknown_space_only", "  ", true, nullptr, nullptr, kUnknown},
    {"unknown_checked_before_value", "volume", "not a number", nullptr, nullptr, kUnknown},
    {"unknown_inner_space", "speaker volume", 5, nullptr, nullptr, kUnknown},
    {"led_text_true", "led", "true", nullptr, nullptr, kNeedsBool},
    {"led_text_on", "led", "on", nullptr, nullptr, kNeedsBool},
    {"led_number", "led", 1, nullptr, nullptr, kNeedsBool},
    {"led_absent", "led", kAbsent, nullptr, nullptr, kNeedsBool},
    {"led_null", "led", kNull, nullptr, nullptr, kNeedsBool},
    {"siren_list", "siren", json::list{true}, nullptr, nullptr, kNeedsBool},
    {"privacy_object", "privacy", json::object{}, nullptr, nullptr, kNeedsBool},
    {"reboot_false", "reboot", false, nullptr, nullptr, kReboot},
    {"reboot_text_yes", "reboot", "yes", nullptr, nullptr, kReboot},
    {"reboot_text_true", "reboot", "true", nullptr, nullptr, kReboot},
    {"reboot_number", "reboot", 1, nullptr, nullptr, kReboot},
    {"reboot_list", "reboot", json::list{}, nullptr, nullptr, kReboot},
    {"night_vision_capital", "night_vision", "Auto", nullptr, nullptr, kNightVision},
    {"night_vision_leading_space", "night_vision", " on", nullptr, nullptr, kNightVision},
    {"night_vision_bool", "night_vision", true, nullptr, nullptr, kNightVision},
    {"night_vision_absent", "night_vision", kAbsent, nullptr, nullptr, kNightVision},
    {"speaker_over", "speaker_volume", 101, nullptr, nullptr, kVolumeRange},
    {"speaker_under", "speaker_volume", -1, nullptr, nullptr, kVolumeRange},
    {"speaker_text", "speaker_volume", "50", nullptr, nullptr, kNeedsInt},
    {"speaker_absent", "speaker_volume", kAbsent, nullptr, nullptr, kNeedsInt},
    {"speaker_bool", "speaker_volume", true, nullptr, nullptr, kNeedsInt},
    {"speaker_fraction", "speaker_volume", 50.5, nullptr, nullptr, kNeedsInt},
    {"intensity_zero", "spotlight_intensity", 0, nullptr, nullptr, kIntensityRange},
    {"intensity_over", "spotlight_intensity", 101, nullptr, nullptr, kIntensityRange},
    {"microphone_int64_max", "microphone_volume", kInt64Max, nullptr, nullptr, kNeedsInt},
    {"microphone_int64_min", "microphone_volume", kInt64Min, nullptr, nullptr, kVolumeRange},
    // A literal number that skipped the numeric value rule is not a number here.
    {"microphone_literal", "microphone_volume", json::numberText{"5"}, nullptr, nullptr, kNeedsInt},
};

std::string caseName(const ::testing::TestParamInfo<controlCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(accepted, controlRequestTest, ::testing::ValuesIn(kAccepted), caseName);
INSTANTIATE_TEST_SUITE_P(refused, controlRequestTest, ::testing::ValuesIn(kRefused), caseName);

// The float-to-integer conversion at the edges of the 64-bit range, where a
// plain cast would be undefined.
TEST(intValueTest, convertsOnlyWithoutChange) {
  struct edge {
    double input;
    const char* error;  // null: accepted as the same number
  };
  const edge edges[] = {
      {9223372036854775808.0, "control requires an integer value"},  // 2^63, what INT64_MAX rounds to
      {-9223372036854775808.0, nullptr},                              // -2^63 is exact
      {-9223372036854777856.0, "control requires an integer value"},  // the next float below
      {1e300, "control requires an integer value"},
      {-1e300, "control requires an integer value"},
      {std::numeric_limits<double>::infinity(), "control requires an integer value"},
      {-std::numeric_limits<double>::infinity(), "control requires an integer value"},
      {std::numeric_limits<double>::quiet_NaN(), "control requires an integer value"},
      {0.5, "control requires an integer value"},
      {-0.0, nullptr},
      {9007199254740992.0, nullptr},
  };
  for (const edge& e : edges) {
    SCOPED_TRACE(e.input);
    auto got = intValue(value(e.input), kInt64Min, kInt64Max);
    if (e.error != nullptr) {
      ASSERT_FALSE(got.has_value()) << *got;
      EXPECT_EQ(got.error().message, e.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_EQ(static_cast<double>(*got), e.input);
    }
  }
}

TEST(intValueTest, rangeMessageNamesBothBounds) {
  auto got = intValue(value(-5), -3, 7);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "control value must be between -3 and 7");
  auto inRange = intValue(value(7), -3, 7);
  ASSERT_TRUE(inRange.has_value());
  EXPECT_EQ(*inRange, 7);
}

}  // namespace
}  // namespace brindlecap
