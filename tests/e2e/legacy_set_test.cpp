// "set" of each control through the real binary: the exact envelope bytes the
// camera receives, and the set document printed from its answer.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/shared_cases.h"

#include <optional>
#include <string>

namespace brindlecap::testing {
namespace {

class legacySet : public cameraTest, public ::testing::WithParamInterface<controlCase> {};

TEST_P(legacySet, sendsTheControlsMethodAndParams) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["methods"].as_object()[c.method] =
      boost::json::object{{"result", boost::json::object{{"applied", c.method}}}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", c.control, c.value);
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, setDocument(c.control, std::string(R"({"applied":")") + c.method + "\"}"));
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(recordText(requests[2], "target"), "/stok=" + std::string(kLegacyToken) + "/ds");
  EXPECT_EQ(recordText(requests[2], "body"), envelopeBytes(c.method, c.params));
}

INSTANTIATE_TEST_SUITE_P(controls, legacySet, ::testing::ValuesIn(kControlCases),
                         caseName);

using legacySetDocument = cameraTest;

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
