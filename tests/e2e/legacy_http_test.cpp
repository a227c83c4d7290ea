// The HTTP layer under the legacy channel through the real binary: statuses,
// encodings, redirects, the size limit, malformed bodies and time limits.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"

#include <ostream>
#include <string>

namespace brindlecap::testing {
namespace {

// The set of "led" is the third request (index 2); the login is 0 and 1.
struct httpCase {
  const char* name;
  const char* faults;  // "faults" of the scenario, JSON text
  const char* out;     // the whole document printed; "" when the text is the HTTP client's own
  // Three for a run that gets as far as the command; one when the fault hits request 0, since a
  // failed negotiation ends the run before the login; more only when redirects are followed.
  size_t requests;     // requests the camera receives
};

void PrintTo(const httpCase& c, std::ostream* os) { *os << c.name; }

// The inner result must match the one the test body sets for setLedStatus. legacyCamera() alone
// answers that method with an empty result, so "applied":true shows that the answer was decoded
// whole.
const char* const kLedDone = R"({"control":"led","ok":true,"result":{"applied":true}})";

// The limit is 2097152 bytes (2 * 1024 * 1024) and inclusive: that size passes, 2097153 fails. It
// applies to the inflated body, so a small gzip answer can still exceed it, and it is reported
// ahead of a status 500. A null body is read like an object without members: harmless as the
// negotiation answer, an unexpected response count as the command answer; arrays, texts and
// numbers are invalid JSON. In redirectLoop the 12 requests are two for the login, the command
// itself and nine repeats to /loop.
const httpCase kHttp[] = {
    {"status401", R"([{"match":{"index":2},"status":401,"body":"denied"}])",
     R"({"error":"camera returned HTTP 401","ok":false})", 3},
    {"status500OnNegotiation", R"([{"match":{"index":0},"status":500,"body":"{\"error_code\":0}"}])",
     R"({"error":"camera returned HTTP 500","ok":false})", 1},
    {"status204Empty", R"([{"match":{"index":2},"status":204,"body":""}])",
     R"({"error":"camera returned invalid JSON","ok":false})", 3},
    {"gzip", R"([{"match":{"index":2},"gzip":true}])", kLedDone, 3},
    {"gzipLogin", R"([{"match":{"index":1},"gzip":true}])", kLedDone, 3},
    {"chunked", R"([{"match":{"index":2},"chunked":true,"chunk_size":7}])", kLedDone, 3},
    {"gzipAndChunked", R"([{"match":{"index":2},"gzip":true,"chunked":true,"chunk_size":5}])", kLedDone, 3},
    {"malformedChunked", R"([{"match":{"index":2},"malformed_chunked":true}])", "", 3},
    {"exactlyTheLimit", R"([{"match":{"index":2},"pad_to":2097152}])", kLedDone, 3},
    {"oneByteOverTheLimit", R"([{"match":{"index":2},"pad_to":2097153}])",
     R"({"error":"camera response exceeded limit","ok":false})", 3},
    {"overTheLimitWithStatus500", R"([{"match":{"index":2},"pad_to":2097153,"status":500}])",
     R"({"error":"camera response exceeded limit","ok":false})", 3},
    {"overTheLimitOnNegotiation", R"([{"match":{"index":0},"pad_to":3000000}])",
     R"({"error":"camera response exceeded limit","ok":false})", 1},
    {"exactlyTheLimitInflated", R"([{"match":{"index":2},"pad_to":2097152,"gzip":true}])", kLedDone, 3},
    {"gzipBomb", R"([{"match":{"index":2},"gzip_bomb":200000000}])",
     R"({"error":"camera response exceeded limit","ok":false})", 3},
    {"bodyNull", R"([{"match":{"index":2},"body":"null"}])",
     R"({"error":"camera returned an unexpected response count","ok":false})", 3},
    {"bodyArray", R"([{"match":{"index":2},"body":"[{\"error_code\":0}]"}])",
     R"({"error":"camera returned invalid JSON","ok":false})", 3},
    {"bodyText", R"([{"match":{"index":2},"body":"\"ok\""}])", R"({"error":"camera returned invalid JSON","ok":false})",
     3},
    {"bodyNumber", R"([{"match":{"index":2},"body":"0"}])", R"({"error":"camera returned invalid JSON","ok":false})",
     3},
    {"objectThenText", R"([{"match":{"index":2},"body":"{\"error_code\":0} trailing"}])",
     R"({"error":"camera returned invalid JSON","ok":false})", 3},
    {"objectThenObject", R"([{"match":{"index":2},"body":"{\"error_code\":0}{}"}])",
     R"({"error":"camera returned invalid JSON","ok":false})", 3},
    {"truncatedObject", R"([{"match":{"index":2},"body":"{\"error_code\":0"}])",
     R"({"error":"camera returned invalid JSON","ok":false})", 3},
    {"negotiationNull", R"([{"match":{"index":0},"body":"null"}])", kLedDone, 3},
    {"closedUnanswered", R"([{"match":{"index":2},"close":true}])", "", 3},
    {"redirectLoop", R"([{"match":{"path":"/loop"},"redirect":{"status":302,"location":"/loop"}},
                        {"match":{"index":2},"redirect":{"status":302,"location":"/loop"}}])",
     "", 12},
};

class legacyHttp : public cameraTest, public ::testing::WithParamInterface<httpCase> {};

TEST_P(legacyHttp, answerBecomesTheDocument) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["methods"].as_object()["setLedStatus"] =
      boost::json::object{{"result", boost::json::object{{"applied", true}}}};
  scenario["faults"] = boost::json::parse(c.faults);
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  if (*c.out) {
    EXPECT_EQ(outcome.out, std::string(c.out) + "\n");
  } else {
    // Only the shape is checked here, so a change of the client's wording does not break the case.
    // parse() throws on output that is not JSON, which fails the case as well.
    auto doc = boost::json::parse(outcome.out).as_object();
    EXPECT_EQ(doc.at("ok"), false) << outcome.out;
    EXPECT_FALSE(doc.at("error").as_string().empty());
  }
  // The exit status is derived from the expected text: a set document begins with {"control" and
  // means 0; an error document or the empty expectation means 1.
  EXPECT_EQ(outcome.status, std::string_view(c.out).starts_with(R"({"control")") ? 0 : 1);
  EXPECT_EQ(outcome.err, "");
  // The count also rules out a retry or a new login: after a fault at index 2 a repeated command
  // would make it 4.
  EXPECT_EQ(sim.requests().size(), c.requests);
}

INSTANTIATE_TEST_SUITE_P(answers, legacyHttp, ::testing::ValuesIn(kHttp),
                         caseName);

using legacyRedirect = cameraTest;

// After 301, 302 and 303 the request is repeated as a GET without a body,
// after 307 and 308 as it was; wherever the location points, the repeat
// reaches the camera.
TEST_F(legacyRedirect, followsToTheCameraWithTheRightMethod) {
  struct redirectCase {
    int status;
    const char* location;
    bool keepsBody;
  };
  // The last two locations name a host of their own, one with port 8443; the target checked below
  // is still the bare path /moved, in the simulator's own records.
  const redirectCase cases[] = {
      {301, "/moved", false},
      {302, "/moved", false},
      {303, "/moved", false},
      {307, "/moved", true},
      {308, "/moved", true},
      {302, "https://192.168.7.7:8443/moved", false},
      {307, "https://10.1.2.3/moved", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.location);
    auto scenario = legacyCamera();
    // The first fault applies to the command alone; the repeat has index 3 and is matched by its
    // path instead, so it gets this body rather than the LED answer.
    scenario["faults"] = boost::json::array{
        boost::json::object{{"match", boost::json::object{{"index", 2}}},
                            {"redirect", boost::json::object{{"status", c.status}, {"location", c.location}}}},
        boost::json::object{{"match", boost::json::object{{"path", "/moved"}}},
                            {"body", R"({"error_code":0,"result":{"responses":[{"error_code":0,"result":{"moved":1}}]}})"}},
    };
    ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
    auto outcome = run("set", "led", "true");
    // "moved":1 stands only in the second fault's body, so the printed result must come from the
    // repeat and not from request 2.
    EXPECT_EQ(outcome.out, "{\"control\":\"led\",\"ok\":true,\"result\":{\"moved\":1}}\n");
    auto requests = sim.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(recordText(requests[3], "target"), "/moved");
    if (c.keepsBody) {
      EXPECT_EQ(recordText(requests[3], "method"), "POST");
      EXPECT_EQ(recordText(requests[3], "body"), recordText(requests[2], "body"));
    } else {
      EXPECT_EQ(recordText(requests[3], "method"), "GET");
      EXPECT_EQ(recordText(requests[3], "body"), "");
    }
    // Ends this round's simulator so that the next case starts afresh: the match on index 2 and
    // the count of 4 hold only if the numbering begins at zero again.
    sim.stop();
  }
}

// A redirect without a location is the answer itself.
TEST_F(legacyRedirect, withoutLocationIsTheAnswer) {
  auto scenario = legacyCamera();
  // No "location" is given, so there is nothing to follow; the 302 is then reported like a 401 or
  // a 500, and the count stays at three.
  scenario["faults"] = boost::json::parse(R"([{"match":{"index":2},"status":302}])");
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.out, failureDocument("camera returned HTTP 302"));
  EXPECT_EQ(sim.requests().size(), 3u);
}

struct stallCase {
  const char* name;
  const char* faults;  // "faults" of the scenario, JSON text
};

void PrintTo(const stallCase& c, std::ostream* os) { *os << c.name; }

// The first two hold up the connection before a request is read, the third falls silent once the
// command was read, and the last keeps sending: at 150 ms a byte, eight seconds let through about
// 53 bytes, too few to finish the answer.
const stallCase kStalls[] = {
    {"silentAfterConnect", R"([{"match":{"index":0},"stall":"connect"}])"},
    {"stuckMidHandshake", R"([{"match":{"index":0},"stall":"handshake"}])"},
    {"readsButNeverAnswers", R"([{"match":{"index":2},"stall":"request"}])"},
    {"answersTooSlowly", R"([{"match":{"index":2},"trickle_ms":150}])"},
};

class legacyTimeLimit : public cameraTest, public ::testing::WithParamInterface<stallCase> {};

// The eight seconds bound each request as a whole: a camera that never
// answers, or trickles its answer (each byte well within any read timeout),
// ends the run with the client's error well before the test's own limit.
TEST_P(legacyTimeLimit, boundsEveryRequest) {
  auto scenario = legacyCamera();
  scenario["faults"] = boost::json::parse(GetParam().faults);
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  auto outcome = run("set", "led", "true");
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.status, 1);
  auto doc = boost::json::parse(outcome.out).as_object();
  EXPECT_EQ(doc.at("ok"), false);
  EXPECT_FALSE(doc.at("error").as_string().empty());
  // Milliseconds. The lower bound, a second under the limit, shows that the run really waited and
  // did not fail early for another reason; the upper bound is below 16000, so two full waits of
  // eight seconds cannot pass.
  EXPECT_GE(outcome.elapsed.count(), 7000);
  EXPECT_LT(outcome.elapsed.count(), 15000);
}

INSTANTIATE_TEST_SUITE_P(stalls, legacyTimeLimit, ::testing::ValuesIn(kStalls),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
