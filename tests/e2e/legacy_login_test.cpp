// The login through the real binary: which road the negotiation answer
// opens, the legacy login's messages and headers, and its failures.
#include <string>

#include "tests/e2e/legacy_fixture.h"

namespace brindlecap::testing {
namespace {

enum class road { legacy, secure, tpap };

struct negotiationCase {
  const char* name;
  const char* answer;  // the whole negotiation answer, JSON text
  road expected;
};

const negotiationCase kNegotiations[] = {
    {"tpapCode", R"({"error_code":-40211})", road::tpap},
    {"tpapCodeWithFraction", R"({"error_code":-40211.7})", road::tpap},
    {"tpapCodeWhateverElse", R"({"error_code":-40211,"result":{"data":{"encrypt_type":["3"]}}})", road::tpap},
    {"secureWithThree", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["3"]}}})", road::secure},
    {"secureAmongOthers", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["1","2","3"]}}})", road::secure},
    {"secureCodeWithoutList", R"({"error_code":-40413,"result":{"data":{}}})", road::legacy},
    {"secureCodeThreeAsText", R"({"error_code":-40413,"result":{"data":{"encrypt_type":"3"}}})", road::legacy},
    {"secureCodeThreeAsNumber", R"({"error_code":-40413,"result":{"data":{"encrypt_type":[3]}}})", road::legacy},
    {"secureCodeLeadingZero", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["03"]}}})", road::legacy},
    {"tpapCodeAsText", R"({"error_code":"-40211"})", road::legacy},
    {"codeZero", R"({"error_code":0})", road::legacy},
    {"otherCode", R"({"error_code":-40401})", road::legacy},
    {"noCode", R"({})", road::legacy},
    {"null", "null", road::legacy},
};

class legacyNegotiation : public legacyTest, public ::testing::WithParamInterface<negotiationCase> {};

// The second message shows the road taken: the legacy login, the secure
// challenge (with a client nonce) or the TPAP discovery.
TEST_P(legacyNegotiation, answerPicksTheRoad) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["negotiation"] = boost::json::object{{"raw", boost::json::parse(c.answer)}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  auto requests = sim.requests();
  ASSERT_GE(requests.size(), 2u) << outcome.out;
  EXPECT_EQ(recordText(requests[1], "target"), "/");
  auto second = boost::json::parse(recordText(requests[1], "body")).as_object();
  const auto& params = second.at("params").as_object();
  switch (c.expected) {
    case road::legacy:
      EXPECT_EQ(params.at("hashed"), true);
      EXPECT_EQ(outcome.status, 0) << outcome.out;
      EXPECT_EQ(boost::json::parse(outcome.out).at("transport"), "legacy");
      break;
    case road::secure:
      EXPECT_TRUE(params.contains("cnonce")) << recordText(requests[1], "body");
      EXPECT_FALSE(params.contains("hashed"));
      // The legacy camera refuses the challenge as it refuses any login.
      EXPECT_EQ(outcome.out, failureDocument("camera returned error -40401: secure authentication challenge failed"));
      break;
    case road::tpap:
      EXPECT_EQ(recordText(requests[1], "body"), R"({"method":"login","params":{"sub_method":"discover"}})");
      EXPECT_EQ(recordHeader(requests[1], "Content-Type"), "application/json");
      EXPECT_EQ(outcome.status, 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(answers, legacyNegotiation, ::testing::ValuesIn(kNegotiations),
                         [](const auto& info) { return std::string(info.param.name); });

using legacyLogin = legacyTest;

// Every request carries the same fixed headers, under their canonical names.
TEST_F(legacyLogin, requestsCarryTheFixedHeaders) {
  ASSERT_NO_FATAL_FAILURE(startCamera(legacyCamera()));
  auto outcome = run("set", "led", "true");
  ASSERT_EQ(outcome.status, 0) << outcome.out;
  auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::string authority = sim.address() + ":443";
  for (const auto& r : requests) {
    SCOPED_TRACE(recordText(r, "target"));
    auto body = recordText(r, "body");
    const std::pair<const char*, std::string> expected[] = {
        {"Host", authority},
        {"User-Agent", "Tapo CameraClient Android"},
        {"Content-Length", std::to_string(body.size())},
        {"Accept", "application/json"},
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Connection", "close"},
        {"Referer", "https://" + authority},
        {"Requestbyapp", "true"},
        {"Accept-Encoding", "gzip"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(recordHeader(r, name), value) << name;
    EXPECT_EQ(r.at("headers").as_array().size(), std::size(expected)) << boost::json::serialize(r.at("headers"));
    EXPECT_EQ(recordText(r, "method"), "POST");
  }
}

struct loginFailure {
  const char* name;
  const char* override;  // "legacy_login" of the scenario, JSON text; "" for none
  const char* password;
  const char* error;
};

const loginFailure kLoginFailures[] = {
    {"refusedByCode", R"({"error_code":-40401})", "secret", "camera returned error -40401: authentication failed"},
    {"wrongPassword", "", "Secret", "camera returned error -40401: authentication failed"},
    {"tokenMissing", R"({"omit_stok":true})", "secret", "camera login response did not include a session token"},
    {"tokenEmpty", R"({"stok":""})", "secret", "camera login response did not include a session token"},
    {"tokenNotText", R"({"stok":5})", "secret", "camera login response did not include a session token"},
    {"answerNull", R"({"raw":null})", "secret", "camera login response did not include a session token"},
};

class legacyLoginFailure : public legacyTest, public ::testing::WithParamInterface<loginFailure> {};

// A failed login ends the run before any command goes out.
TEST_P(legacyLoginFailure, endsTheRunWithItsError) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  if (*c.override) scenario["legacy_login"] = boost::json::parse(c.override);
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe", {}, std::nullopt, c.password);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, failureDocument(c.error));
  EXPECT_EQ(sim.requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(answers, legacyLoginFailure, ::testing::ValuesIn(kLoginFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brindlecap::testing
