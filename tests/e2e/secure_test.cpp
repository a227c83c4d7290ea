// The secure ("aes-cbc") channel through the real binary: the challenge login
// with either password digest and its refusals, the sequence and tag of every
// wrapped request, the faults of encrypted answers, and that no secret ever
// reaches the output.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/digests.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {
namespace {

// The wrong password used further down differs from this one only in its last digit, so a
// rejection there comes from the digest and not from length or character set.
constexpr std::string_view kPassword = "Sesame-7319";
constexpr std::string_view kToken = "c0ffee5ec0de";

// The record lines of one secure step ("challenge", "login", "request").
std::vector<boost::json::object> steps(const simulator& sim, std::string_view step) {
  std::vector<boost::json::object> out;
  // The filter keeps the order of sim.requests(). The sequence tests rely on that when they
  // compare the record at index i with the i-th number.
  for (auto& r : sim.requests())
    if (recordText(r, "secure_step") == step) out.push_back(std::move(r));
  return out;
}

// A missing "checks" object, a missing name and a value that is not a bool all count as false. A
// check the camera never recorded therefore fails the test just as a failed one does.
bool check(const boost::json::object& line, std::string_view name) {
  const auto* checks = line.if_contains("checks");
  if (!checks || !checks->is_object()) return false;
  const auto* v = checks->as_object().if_contains(name);
  return v && v->is_bool() && v->as_bool();
}

// Every run is scanned for the password, its digests and the session's key
// and IV (the fixture's run does it), on every path through the program.
class secureTest : public cameraTest {
 protected:
  secureTest() { password = kPassword; }
};

// The probe document of secureCamera(): two rows answered, nine refused.
std::string probeDocument() {
  // Each pair is the row's key in the document and the method its error text names. The rows stand
  // in alphabetical order because the printed document is compared as one string, so a new row
  // must go in at its sorted place.
  const char* refused[][2] = {{"alarm", "getAlarmConfig"},
                              {"audio", "getAudioConfig"},
                              {"image", "getLdc"},
                              {"motion", "getDetectionConfig"},
                              {"night_vision", "getNightVisionCapability"},
                              {"person", "getPersonDetectionConfig"},
                              {"privacy", "getLensMaskConfig"},
                              {"spotlight", "getWhitelampConfig"},
                              {"spotlight_status", "getWhitelampStatus"}};
  std::string unsupported;
  for (const auto& [name, method] : refused) {
    // The comma goes before every entry except the first. One finished entry reads "alarm":"camera
    // returned error -40210: getAlarmConfig is unsupported or failed".
    if (!unsupported.empty()) unsupported += ",";
    // Appended piece by piece: GCC 12 misreads a chain of + here (-Wrestrict).
    unsupported.append("\"").append(name).append("\":\"camera returned error -40210: ").append(method);
    unsupported.append(" is unsupported or failed\"");
  }
  // "led" is true under "capabilities" but null under "state": an answered row may carry no state,
  // and it still must not appear under "unsupported".
  return R"({"capabilities":{"device":true,"led":true},"driver":"ruro_vevaz","ok":true,)"
         R"("state":{"device":{"device_info":{"basic_info":{"device_model":"SIM-S1"}}},"led":null},)"
         R"("transport":"aes-cbc","unsupported":{)" +
         unsupported + "}}\n";
}

struct digestCase {
  const char* name;
  const char* digest;  // the scenario's "secure_digest"
  // Holds the OpenSSL getter itself, such as EVP_sha256. The test calls it at the point where it
  // needs the digest.
  const EVP_MD* (*md)();
};

// GoogleTest finds this overload by argument lookup and prints the case's name in its messages;
// without it the struct would be shown as raw bytes.
void PrintTo(const digestCase& c, std::ostream* os) { *os << c.name; }

class secureDigest : public secureTest, public ::testing::WithParamInterface<digestCase> {};

// Whichever digest the camera confirms, the login ends with the camera's
// checks all passed and the whole probe answered over the channel.
TEST_P(secureDigest, probeRunsOverTheChannel) {
  auto scenario = secureCamera();
  scenario["secure_digest"] = GetParam().digest;
  // A fatal assertion inside startCamera only returns from startCamera. The wrapper makes it end
  // the test too, so nothing runs against a camera that did not start.
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, probeDocument());

  auto challenge = steps(sim, "challenge");
  auto login = steps(sim, "login");
  // These two are fatal because the lines below index element 0 of both lists.
  ASSERT_EQ(challenge.size(), 1u);
  ASSERT_EQ(login.size(), 1u);
  // The expected value is computed with the case's own digest, so a record made with the other one
  // does not match.
  EXPECT_EQ(recordText(challenge[0], "hashed_pass"), digestHex(GetParam().md(), kPassword, true));
  for (const char* c : {"username", "encrypt_type", "param_count"}) EXPECT_TRUE(check(challenge[0], c)) << c;
  for (const char* c : {"challenged", "cnonce", "digest_passwd", "username", "encrypt_type", "param_count"})
    EXPECT_TRUE(check(login[0], c)) << c;
  const std::string cnonce = recordText(challenge[0], "cnonce");
  // The nonce must be eight upper-case hex digits: 7F3A09C1 would pass, 7f3a09c1 would not.
  EXPECT_EQ(cnonce.size(), 8u);
  EXPECT_EQ(cnonce.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cnonce;

  auto requests = steps(sim, "request");
  // Two answered rows and nine refused ones make eleven, so each row travels in a wrapped request
  // of its own and a refused row does not stop the ones after it.
  ASSERT_EQ(requests.size(), 11u);
  for (const auto& r : requests) {
    EXPECT_EQ(recordText(r, "target"), "/stok=" + std::string(kToken) + "/ds");
    for (const char* c : {"stok", "seq", "tag", "wrapper"}) EXPECT_TRUE(check(r, c)) << c;
    EXPECT_NE(recordText(r, "decrypted"), "");
  }
}

TEST_P(secureDigest, setRunsOverTheChannel) {
  auto scenario = secureCamera();
  scenario["secure_digest"] = GetParam().digest;
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "{\"control\":\"led\",\"ok\":true,\"result\":{\"led\":\"done\"}}\n");
  auto requests = steps(sim, "request");
  ASSERT_EQ(requests.size(), 1u);
  // The decrypted text is compared whole, which fixes the member order as well as the values. The
  // argument "true" has become "on", and even a single command is sent inside a multipleRequest
  // list.
  EXPECT_EQ(recordText(requests[0], "decrypted"),
            R"({"method":"multipleRequest","params":{"requests":[{"method":"setLedStatus",)"
            R"("params":{"led":{"config":{"enabled":"on"}}}}]}})");
  EXPECT_TRUE(check(requests[0], "tag"));
}

INSTANTIATE_TEST_SUITE_P(digests, secureDigest,
                         ::testing::Values(digestCase{"sha256", "sha256", EVP_sha256},
                                           digestCase{"md5", "md5", EVP_md5}),
                         caseName);

using secureLogin = secureTest;

// The camera's proof was made from another password: the driver stops
// before the second login.
TEST_F(secureLogin, wrongPasswordIsRejectedLocally) {
  ASSERT_NO_FATAL_FAILURE(startCamera(secureCamera()));
  // The fourth argument replaces the password for this run only. The fixture's own password, which
  // differs in the last digit, stays as it was.
  auto outcome = run("probe", {}, std::nullopt, "Sesame-7318");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, failureDocument("camera rejected the local password"));
  EXPECT_EQ(steps(sim, "challenge").size(), 1u);
  EXPECT_EQ(steps(sim, "login").size(), 0u);
}

struct refusalCase {
  const char* name;
  const char* scenario;  // members added to the camera, JSON text
  const char* error;
  // Tells apart failures that share an outcome: 0 means the driver stopped after the challenge, 1
  // means the second login was sent and its answer was refused or had no usable token.
  size_t logins;         // second logins the camera saw
};

void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }

// Every fault of the proof gives the same text as a wrong password. A fractional code is cut
// toward zero, so -40401.9 is reported as -40401. An empty or numeric token is treated like a
// missing one.
const refusalCase kRefusals[] = {
    {"lowerCaseProof", R"({"secure_proof":"lowercase"})", "camera rejected the local password", 0},
    {"lowerCaseProofMD5", R"({"secure_proof":"lowercase","secure_digest":"md5"})",
     "camera rejected the local password", 0},
    {"noData", R"({"secure_proof":"omit_data"})", "camera rejected the local password", 0},
    {"noProof", R"({"secure_proof":"omit_confirm"})", "camera rejected the local password", 0},
    {"challengeRefused", R"({"secure_challenge":{"error_code":-40413}})",
     "camera returned error -40413: secure authentication challenge failed", 0},
    {"challengeRefusedFraction", R"({"secure_challenge":{"error_code":-40401.9}})",
     "camera returned error -40401: secure authentication challenge failed", 0},
    {"loginRefused", R"({"secure_login":{"error_code":-40401}})",
     "camera returned error -40401: secure authentication failed", 1},
    {"loginLocked", R"({"secure_login":{"error_code":-40404}})",
     "camera returned error -40404: secure authentication failed", 1},
    {"noToken", R"({"secure_login":{"omit_stok":true}})", "camera login response did not include a session token",
     1},
    {"emptyToken", R"({"secure_login":{"stok":""}})", "camera login response did not include a session token", 1},
    {"numericToken", R"({"secure_login":{"stok":12345}})", "camera login response did not include a session token",
     1},
};

class secureRefusal : public secureTest, public ::testing::WithParamInterface<refusalCase> {};

TEST_P(secureRefusal, endsTheRunWithItsText) {
  const auto& c = GetParam();
  auto scenario = secureCamera();
  // Kept in a named value because as_object() refers into it. Ranging directly over the parsed
  // temporary would leave the loop with a dangling reference before C++23.
  const auto extra = boost::json::parse(c.scenario);
  // Each member replaces the whole top-level value of that name in the scenario; nested objects
  // are not merged.
  for (const auto& [k, v] : extra.as_object()) scenario[k] = v;
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, failureDocument(c.error));
  EXPECT_EQ(steps(sim, "login").size(), c.logins);
  // After any failed login no wrapped request may go out, so the LED command never reaches the
  // camera.
  EXPECT_EQ(steps(sim, "request").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(answers, secureRefusal, ::testing::ValuesIn(kRefusals),
                         caseName);

struct sequenceCase {
  const char* name;
  const char* startSeq;  // JSON text, or nullptr to leave "start_seq" out
  int64_t first;
};

void PrintTo(const sequenceCase& c, std::ostream* os) { *os << c.name; }

// Fractions are cut toward zero, not rounded down: 7.9 starts at 7 and -2.5 at -2, not -3. A
// number written as text is not read at all and starts at 0, as a missing one does.
const sequenceCase kSequences[] = {
    {"missing", nullptr, 0},   {"seven", "7", 7},          {"fraction", "7.9", 7},
    {"negative", "-3", -3},    {"negativeFraction", "-2.5", -2}, {"text", "\"9\"", 0},
};

class secureSequence : public secureTest, public ::testing::WithParamInterface<sequenceCase> {};

// Each request carries the next number, starting from "start_seq" read as a
// code, and a tag the camera recomputes over the bytes it received.
TEST_P(secureSequence, requestsCountUpFromTheStart) {
  const auto& c = GetParam();
  auto scenario = secureCamera();
  if (c.startSeq) {
    scenario["secure_start_seq"] = boost::json::parse(c.startSeq);
  } else {
    scenario["secure_omit_start_seq"] = true;
  }
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.out, probeDocument());
  auto requests = steps(sim, "request");
  ASSERT_EQ(requests.size(), 11u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    // From 7 the eleven requests carry 7 to 17; from -3 they run through zero to 7. The index is
    // cast to a signed type because adding a size_t would turn a negative start into a huge
    // unsigned number.
    EXPECT_EQ(recordHeader(requests[i], "Seq"), std::to_string(c.first + static_cast<int64_t>(i)));
    EXPECT_TRUE(check(requests[i], "seq"));
    EXPECT_TRUE(check(requests[i], "tag"));
  }
}

INSTANTIATE_TEST_SUITE_P(starts, secureSequence, ::testing::ValuesIn(kSequences),
                         caseName);

using secureChannel = secureTest;

// A request that dies on the network has still used its number: the next
// one carries the number after it, and the camera accepts it.
TEST_F(secureChannel, failedRequestSpendsItsNumber) {
  auto scenario = secureCamera();
  scenario["secure_start_seq"] = 1;
  // Index 0 is the negotiation, 1 and 2 the logins, 3 the first probe row.
  scenario["faults"] =
      boost::json::array{boost::json::object{{"match", boost::json::object{{"index", 3}}}, {"close", true}}};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("probe");
  // A row lost to the network is listed as unsupported, and the probe as a whole still succeeds.
  EXPECT_EQ(outcome.status, 0);
  auto doc = boost::json::parse(outcome.out).as_object();
  EXPECT_TRUE(doc.at("unsupported").as_object().contains("device")) << outcome.out;
  EXPECT_EQ(doc.at("state").at("led"), nullptr) << outcome.out;
  auto requests = steps(sim, "request");
  // The broken request is still among the camera's records, so the count stays at eleven and the
  // numbers run from 1 to 11 without a gap or a repeat.
  ASSERT_EQ(requests.size(), 11u);
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(recordHeader(requests[i], "Seq"), std::to_string(1 + i));
    EXPECT_TRUE(check(requests[i], "seq"));
    EXPECT_TRUE(check(requests[i], "tag"));
  }
}

// The tag covers the body and the number: two requests never share one,
// and both are upper-case SHA-256 hex.
TEST_F(secureChannel, consecutiveRequestsCarryDistinctTags) {
  ASSERT_NO_FATAL_FAILURE(startCamera(secureCamera()));
  auto outcome = run("probe");
  EXPECT_EQ(outcome.status, 0);
  auto requests = steps(sim, "request");
  ASSERT_GE(requests.size(), 2u);
  // A missing header becomes an empty string, which the length check below then reports. The 64
  // hex digits are the 32 bytes of a SHA-256 digest.
  auto first = recordHeader(requests[0], "Tapo_tag").value_or("");
  auto second = recordHeader(requests[1], "Tapo_tag").value_or("");
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first.find_first_not_of("0123456789ABCDEF"), std::string::npos) << first;
  EXPECT_NE(first, second);
  // The wrapper is written compactly with "method" first.
  EXPECT_EQ(recordText(requests[0], "body").rfind(R"({"method":"securePassthrough","params":{"request":")", 0), 0u);
}

struct answerCase {
  const char* name;
  const char* fault;  // the entry of "secure_answers", JSON text
  const char* error;  // nullptr: the set succeeds
};

void PrintTo(const answerCase& c, std::ostream* os) { *os << c.name; }

// "QUJD" is sound base64 but decodes to three bytes, so the length is refused; "QUJ" fails already
// as base64. Lengths 15 and 17 lie either side of one 16-byte AES block. Padding bytes 0 and 17
// are outside the range 1 to 16, while 3 is in range but not matched by the bytes before it. A
// plain null gets past the JSON check and fails only at the response count.
const answerCase kAnswers[] = {
    {"outerCode", R"({"outer_code":-40401})", "camera returned error -40401"},
    {"outerCodeText", R"({"outer_code":"-40401"})", "invalid encrypted response length"},
    {"notBase64", R"({"response":"@@@@"})", "camera returned invalid encrypted data"},
    {"threeBytes", R"({"response":"QUJD"})", "invalid encrypted response length"},
    {"base64BadLength", R"({"response":"QUJ"})", "camera returned invalid encrypted data"},
    {"responseMissing", R"({"omit_response":true})", "invalid encrypted response length"},
    {"responseNumber", R"({"response":5})", "invalid encrypted response length"},
    {"responseEmpty", R"({"response":""})", "invalid encrypted response length"},
    {"fifteenBytes", R"({"length":15})", "invalid encrypted response length"},
    {"seventeenBytes", R"({"length":17})", "invalid encrypted response length"},
    {"lastByteZero", R"({"last_byte":0})", "invalid encrypted response padding"},
    {"lastByteSeventeen", R"({"last_byte":17})", "invalid encrypted response padding"},
    {"lastByteOff", R"({"last_byte":3})", "invalid encrypted response padding"},
    {"notJSON", R"({"plain":"not json"})", "camera returned invalid JSON"},
    {"list", R"({"plain":"[1,2]"})", "camera returned invalid JSON"},
    {"trailingText", R"({"plain":"{} {}"})", "camera returned invalid JSON"},
    {"innerCode", R"({"answer":{"error_code":-40106}})", "camera returned error -40106"},
    {"innerNull", R"({"plain":"null"})", "camera returned an unexpected response count"},
    {"lineBreaks", R"({"line_breaks":true})", nullptr},
};

class secureAnswer : public secureTest, public ::testing::WithParamInterface<answerCase> {};

TEST_P(secureAnswer, isReadOrRefusedWithItsText) {
  const auto& c = GetParam();
  auto scenario = secureCamera();
  // The list has a single entry, which is enough because the set sends a single wrapped request.
  scenario["secure_answers"] = boost::json::array{boost::json::parse(c.fault)};
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  if (c.error == nullptr) {
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "{\"control\":\"led\",\"ok\":true,\"result\":{\"led\":\"done\"}}\n");
  } else {
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, failureDocument(c.error));
  }
  // Holds for both outcomes: a faulty answer ends the run and the command is not sent a second
  // time.
  EXPECT_EQ(steps(sim, "request").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(faults, secureAnswer, ::testing::ValuesIn(kAnswers),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
