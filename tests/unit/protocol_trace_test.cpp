// The wire trace without a network: exchanges noting the hops a client
// would have appended, and the list the document carries.
#include "brindlecap/protocol/trace.h"

#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace brindlecap {
namespace {

using namespace std::chrono_literals;

httpsHop answeredHop(int status, std::chrono::nanoseconds duration = 2ms) {
  return httpsHop{.status = status,
                  .bytesSent = 10,
                  .bytesReceived = 20,
                  .tlsVersion = "TLSv1.2",
                  .cipher = "ECDHE-RSA-AES128-GCM-SHA256",
                  .duration = duration};
}

std::string written(const wireTrace& trace) { return json::write(json::value(traceList(trace))); }

// A camera answer as the exchanges are given it: read into its flat form.
json::answer answerOf(std::string_view text) {
  auto read = json::readAnswer(text);
  EXPECT_TRUE(read) << read.error().message;
  return read ? std::move(*read) : json::answer{};
}

TEST(traceExchange, notesEachHopAndTheOutcomeOnTheLast) {
  wireTrace trace;
  {
    tracedExchange exchange(&trace, "command", "getLdc");
    trace.hops.push_back(answeredHop(302));
    trace.hops.push_back(answeredHop(200));
    exchange.answered(answerOf(R"({"error_code":-40210})"));
    (void)exchange.fail(failure{"camera returned error -40210: getLdc is unsupported or failed", std::nullopt});
  }
  EXPECT_EQ(written(trace),
            R"([{"bytes_received":20,"bytes_sent":10,"camera_method":"getLdc","cipher":"ECDHE-RSA-AES128-GCM-SHA256",)"
            R"("duration_ms":2,"hop":1,"purpose":"command","status":302,"tls_version":"TLSv1.2"},)"
            R"({"bytes_received":20,"bytes_sent":10,"camera_method":"getLdc","cipher":"ECDHE-RSA-AES128-GCM-SHA256",)"
            R"("duration_ms":2,"error":"camera returned error -40210: getLdc is unsupported or failed",)"
            R"("error_code":-40210,"hop":2,"purpose":"command","status":200,"tls_version":"TLSv1.2"}])");
}

TEST(traceExchange, codesComeFromTheAnswerOrElseTheCamerasError) {
  struct codeCase {
    const char* name;
    const char* answer;                   // noted before the failure, when given
    std::optional<int64_t> protocolCode;  // the failure's camera code
    const char* want;                     // the entry's "error_code", or "" for none
  };
  const codeCase cases[] = {
      {"answerCarriesOne", R"({"error_code":-40401.9})", std::nullopt, "-40401"},
      {"answerCarriesNone", R"({"result":{}})", std::nullopt, ""},
      {"answerCarriesText", R"({"error_code":"-40401"})", std::nullopt, ""},
      {"failureCarriesOne", nullptr, -40413, "-40413"},
      {"answerWinsOverTheFailure", R"({"error_code":-40401})", -1, "-40401"},
      {"neither", nullptr, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wireTrace trace;
    {
      tracedExchange exchange(&trace, "legacy_login");
      trace.hops.push_back(answeredHop(200));
      if (c.answer != nullptr) exchange.answered(answerOf(c.answer));
      failure error{"refused", std::nullopt};
      if (c.protocolCode) error.protocol = protocolError{*c.protocolCode, ""};
      (void)exchange.fail(error);
    }
    ASSERT_EQ(trace.notes.size(), 1u);
    const auto& note = trace.notes[0];
    EXPECT_EQ(note.errorCode ? std::to_string(*note.errorCode) : "", c.want);
    EXPECT_EQ(note.error, "refused");
  }
}

// A failure before the exchange sent anything (a local one) belongs to no
// request, not to the one before; a later exchange begun while an earlier
// one is still in scope notes only its own hops.
TEST(traceExchange, failuresStayWithTheirOwnExchange) {
  wireTrace trace;
  {
    tracedExchange first(&trace, "secure_challenge");
    trace.hops.push_back(answeredHop(200));
    first.answered(answerOf(R"({"error_code":0})"));
    tracedExchange second(&trace, "secure_login");
    (void)second.fail(failure{"random source failed", std::nullopt});
    trace.hops.push_back(answeredHop(200));
    (void)second.fail(failure{"camera login response did not include a session token", std::nullopt});
  }
  ASSERT_EQ(trace.notes.size(), 2u);
  EXPECT_EQ(trace.notes[0].purpose, "secure_challenge");
  EXPECT_EQ(trace.notes[0].error, "");
  EXPECT_EQ(trace.notes[1].purpose, "secure_login");
  EXPECT_EQ(trace.notes[1].hop, 1);
  EXPECT_EQ(trace.notes[1].error, "camera login response did not include a session token");
}

TEST(traceExchange, withoutATraceNothingIsKept) {
  tracedExchange exchange(nullptr, "negotiation");
  exchange.answered(answerOf(R"({"error_code":1})"));
  auto error = exchange.fail(failure{"camera request timed out", std::nullopt});
  EXPECT_EQ(error.error().message, "camera request timed out");
}

// What the client could not tell stays out; the client's own failure shows
// when no exchange noted one; times are kept to the microsecond.
TEST(traceList, leavesOutWhatIsUnknown) {
  wireTrace trace;
  trace.hops.push_back(httpsHop{.bytesSent = 67, .duration = 8000123456ns, .error = "camera request timed out"});
  trace.hops.push_back(answeredHop(200, 1500ns));
  trace.notes.push_back(traceNote{.purpose = "negotiation"});
  trace.notes.push_back(traceNote{.purpose = "discover", .errorCode = 0});
  EXPECT_EQ(written(trace),
            R"([{"bytes_received":0,"bytes_sent":67,"duration_ms":8000.123,"error":"camera request timed out",)"
            R"("hop":1,"purpose":"negotiation"},)"
            R"({"bytes_received":20,"bytes_sent":10,"cipher":"ECDHE-RSA-AES128-GCM-SHA256","duration_ms":0.001,)"
            R"("error_code":0,"hop":1,"purpose":"discover","status":200,"tls_version":"TLSv1.2"}])");
  EXPECT_EQ(written(wireTrace{}), "[]");
}

}  // namespace
}  // namespace brindlecap
