// Answers of the legacy channel to a command through the real binary: outer
// code, response count, inner code and the inner answer's shape.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"

#include <ostream>
#include <string>

namespace brindlecap::testing {
namespace {

struct channelCase {
  const char* name;
  const char* envelope;     // "envelope" of the scenario, JSON text; "" for none
  const char* ledAnswer;    // "methods"/"setLedStatus" of the scenario, JSON text; "" for none
  const char* out;          // the whole document printed
  int status;
};

void PrintTo(const channelCase& c, std::ostream* os) { *os << c.name; }

const channelCase kChannel[] = {
    {"outerCode", R"({"error_code":-40401})", "", R"({"error":"camera returned error -40401","ok":false})", 1},
    {"outerCodeWithFraction", R"({"error_code":-40106.9})", "", R"({"error":"camera returned error -40106","ok":false})",
     1},
    {"noResponses", R"({"omit_responses":true})", "",
     R"({"error":"camera returned an unexpected response count","ok":false})", 1},
    {"emptyResponses", R"({"responses_count":0})", "",
     R"({"error":"camera returned an unexpected response count","ok":false})", 1},
    {"twoResponses", R"({"responses_count":2})", "",
     R"({"error":"camera returned an unexpected response count","ok":false})", 1},
    {"responsesNotAList", R"({"result":{"responses":{"method":"setLedStatus"}}})", "",
     R"({"error":"camera returned an unexpected response count","ok":false})", 1},
    {"innerCode", "", R"({"error_code":-40106})",
     R"({"error":"camera returned error -40106: setLedStatus is unsupported or failed","ok":false})", 1},
    {"innerCodeBeyondRange", "", R"({"error_code":1e30})",
     R"({"error":"camera returned error -9223372036854775808: setLedStatus is unsupported or failed","ok":false})", 1},
    {"innerCodeAsTextIsZero", "", R"({"error_code":"-40106","result":{"a":1}})",
     R"({"control":"led","ok":true,"result":{"a":1}})", 0},
    {"innerAnswerNotAnObject", "", R"({"raw":5})", R"({"control":"led","ok":true,"result":null})", 0},
    {"innerResultNotAnObject", "", R"({"result":"on"})", R"({"control":"led","ok":true,"result":null})", 0},
    {"innerResultEmpty", "", R"({"result":{}})", R"({"control":"led","ok":true,"result":{}})", 0},
};

class legacyChannel : public cameraTest, public ::testing::WithParamInterface<channelCase> {};

// A failed command is not followed by a second login or a retry.
TEST_P(legacyChannel, answerBecomesTheDocument) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  if (*c.envelope) scenario["envelope"] = boost::json::parse(c.envelope);
  if (*c.ledAnswer) scenario["methods"].as_object()["setLedStatus"] = boost::json::parse(c.ledAnswer);
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.out, std::string(c.out) + "\n");
  EXPECT_EQ(outcome.status, c.status);
  EXPECT_EQ(sim.requests().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(answers, legacyChannel, ::testing::ValuesIn(kChannel),
                         caseName);

using legacyToken = cameraTest;

// The token of the login answer goes into the path as it is; a camera that
// does not know it refuses the command with its outer code.
TEST_F(legacyToken, commandsGoUnderTheIssuedToken) {
  auto scenario = legacyCamera();
  scenario["legacy_login"] = boost::json::object{{"stok", "other-token"}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.out, failureDocument("camera returned error -40401"));
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(recordText(requests[2], "target"), "/stok=other-token/ds");
}

}  // namespace
}  // namespace brindlecap::testing
