// The wire trace through the real binary: each generation's probe and set
// traced and held against what the camera recorded, the document otherwise
// byte for byte the untraced one; a time-out, redirects and a camera nobody
// serves. (Failed logins are traced in secrets_test.cpp, the request member
// in cli_test.cpp; the fixture scans every traced document for secrets.)
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/trace_check.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::testing {
namespace {

using namespace std::chrono_literals;

boost::json::object tpapCamera() {
  return boost::json::parse(R"({
    "generation": "tpap", "password": "Sesame-7319", "stok": "c0ffee5e55a1", "tpap": {"iterations": 1000},
    "methods": {
      "getDeviceInfo": {"result": {"device_info": {"basic_info": {"device_model": "SIM-T1"}}}},
      "getLedStatus": {"result": {"led": {"config": {"enabled": "on"}}}},
      "setLedStatus": {}
    },
    "default": {"error_code": -40210}
  })").as_object();
}

std::string text(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

struct generationCase {
  const char* name;
  boost::json::object (*camera)();
  const char* password;
  const char* operation;
  int64_t negotiationCode;  // what the negotiation answer carries
};

void PrintTo(const generationCase& c, std::ostream* os) { *os << c.name; }

const generationCase kGenerations[] = {
    {"legacyProbe", legacyCamera, "secret", "probe", 0},
    {"legacySet", legacyCamera, "secret", "set", 0},
    {"secureProbe", secureCamera, "Sesame-7319", "probe", -40413},
    {"secureSet", secureCamera, "Sesame-7319", "set", -40413},
    {"tpapProbe", tpapCamera, "Sesame-7319", "probe", -40211},
    {"tpapSet", tpapCamera, "Sesame-7319", "set", -40211},
};

class traceGeneration : public cameraTest, public ::testing::WithParamInterface<generationCase> {
 protected:
  traceGeneration() { password = GetParam().password; }
};

// The traced run lists exactly the requests the camera received, each
// answered with 200 and carrying the camera's code; the failed probe rows
// carry the texts the document shows; and the document is otherwise the
// untraced one, byte for byte.
TEST_P(traceGeneration, listsEveryExchangeTheCameraSaw) {
  const auto& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(startCamera(c.camera()));
  const bool set = std::string_view(c.operation) == "set";
  auto plain = set ? run("set", "led", "true") : run("probe");
  ASSERT_EQ(plain.status, 0) << plain.out;
  const size_t before = sim.requests().size();

  trace = true;
  auto traced = set ? run("set", "led", "true") : run("probe");
  EXPECT_EQ(traced.status, 0);
  EXPECT_EQ(withoutTrace(traced.out), plain.out);
  const auto records = sim.requests();
  const auto entries = traceOf(traced.out);
  ASSERT_NO_FATAL_FAILURE(
      expectTraceOfRecords(entries, std::vector<boost::json::object>(records.begin() + before, records.end())));

  const auto document = boost::json::parse(traced.out).as_object();
  std::vector<std::string> refusals;
  if (!set)
    for (const auto& [feature, error] : document.at("unsupported").as_object())
      refusals.emplace_back(error.as_string());
  size_t failedRows = 0;
  for (const auto& item : entries) {
    const auto& entry = item.as_object();
    SCOPED_TRACE(boost::json::serialize(entry));
    EXPECT_EQ(entry.at("status"), 200);
    ASSERT_TRUE(entry.contains("error_code"));
    if (text(entry, "purpose") == "negotiation") {
      EXPECT_EQ(entry.at("error_code").to_number<int64_t>(), c.negotiationCode);
    }
    if (text(entry, "purpose") != "command") continue;
    if (entry.contains("error")) {
      ++failedRows;
      EXPECT_NE(std::find(refusals.begin(), refusals.end(), text(entry, "error")), refusals.end());
      EXPECT_EQ(entry.at("error_code"), -40210);
    } else {
      EXPECT_EQ(entry.at("error_code"), 0);
    }
  }
  EXPECT_EQ(failedRows, refusals.size());
}

INSTANTIATE_TEST_SUITE_P(generations, traceGeneration, ::testing::ValuesIn(kGenerations), caseName);

using traceLegacy = cameraTest;

// A request the camera holds past the time limit: its entry has no status,
// the time-out's text, and lasts the whole limit.
TEST_F(traceLegacy, timeOutEndsItsEntry) {
  auto scenario = legacyCamera();
  scenario["faults"] = boost::json::parse(R"([{"match":{"index":2},"delay_ms":9000}])");
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  trace = true;
  auto outcome = run("set", "led", "true");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(withoutTrace(outcome.out), failureDocument("camera request timed out"));
  const auto entries = traceOf(outcome.out);
  ASSERT_NO_FATAL_FAILURE(expectTraceOfRecords(entries, sim.requests()));
  ASSERT_EQ(entries.size(), 3u);
  const auto& last = entries[2].as_object();
  EXPECT_EQ(text(last, "camera_method"), "setLedStatus");
  EXPECT_EQ(text(last, "error"), "camera request timed out");
  EXPECT_FALSE(last.contains("status"));
  EXPECT_FALSE(last.contains("error_code"));
  EXPECT_EQ(last.at("bytes_received"), 0);
  EXPECT_GE(last.at("duration_ms").to_number<double>(), 7900.0);
  EXPECT_LT(last.at("duration_ms").to_number<double>(), 9000.0);
}

using traceTPAP = cameraTest;

// The first password candidate's rejection is no failure: its share shows
// the camera's code alone, the second's the run's error too.
TEST_F(traceTPAP, rejectedCandidatesShowTheirCode) {
  password = "Sesame-7319";
  ASSERT_NO_FATAL_FAILURE(startCamera(tpapCamera()));
  trace = true;
  auto outcome = run("probe", {}, std::nullopt, "Sesame-7318");
  const std::string rejected = "camera returned error -40401: TPAP password rejected";
  EXPECT_EQ(withoutTrace(outcome.out), failureDocument(rejected));
  const auto entries = traceOf(outcome.out);
  ASSERT_NO_FATAL_FAILURE(expectTraceOfRecords(entries, sim.requests()));
  const std::vector<std::string> purposes = {"negotiation", "discover",      "pake_register",
                                             "pake_share",  "pake_register", "pake_share"};
  ASSERT_EQ(entries.size(), purposes.size());
  for (size_t i = 0; i < purposes.size(); ++i) EXPECT_EQ(text(entries[i].as_object(), "purpose"), purposes[i]);
  for (size_t share : {3u, 5u}) EXPECT_EQ(entries[share].as_object().at("error_code"), -40401);
  EXPECT_FALSE(entries[3].as_object().contains("error"));
  EXPECT_EQ(text(entries[5].as_object(), "error"), rejected);
}

struct redirectCase {
  const char* name;
  const char* faults;
  std::vector<int> commandStatuses;  // of each hop of the command
  const char* error;                 // of the document and the command's last hop; "" for none
};

void PrintTo(const redirectCase& c, std::ostream* os) { *os << c.name; }

const redirectCase kRedirects[] = {
    {"followedWithItsBody",
     R"([{"match":{"index":2},"redirect":{"status":307,"location":"/moved"}},
         {"match":{"path":"/moved"},"body":"{\"error_code\":0,\"result\":{\"responses\":[{\"error_code\":0,\"result\":{}}]}}"}])",
     {307, 200}, ""},
    {"followedAsGet",
     R"([{"match":{"index":2},"redirect":{"status":302,"location":"/moved"}},
         {"match":{"path":"/moved"},"body":"{\"error_code\":0,\"result\":{\"responses\":[{\"error_code\":0,\"result\":{}}]}}"}])",
     {302, 200}, ""},
    {"tenthEndsTheChain",
     R"([{"match":{"path":"/loop"},"redirect":{"status":302,"location":"/loop"}},
         {"match":{"index":2},"redirect":{"status":302,"location":"/loop"}}])",
     std::vector<int>(10, 302), "stopped after 10 redirects"},
};

class traceRedirect : public cameraTest, public ::testing::WithParamInterface<redirectCase> {};

// Every hop is an entry of its own under the command, numbered; a repeat as
// GET sends no body.
TEST_P(traceRedirect, listsEveryHop) {
  const auto& c = GetParam();
  auto scenario = legacyCamera();
  scenario["faults"] = boost::json::parse(c.faults);
  ASSERT_NO_FATAL_FAILURE(startCamera(scenario));
  trace = true;
  auto outcome = run("set", "led", "true");
  const auto entries = traceOf(outcome.out);
  ASSERT_NO_FATAL_FAILURE(expectTraceOfRecords(entries, sim.requests()));
  ASSERT_EQ(entries.size(), 2 + c.commandStatuses.size());
  for (size_t hop = 0; hop < c.commandStatuses.size(); ++hop) {
    SCOPED_TRACE(hop);
    const auto& entry = entries[2 + hop].as_object();
    EXPECT_EQ(text(entry, "camera_method"), "setLedStatus");
    EXPECT_EQ(entry.at("hop"), static_cast<int64_t>(hop + 1));
    EXPECT_EQ(entry.at("status"), c.commandStatuses[hop]);
    const bool last = hop + 1 == c.commandStatuses.size();
    EXPECT_EQ(text(entry, "error"), last ? c.error : "");
    // Only the answer at the end of the chain is read.
    EXPECT_EQ(entry.contains("error_code"), last && !*c.error) << boost::json::serialize(entry);
  }
  if (*c.error) {
    EXPECT_EQ(withoutTrace(outcome.out), failureDocument(c.error));
  } else {
    EXPECT_EQ(withoutTrace(outcome.out), setDocument("led", "{}"));
  }
}

INSTANTIATE_TEST_SUITE_P(redirects, traceRedirect, ::testing::ValuesIn(kRedirects), caseName);

// Where nobody listens, the one request is an entry with the connection's
// failure and nothing the camera would have said.
TEST(traceUnreachable, connectionFailureIsTheOnlyEntry) {
  const std::string request =
      R"({"host":"127.77.41.12","username":"admin","password":"secret","operation":"probe","trace":true})";
  auto outcome = runDriver(request, {}, 30s);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "");
  const auto entries = traceOf(outcome.out);
  ASSERT_NO_FATAL_FAILURE(expectTraceShape(entries));
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries[0].as_object();
  EXPECT_EQ(text(entry, "purpose"), "negotiation");
  EXPECT_EQ(text(entry, "error"), "camera connection failed: connection refused");
  for (const char* absent : {"status", "error_code", "tls_version", "cipher"}) EXPECT_FALSE(entry.contains(absent));
  EXPECT_EQ(withoutTrace(outcome.out), failureDocument("camera connection failed: connection refused"));
}

}  // namespace
}  // namespace brindlecap::testing
