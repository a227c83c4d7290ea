// The controls: name matching, value rules, and the exact method and params
// each accepted value turns into.
#include "brindlecap/control/controls.h"

#include "brindlecap/control/controls_detail.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"
#include "tests/support/shared_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <utility>

namespace brindlecap {
namespace {

using detail::controlRequest;
using detail::intValue;
using json::value;

// A control or value the driver refuses, with its exact text.
struct refusalCase {
  const char* name;
  std::string control;  // as the request gives it
  value input;
  const char* error;
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }

class controlRefusalTest : public ::testing::TestWithParam<refusalCase> {};

TEST_P(controlRefusalTest, failsWithItsText) {
  const refusalCase& c = GetParam();
  auto got = controlRequest(c.control, c.input);
  ASSERT_FALSE(got.has_value()) << got->method << " " << json::write(got->params);
  EXPECT_EQ(got.error().message, c.error);
}

const value kAbsent;
const value kNull = json::null{};
const int64_t kInt64Max = std::numeric_limits<int64_t>::max();
const int64_t kInt64Min = std::numeric_limits<int64_t>::min();

const char* const kNeedsBool = "control requires a boolean value";
const char* const kNeedsInt = "control requires an integer value";
const char* const kVolumeRange = "control value must be between 0 and 100";
const char* const kIntensityRange = "control value must be between 1 and 100";
const char* const kNightVision = "night_vision must be on, off, or auto";
const char* const kReboot = "reboot requires value true";
const char* const kUnknown = "unsupported Tapo control";

const refusalCase kRefused[] = {
    {"unknownNightHyphen", "night-vision", "on", kUnknown},
    {"unknownNightvision", "nightvision", "on", kUnknown},
    {"unknownLight", "light", true, kUnknown},
    {"unknownEmpty", "", true, kUnknown},
    {"unknownSpaceOnly", "  ", true, kUnknown},
    {"unknownCheckedBeforeValue", "volume", "not a number", kUnknown},
    {"unknownInnerSpace", "speaker volume", 5, kUnknown},
    {"ledTextTrue", "led", "true", kNeedsBool},
    {"ledTextOn", "led", "on", kNeedsBool},
    {"ledNumber", "led", 1, kNeedsBool},
    {"ledAbsent", "led", kAbsent, kNeedsBool},
    {"ledNull", "led", kNull, kNeedsBool},
    {"sirenList", "siren", json::list{true}, kNeedsBool},
    {"privacyObject", "privacy", json::object{}, kNeedsBool},
    {"rebootFalse", "reboot", false, kReboot},
    {"rebootTextYes", "reboot", "yes", kReboot},
    {"rebootTextTrue", "reboot", "true", kReboot},
    {"rebootNumber", "reboot", 1, kReboot},
    {"rebootList", "reboot", json::list{}, kReboot},
    {"nightVisionCapital", "night_vision", "Auto", kNightVision},
    {"nightVisionLeadingSpace", "night_vision", " on", kNightVision},
    {"nightVisionBool", "night_vision", true, kNightVision},
    {"nightVisionAbsent", "night_vision", kAbsent, kNightVision},
    {"speakerOver", "speaker_volume", 101, kVolumeRange},
    {"speakerUnder", "speaker_volume", -1, kVolumeRange},
    {"speakerText", "speaker_volume", "50", kNeedsInt},
    {"speakerAbsent", "speaker_volume", kAbsent, kNeedsInt},
    {"speakerBool", "speaker_volume", true, kNeedsInt},
    {"speakerFraction", "speaker_volume", 50.5, kNeedsInt},
    {"intensityZero", "spotlight_intensity", 0, kIntensityRange},
    {"intensityOver", "spotlight_intensity", 101, kIntensityRange},
    {"microphoneInt64Max", "microphone_volume", kInt64Max, kNeedsInt},
    {"microphoneInt64Min", "microphone_volume", kInt64Min, kVolumeRange},
    // A literal number that skipped the numeric value rule is not a number here.
    {"microphoneLiteral", "microphone_volume", json::numberText{"5"}, kNeedsInt},
};

INSTANTIATE_TEST_SUITE_P(refused, controlRefusalTest, ::testing::ValuesIn(kRefused),
                         testing::caseName);

// The accepted controls, shared with the end-to-end suite: the value goes in
// as the request reader and the numeric value rule leave it (absent, or
// every number a float).
class controlRequestTest : public ::testing::TestWithParam<testing::controlCase> {};

TEST_P(controlRequestTest, buildsMethodAndParams) {
  const testing::controlCase& c = GetParam();
  value input;
  if (c.value) {
    // As the request reader and the numeric value rule deliver it.
    const std::string text = "{\"v\":" + std::string(*c.value) + "}";
    size_t at = 0;
    auto read = json::readRequestDocument(
        [&](char* buf, size_t cap) {
          const size_t n = text.copy(buf, cap, std::min(at, text.size()));
          at += n;
          return n;
        },
        text.size());
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->members.size(), 1u);
    json::requestMember& member = read->members.front();
    input = member.text ? value(member.text->view()) : std::move(member.v);
    if (const json::numberText* number = input.asNumberText()) input = value(std::stod(number->text));
  }
  auto got = controlRequest(c.control, input);
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->method, c.method);
  EXPECT_EQ(json::write(got->params), c.params);
}

INSTANTIATE_TEST_SUITE_P(accepted, controlRequestTest, ::testing::ValuesIn(testing::kControlCases),
                         testing::caseName);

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
