// The login through the real binary: which login the negotiation answer
// opens, the legacy login's messages and headers, and its failures.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/shared_cases.h"

#include <algorithm>
#include <string>
#include <vector>

namespace brindlecap::testing {
namespace {

class legacyNegotiation : public cameraTest, public ::testing::WithParamInterface<negotiationCase> {};

// The second message shows the login taken: the legacy login, the secure
// challenge (with a client nonce) or the TPAP discovery.
TEST_P(legacyNegotiation, answerPicksTheLogin) {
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
  switch (c.opens) {
    case loginGeneration::legacy:
      EXPECT_EQ(params.at("hashed"), true);
      EXPECT_EQ(outcome.status, 0) << outcome.out;
      EXPECT_EQ(boost::json::parse(outcome.out).at("transport"), "legacy");
      break;
    case loginGeneration::secure:
      EXPECT_TRUE(params.contains("cnonce")) << recordText(requests[1], "body");
      EXPECT_FALSE(params.contains("hashed"));
      // The legacy camera refuses the challenge as it refuses any login.
      EXPECT_EQ(outcome.out, failureDocument("camera returned error -40401: secure authentication challenge failed"));
      break;
    case loginGeneration::tpap:
      EXPECT_EQ(recordText(requests[1], "body"), R"({"method":"login","params":{"sub_method":"discover"}})");
      EXPECT_EQ(recordHeader(requests[1], "Content-Type"), "application/json");
      EXPECT_EQ(outcome.status, 1);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(answers, legacyNegotiation, ::testing::ValuesIn(kNegotiationCases),
                         caseName);

using legacyLogin = cameraTest;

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

// The camera's password is not the one sent: it refuses the digest.
TEST_F(legacyLogin, wrongPasswordIsRefused) {
  ASSERT_NO_FATAL_FAILURE(startCamera(legacyCamera()));
  auto outcome = run("probe", {}, std::nullopt, "Secret");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, failureDocument("camera returned error -40401: authentication failed"));
  EXPECT_EQ(sim.requests().size(), 2u);
}

std::vector<legacyLoginCase> failedLogins() {
  std::vector<legacyLoginCase> out;
  std::copy_if(std::begin(kLegacyLoginCases), std::end(kLegacyLoginCases), std::back_inserter(out),
               [](const legacyLoginCase& c) { return *c.error != '\0'; });
  return out;
}

class legacyLoginFailure : public cameraTest, public ::testing::WithParamInterface<legacyLoginCase> {};

// A failed login ends the run before any command goes out.
TEST_P(legacyLoginFailure, endsTheRunWithItsError) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["faults"] = boost::json::array{boost::json::object{
      {"match", boost::json::object{{"index", 1}}}, {"status", c.status}, {"body", c.body}}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, failureDocument(c.error));
  EXPECT_EQ(sim.requests().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(answers, legacyLoginFailure, ::testing::ValuesIn(failedLogins()),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
