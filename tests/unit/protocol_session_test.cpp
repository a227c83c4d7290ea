// The camera session against the scripted TLS peer: post and postRaw on the
// wire, the HTTP-level checks, the login negotiation, the legacy login,
// command execution over a session that logged in, and the secure channel's
// tag over the body it sent.
// GCC 12 warns falsely about the strings of brace-initialised case tables
// (its bug 105562); nothing here is read uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "brindlecap/protocol/client.h"

#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/protocol/legacy_detail.h"
#include "brindlecap/protocol/secure_detail.h"
#include "tests/support/case_tables.h"
#include "tests/support/digests.h"
#include "tests/support/gzip.h"
#include "tests/support/shared_cases.h"
#include "tests/support/tls_server.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap {
namespace {

using namespace std::chrono_literals;
using testing::gzipped;
using testing::kLegacyLoginCases;
using testing::kNegotiationCases;
using testing::legacyLoginCase;
using testing::loginGeneration;
using testing::negotiationCase;
using testing::httpAnswer;
using testing::indexIn;
using testing::peerReply;
using testing::requestBody;
using testing::digestHex;
using testing::loopbackAddress;
using testing::requestHeader;
using testing::tlsPeer;

constexpr const char* kUser = "admin";
constexpr const char* kPassword = "secret-pass";
constexpr const char* kPasswordDigest = "59B0699B1F68BE1F40A0A82E5C9EEF1E";  // MD5 of kPassword
// Compared byte for byte with the request, so the members stand in the sorted order in which the
// writer puts them.
constexpr const char* kNegotiation = R"({"method":"login","params":{"encrypt_type":"3","username":"admin"}})";
// The digest is spelled out again inside this literal, so a new kPassword means changing both this
// line and kPasswordDigest.
constexpr const char* kLegacyLogin =
    R"({"method":"login","params":{"hashed":true,"password":"591FAC3E56FFBDC6F310C1B646050C09","username":"admin"}})";

// Every test serves on an address of its own in this net, so that tests
// run in parallel.
constexpr int kNet = 78;

// The default of three seconds suits peers that answer; the timeout test passes a shorter one
// because it has to wait until the limit runs out.
cameraAccess accessFor(const std::string& host, std::chrono::milliseconds timeout = 3000ms) {
  return std::move(newCameraClient(host, kUser, kPassword, timeout).value());
}

// The answers of a legacy login that grants the token.
const peerReply kLegacyNegotiation = {httpAnswer(200, R"({"error_code":0})")};
// The token is pasted into the JSON text as it is, so it must not contain characters that need
// escaping.
peerReply granting(std::string_view token) {
  return {httpAnswer(200, R"({"error_code":0,"result":{"stok":")" + std::string(token) + R"("}})")};
}

// Wraps a body in a 200 answer, which leaves the body alone to decide how the protocol code
// reacts.
peerReply json(std::string body) { return {httpAnswer(200, body)}; }

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

// Keeps the blank line that ends the headers by adding its four bytes, so the request must contain
// one.
std::string headOf(const std::string& request) { return request.substr(0, request.find("\r\n\r\n") + 4); }

// --- post and postRaw on the wire -------------------------------------------------------------

TEST(sessionWire, postSendsTheFixedHeadersAndTheExtraOnesReplaceThem) {
  const std::string host = loopbackAddress(kNet, 1, 1);
  tlsPeer peer({.address = host}, {json("{}")});
  // Ends the test at once with the peer's own reason, instead of letting the client fail later
  // against an address where nothing listens.
  ASSERT_EQ(peer.startError(), "");
  auto access = accessFor(host);
  // "b" is given before "a", and the text holds angle brackets, so the expected body shows both
  // that members are sorted and that < and > are escaped.
  json::object payload{{"b", json::value(1)}, {"a", json::value("x/<y>")}};
  // "accept" and "user-AGENT" match fixed headers despite their case: the fixed header keeps its
  // spelling and place and takes the new value. "seq" and "Tapo_tag" are new, so they are added
  // after the fixed ones, with "seq" sent as "Seq".
  auto body = post(access.http, "/stok=T/ds", json::value(payload),
                           {{"seq", "5"}, {"Tapo_tag", "tag"}, {"accept", "x/y"}, {"user-AGENT", "other"}});
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(std::string(body->begin(), body->end()), "{}");
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string expectedBody = R"({"a":"x/\u003cy\u003e","b":1})";
  // Compares the whole request in one piece, so an added, missing or reordered header fails the
  // test as much as a wrong value does.
  EXPECT_EQ(requests[0],
            "POST /stok=T/ds HTTP/1.1\r\n"
            "Host: 127.78.1.1:443\r\n"
            "User-Agent: other\r\n"
            "Accept: x/y\r\n"
            "Content-Type: application/json; charset=UTF-8\r\n"
            "Referer: https://127.78.1.1:443\r\n"
            "Requestbyapp: true\r\n"
            "Seq: 5\r\n"
            "Tapo_tag: tag\r\n"
            "Content-Length: " +
                std::to_string(expectedBody.size()) +
                "\r\n"
                "Connection: close\r\n"
                "Accept-Encoding: gzip\r\n"
                "\r\n" +
                expectedBody);
}

TEST(sessionWire, postRawSendsTheBodyAsItIsUnderItsContentType) {
  const std::string host = loopbackAddress(kNet, 1, 2);
  // The length is given because the body starts with a zero byte; built from the literal alone,
  // the string would be empty.
  tlsPeer peer({.address = host}, {{httpAnswer(200, std::string("\x00\xff", 2))}});
  ASSERT_EQ(peer.startError(), "");
  auto access = accessFor(host);
  // The bytes are picked to expose handling as text: a zero that would end a C string, 0xff that
  // is not valid UTF-8, a line break, and an opening brace as in JSON.
  const bytes frame = {0x00, 0x01, 0xff, 0x0d, 0x0a, 0x7b};
  auto body = postRaw(access.http, "/stok=T/ds", "application/octet-stream", frame);
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, (bytes{0x00, 0xff}));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The Accept header follows the content type passed in, and with no extra headers the User-Agent
  // keeps its fixed value.
  EXPECT_EQ(headOf(requests[0]),
            "POST /stok=T/ds HTTP/1.1\r\n"
            "Host: 127.78.1.2:443\r\n"
            "User-Agent: Tapo CameraClient Android\r\n"
            "Accept: application/octet-stream\r\n"
            "Content-Type: application/octet-stream\r\n"
            "Referer: https://127.78.1.2:443\r\n"
            "Requestbyapp: true\r\n"
            "Content-Length: 6\r\n"
            "Connection: close\r\n"
            "Accept-Encoding: gzip\r\n"
            "\r\n");
  // Checked apart from the head, with an explicit length for the same reason as above: the first
  // byte is zero.
  EXPECT_EQ(requestBody(requests[0]), std::string("\x00\x01\xff\r\n{", 6));
}

// --- The answer's size and status -----------------------------------------------------------------

struct httpCase {
  const char* name;
  std::string (*reply)();  // made when the case runs: some are large
  std::string error;       // empty: the body comes back
  size_t size = 0;         // the body's size when it comes back
};

// A function-local static is built on first use, so it does not depend on the initialisation order
// of other globals. Returning the same vector each time also lets indexIn look a row up in it.
const std::vector<httpCase>& httpCases() {
  // The limit applies to the body the caller would get: a gzip answer is measured after unpacking,
  // so a small transfer can still exceed it. Exactly kMaxAnswerBytes passes and one byte more
  // fails. A 503 with an oversized body reports the size, not the status. Of the 1xx answers, 199
  // is skipped in favour of the 200 that follows, while 101 ends the exchange as an error.
  static const std::vector<httpCase> cases = {
      {"ok", [] { return httpAnswer(200, "{}"); }, "", 2},
      {"noContent", [] { return std::string("HTTP/1.1 204 No Content\r\n\r\n"); }, "", 0},
      {"twoNinetyNine", [] { return httpAnswer(299, "abc"); }, "", 3},
      {"unauthorized", [] { return httpAnswer(401, "nope"); }, "camera returned HTTP 401"},
      {"serverError", [] { return httpAnswer(500, ""); }, "camera returned HTTP 500"},
      {"redirectWithoutLocation", [] { return httpAnswer(302, ""); }, "camera returned HTTP 302"},
      {"interimAnswerIsSkipped", [] { return httpAnswer(199, "") + httpAnswer(200, "abc"); }, "", 3},
      {"switchingProtocolsIsFinal", [] { return httpAnswer(101, "") + httpAnswer(200, "abc"); },
       "camera returned HTTP 101"},
      {"exactlyTheLimit", [] { return httpAnswer(200, std::string(kMaxAnswerBytes, ' ')); }, "", kMaxAnswerBytes},
      {"oneOverTheLimit", [] { return httpAnswer(200, std::string(kMaxAnswerBytes + 1, ' ')); },
       "camera response exceeded limit"},
      {"oversizedErrorPageReportsItsSize", [] { return httpAnswer(503, std::string(kMaxAnswerBytes + 1, ' ')); },
       "camera response exceeded limit"},
      {"inflatedOverTheLimit",
       [] { return httpAnswer(200, gzipped(std::string(kMaxAnswerBytes + 1, ' ')), {"Content-Encoding: gzip"}); },
       "camera response exceeded limit"},
      {"inflatedExactlyTheLimit",
       [] { return httpAnswer(200, gzipped(std::string(kMaxAnswerBytes, ' ')), {"Content-Encoding: gzip"}); }, "",
       kMaxAnswerBytes},
  };
  return cases;
}

void PrintTo(const httpCase& c, std::ostream* os) { *os << c.name; }

class sessionAnswer : public ::testing::TestWithParam<httpCase> {};

TEST_P(sessionAnswer, sizeIsJudgedBeforeStatus) {
  const httpCase& c = GetParam();
  // The row's index becomes the last number of the address, so rows running in parallel do not
  // meet on one peer.
  const std::string host = loopbackAddress(kNet, 2, indexIn(httpCases(), c) + 1);
  // One reply is scripted although the loop below sends two requests: the peer serves its last
  // reply again when the script runs out. Other tests here depend on the same behaviour.
  tlsPeer peer({.address = host}, {{c.reply()}});
  ASSERT_EQ(peer.startError(), "");
  auto access = accessFor(host);
  // Runs every row through both functions, since each of them has to apply the size and status
  // rules.
  for (int raw = 0; raw < 2; ++raw) {
    SCOPED_TRACE(raw ? "postRaw" : "post");
    auto body = raw ? postRaw(access.http, "/", "application/json", bytes{'{', '}'})
                    : post(access.http, "/", json::value(json::object{}));
    if (c.error.empty()) {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(body->size(), c.size);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, c.error);
      // The protocol part is for codes sent by the camera in its JSON; a failure at the HTTP level
      // has none.
      EXPECT_FALSE(body.error().protocol);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(answers, sessionAnswer, ::testing::ValuesIn(httpCases()),
                         testing::caseName);

// --- Login negotiation ---------------------------------------------------------------------------

class sessionNegotiation : public ::testing::TestWithParam<negotiationCase> {};

TEST_P(sessionNegotiation, picksTheChannelByTheAnswersCode) {
  const negotiationCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 3, indexIn(kNegotiationCases, c) + 1);
  // The reply after the negotiation's grants a legacy login; to the
  // encrypted logins it is an answer they refuse, each at its first check.
  tlsPeer peer({.address = host}, {json(c.answer), json(R"({"error_code":0,"result":{"stok":"T1"}})")});
  ASSERT_EQ(peer.startError(), "");
  auto session = authenticate(accessFor(host));

  auto requests = peer.requests();
  // Both requests are indexed below, so a login that stopped after the negotiation has to end the
  // test here.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requestLine(requests[0]), "POST / HTTP/1.1");
  EXPECT_EQ(requestBody(requests[0]), kNegotiation);
  const std::string next = requestBody(requests[1]);
  // The channel chosen shows in the second request. Only the legacy login can succeed with the
  // scripted token; the other two are recognised by how their request begins or reads and by the
  // error of their first check.
  switch (c.opens) {
    case loginGeneration::legacy:
      ASSERT_TRUE(session) << session.error().message;
      EXPECT_EQ(transportName(*session), "legacy");
      EXPECT_EQ(requests.size(), 2u);
      EXPECT_EQ(next, kLegacyLogin);
      break;
    case loginGeneration::secure:
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().message, "camera rejected the local password");
      EXPECT_EQ(requests.size(), 2u);
      // Only the start is compared, because the value of "cnonce" and what follows it are not
      // fixed by the test.
      EXPECT_TRUE(next.starts_with(R"({"method":"login","params":{"cnonce":")")) << next;
      break;
    case loginGeneration::tpap:
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().message, "camera returned invalid dev_salt");
      // Three requests for two scripted replies: the "discover" request gets the token answer, and
      // the next step gets the same answer repeated, in which it finds no "dev_salt".
      EXPECT_EQ(requests.size(), 3u);
      EXPECT_EQ(next, R"({"method":"login","params":{"sub_method":"discover"}})");
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(answers, sessionNegotiation, ::testing::ValuesIn(kNegotiationCases),
                         testing::caseName);

// A negotiation that cannot be read must not be taken as a hint to try another login. The camera's
// code chooses the channel, and in these rows there is no usable code at all.
TEST(sessionNegotiationFailure, endsTheLoginWithoutAFallback) {
  // The 204 row passes the status check, as any 2xx does, and then fails on its empty body, so it
  // reports invalid JSON and not an HTTP error.
  const std::vector<std::pair<peerReply, std::string>> cases = {
      {{httpAnswer(500, "")}, "camera returned HTTP 500"},
      {json("[1]"), "camera returned invalid JSON"},
      {json("{} x"), "camera returned invalid JSON"},
      {json(""), "camera returned invalid JSON"},
      {{"HTTP/1.1 204 No Content\r\n\r\n"}, "camera returned invalid JSON"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].second);
    const std::string host = loopbackAddress(kNet, 4, static_cast<int>(i) + 1);
    tlsPeer peer({.address = host}, {cases[i].first});
    ASSERT_EQ(peer.startError(), "");
    auto session = authenticate(accessFor(host));
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().message, cases[i].second);
    // A single request shows that no other kind of login was tried after the failure.
    EXPECT_EQ(peer.requests().size(), 1u);
  }
}

// --- Legacy login -----------------------------------------------------------------------------------

class sessionLegacyLogin : public ::testing::TestWithParam<legacyLoginCase> {};

TEST_P(sessionLegacyLogin, sendsTheDigestAndKeepsTheToken) {
  const legacyLoginCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 5, indexIn(kLegacyLoginCases, c) + 1);
  tlsPeer peer({.address = host}, {{httpAnswer(c.status, c.body)}});
  ASSERT_EQ(peer.startError(), "");
  // Called directly, without the negotiation, so the login itself is the first and only request.
  auto login = detail::authenticateLegacy(accessFor(host));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requestLine(requests[0]), "POST / HTTP/1.1");
  EXPECT_EQ(requestBody(requests[0]), kLegacyLogin);
  // Searches the complete request, headers included, so the plain password may not show up
  // anywhere in it.
  EXPECT_EQ(requests[0].find(kPassword), std::string::npos);
  // The error is a C string here; an empty one marks a row in which the login is granted.
  if (*c.error == '\0') {
    ASSERT_TRUE(login) << login.error().message;
    EXPECT_EQ(login->stok, c.token);
    return;
  }
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, c.error);
  // A code is attached only when the row expects one. Comparing presence first, with an assertion,
  // is what allows the dereference below.
  ASSERT_EQ(login.error().protocol.has_value(), c.code.has_value());
  if (c.code) {
    EXPECT_EQ(login.error().protocol->Code, *c.code);
    EXPECT_EQ(login.error().protocol->Text, "authentication failed");
  }
}

INSTANTIATE_TEST_SUITE_P(answers, sessionLegacyLogin, ::testing::ValuesIn(kLegacyLoginCases),
                         testing::caseName);

// --- Command execution on the legacy channel --------------------------------------------------------

struct executeCase {
  const char* name;
  std::string answer;
  std::string error;                          // empty: success
  // Left empty on success when the response carries no result object. That differs from "{}",
  // which means that an empty object was sent.
  std::optional<std::string> result = std::nullopt;  // on success, as written
  std::optional<int64_t> code = std::nullopt;
};

const std::vector<executeCase>& executeCases() {
  // The outer code is judged before the responses: -40401 is reported although the inner response
  // succeeded. The list must then hold exactly one response, and an element such as 7 counts as
  // one, reading as an object without members and so as code 0 with no result. An inner code drops
  // the result beside it and names the command in the message. The code -1e300 is outside the
  // signed 64-bit range and becomes INT64_MIN.
  static const std::vector<executeCase> cases = {
      {"result", R"({"error_code":0,"result":{"responses":[{"method":"getLedStatus","result":{"led":{"config":{"enabled":"on"}}},"error_code":0}]}})",
       "", R"({"led":{"config":{"enabled":"on"}}})"},
      {"noInnerResult", R"({"error_code":0,"result":{"responses":[{"error_code":0}]}})", ""},
      {"innerResultNull", R"({"result":{"responses":[{"result":null}]}})", ""},
      {"innerResultNotObject", R"({"result":{"responses":[{"result":[1]}]}})", ""},
      {"innerNotObject", R"({"result":{"responses":[7]}})", ""},
      {"emptyInnerResult", R"({"result":{"responses":[{"result":{}}]}})", "", "{}"},
      {"noResponses", R"({"error_code":0,"result":{}})", "camera returned an unexpected response count"},
      {"nullBody", "null", "camera returned an unexpected response count"},
      {"emptyResponses", R"({"result":{"responses":[]}})", "camera returned an unexpected response count"},
      {"twoResponses", R"({"result":{"responses":[{"result":{}},{"result":{}}]}})",
       "camera returned an unexpected response count"},
      {"responsesNotList", R"({"result":{"responses":{"0":{}}}})", "camera returned an unexpected response count"},
      {"innerCode", R"({"error_code":0,"result":{"responses":[{"error_code":-40106,"result":{"a":1}}]}})",
       "camera returned error -40106: getLedStatus is unsupported or failed", std::nullopt, -40106},
      {"innerCodeHuge", R"({"result":{"responses":[{"error_code":-1e300}]}})",
       "camera returned error -9223372036854775808: getLedStatus is unsupported or failed", std::nullopt, INT64_MIN},
      {"outerCode", R"({"error_code":-40401,"result":{"responses":[{"error_code":0,"result":{}}]}})",
       "camera returned error -40401", std::nullopt, -40401},
      {"notJson", "{\"error_code\":0", "camera returned invalid JSON"},
  };
  return cases;
}

void PrintTo(const executeCase& c, std::ostream* os) { *os << c.name; }

class sessionExecute : public ::testing::TestWithParam<executeCase> {};

TEST_P(sessionExecute, takesTheSingleInnerResponse) {
  const executeCase& c = GetParam();
  const std::string host = loopbackAddress(kNet, 6, indexIn(executeCases(), c) + 1);
  // The replies are used in order: negotiation, token, then the row's answer to the command. They
  // have to match the sequence of requests that the client makes.
  tlsPeer peer({.address = host}, {kLegacyNegotiation, granting("TOK"), json(c.answer)});
  ASSERT_EQ(peer.startError(), "");
  auto session = authenticate(accessFor(host));
  ASSERT_TRUE(session) << session.error().message;
  json::object params{{"led", json::value(json::object{{"name", json::value(json::list{json::value("config")})}})}};
  auto result = session->execute("getLedStatus", params);

  // After the login exactly the one command goes out, and no login follows
  // a refusal.
  auto requests = peer.requests();
  // Asserted before the third request is read. Rows with an error code would show a fourth request
  // here if a refusal caused a new login.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requestLine(requests[2]), "POST /stok=TOK/ds HTTP/1.1");
  // Even a single command travels inside a "multipleRequest" with a list of one, which is why the
  // answer is expected to hold exactly one response.
  EXPECT_EQ(requestBody(requests[2]),
            R"({"method":"multipleRequest","params":{"requests":[{"method":"getLedStatus","params":{"led":{"name":["config"]}}}]}})");
  EXPECT_EQ(requestHeader(requests[2], "Content-Type"), "application/json; charset=UTF-8");

  if (!c.error.empty()) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
    // Counting and JSON errors come without a code, while refusals by the camera carry theirs, so
    // callers can tell the two kinds apart.
    ASSERT_EQ(result.error().protocol.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(result.error().protocol->Code, *c.code);
    }
    return;
  }
  ASSERT_TRUE(result) << result.error().message;
  // The result is an optional inside the success value. Both sides are compared as optional
  // strings, so "no result object" cannot pass for "{}".
  EXPECT_EQ(*result ? std::optional(json::write(json::writtenFromFlatForm(**result))) : std::nullopt, c.result);
}

INSTANTIATE_TEST_SUITE_P(commands, sessionExecute, ::testing::ValuesIn(executeCases()),
                         testing::caseName);

TEST(sessionExecuteLogin, everyCommandGoesToTheTokenOfTheLogin) {
  const std::string host = loopbackAddress(kNet, 7, 1);
  // The script has three replies for four requests; the second command receives the last one
  // again.
  tlsPeer peer({.address = host}, {kLegacyNegotiation, granting("S1"),
                                   json(R"({"result":{"responses":[{"result":{"ok":true}}]}})")});
  ASSERT_EQ(peer.startError(), "");
  auto session = authenticate(accessFor(host));
  ASSERT_TRUE(session) << session.error().message;
  auto first = session->execute("getDeviceInfo", {});
  ASSERT_TRUE(first) << first.error().message;
  // Success alone does not promise an object, so this is checked before the double dereference
  // below.
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(json::write(json::writtenFromFlatForm(**first)), R"({"ok":true})");
  auto second = session->execute("getDeviceInfo", {});
  ASSERT_TRUE(second) << second.error().message;

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requestBody(requests[0]), kNegotiation);
  EXPECT_EQ(requestBody(requests[1]), kLegacyLogin);
  EXPECT_EQ(requestLine(requests[2]), "POST /stok=S1/ds HTTP/1.1");
  // Empty parameters are still sent, as "params":{}, and not left out.
  EXPECT_EQ(requestBody(requests[2]),
            R"({"method":"multipleRequest","params":{"requests":[{"method":"getDeviceInfo","params":{}}]}})");
  // The second command goes straight to the same token path. Were the client to log in again, this
  // request would be a negotiation to "/".
  EXPECT_EQ(requestLine(requests[3]), "POST /stok=S1/ds HTTP/1.1");
}

// The negotiation succeeds here and the login after it is refused, so exactly two requests are
// expected: the refusal is final and is not retried.
TEST(sessionExecuteLogin, aRefusedLoginLeavesNoSession) {
  const std::string host = loopbackAddress(kNet, 7, 2);
  tlsPeer peer({.address = host}, {kLegacyNegotiation, json(R"({"error_code":-40401})")});
  ASSERT_EQ(peer.startError(), "");
  auto session = authenticate(accessFor(host));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "camera returned error -40401: authentication failed");
  EXPECT_EQ(peer.requests().size(), 2u);
}

// The secure channel's tag is SHA-256 over the tag key, the body and the
// sequence: computed here from the body as the camera received it.
TEST(secureChannelRequest, theTagCoversTheBodyAsSent) {
  const std::string host = loopbackAddress(kNet, 7, 3);
  // The outer code -1 ends the call before an encrypted result is needed, so the peer can reply in
  // plain JSON and the key and IV can be simple filler bytes.
  tlsPeer peer({.address = host}, {json(R"({"error_code":-1})")});
  ASSERT_EQ(peer.startError(), "");
  auto access = accessFor(host);
  const std::string hashedPass = digestHex(EVP_sha256(), kPassword, true);
  // The channel is filled in by hand instead of through a login, so every input of the tag is
  // known to the test.
  secureChannel channel{.stok = "TOK",
                        .cnonce = "0A1B2C3D",
                        .hashedPass = secretText(hashedPass),
                        .key = secretBytes(bytes(16, 1)),
                        .iv = secretBytes(bytes(16, 2)),
                        .sequence = 41};
  const json::object envelope{{"method", json::value("multipleRequest")}};
  auto answer = detail::executeSecure(access.http, channel, envelope);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "camera returned error -1");
  // The sequence moves on although the camera refused the command, so the number 41 is not used
  // for a second request.
  EXPECT_EQ(channel.sequence, 42);

  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requestLine(requests[0]), "POST /stok=TOK/ds HTTP/1.1");
  EXPECT_EQ(requestHeader(requests[0], "Seq"), "41");
  const std::string body = requestBody(requests[0]);
  // The encrypted text itself is not compared, only the envelope around it; the tag check below
  // covers the rest of the body.
  EXPECT_TRUE(body.starts_with(R"({"method":"securePassthrough","params":{"request":")")) << body;
  // The tag takes two steps: the password hash and the cnonce are hashed into a key, and that key
  // is then hashed together with the body and the sequence. The body has to be the received bytes,
  // since even an equivalent JSON text with different spacing would give another tag.
  const std::string tagKey = digestHex(EVP_sha256(), hashedPass + "0A1B2C3D", true);
  EXPECT_EQ(requestHeader(requests[0], "Tapo_tag"), digestHex(EVP_sha256(), tagKey + body + "41", true));
}

// The peer accepts the connection but holds back the TLS handshake, so this shows that the limit
// also covers setting up the connection and not just waiting for an answer. With 300 ms the test
// stays short.
TEST(sessionTimeout, aStalledCameraEndsTheLoginAtTheDeadline) {
  const std::string host = loopbackAddress(kNet, 7, 5);
  tlsPeer peer({.address = host}, {{.stallHandshake = true}});
  ASSERT_EQ(peer.startError(), "");
  auto session = authenticate(accessFor(host, 300ms));
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, "camera request timed out");
}

}  // namespace
}  // namespace brindlecap
