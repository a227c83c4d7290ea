// Hostile cameras against the real binary: oversized, compressed, trickled,
// stalled, malformed and deeply nested answers, redirects that point away
// from the camera, TLS peers that speak garbage, and registration answers
// that ask for unbounded work. Whatever the camera does, the driver prints
// exactly one well-formed document, writes nothing to standard error, ends
// within its time limit and stays within a modest amount of memory.
#include "tests/support/camera_fixture.h"
#include "tests/support/case_tables.h"
#include "tests/support/digests.h"
#include "tests/support/documents.h"
#include "tests/support/hostile_peer.h"
#include "tests/support/process.h"
#include "tests/support/simulator.h"
#include "tests/support/tls_server.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecap::testing {
namespace {

constexpr std::string_view kUser = "admin";
constexpr std::string_view kPassword = "secret";
constexpr int kDeadlineMs = 8000;

// A sanitized driver carries ASan's shadow memory and quarantine and starts
// more slowly; the bounds are for the shipped program. Each case meets at
// most one answer of up to 2 MiB, which may cost 24 MiB at the peak.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakLimitKiB = 1024 * 1024;
constexpr int kMarginMs = 3000;
#else
constexpr long kPeakLimitKiB = 24 * 1024;
constexpr int kMarginMs = 1500;
#endif

const std::string kLedDone = setDocument("led", R"({"applied":true})");

// What every run must show, whatever the camera did: not killed, nothing on
// standard error, one JSON object on one line ending in "\n", whose "ok"
// agrees with the exit status, and for a failure a non-empty error text.
void expectOneDocument(const runOutcome& o) {
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(o.out.ends_with("\n")) << o.out.substr(0, 300);
  ASSERT_EQ(o.out.find('\n'), o.out.size() - 1) << o.out.substr(0, 300);
  boost::system::error_code ec;
  boost::json::parse_options deep;
  deep.max_depth = 20000;
  auto doc = boost::json::parse(o.out, ec, {}, deep);
  ASSERT_FALSE(ec) << o.out.substr(0, 300);
  ASSERT_TRUE(doc.is_object());
  const auto* ok = doc.as_object().if_contains("ok");
  ASSERT_TRUE(ok != nullptr && ok->is_bool());
  EXPECT_EQ(o.status, ok->as_bool() ? 0 : 1);
  if (!ok->as_bool()) {
    const auto* error = doc.as_object().if_contains("error");
    ASSERT_TRUE(error != nullptr && error->is_string());
    EXPECT_FALSE(error->as_string().empty());
  }
}

// The fixture's legacy camera (its account and token) knowing only the "led"
// set, the third request (index 2), and refusing everything else, with the
// faults.
boost::json::object hostileCamera(std::string_view faults) {
  auto scenario = legacyCamera();
  scenario["methods"] = boost::json::parse(R"({"setLedStatus": {"result": {"applied": true}}})");
  scenario["default"] = boost::json::parse(R"({"error_code": -40210})");
  scenario["faults"] = boost::json::parse(faults);
  return scenario;
}

// A fault answering the set (index 2) with this body.
std::string bodyFault(std::string_view body) {
  return R"([{"match":{"index":2},"body":)" + boost::json::serialize(boost::json::string(body)) + "}]";
}

// The envelope answer around one inner result, written as JSON text.
std::string envelopeAnswer(std::string_view innerResult) {
  return R"({"error_code":0,"result":{"responses":[{"error_code":0,"result":)" + std::string(innerResult) + "}]}}";
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// "0,0,...,0" with count zeros.
std::string zeros(size_t count) {
  std::string out(2 * count - 1, ',');
  for (size_t i = 0; i < count; ++i) out[2 * i] = '0';
  return out;
}

// "{"a":0},{"a":0},..." with count objects.
std::string smallObjects(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i ? ",{\"a\":0}" : "{\"a\":0}";
  return out;
}

// {"000000":0,"000001":0,...} with count members, keys descending or ascending.
std::string members(size_t count, bool descending) {
  std::string out = "{";
  for (size_t i = 0; i < count; ++i) {
    std::string key = std::to_string(descending ? count - 1 - i : i);
    key.insert(0, 6 - key.size(), '0');
    out += (i ? ",\"" : "\"") + key + "\":0";
  }
  return out + "}";
}

// --- Answer shapes of up to 2 MiB each ------------------------------------

constexpr size_t kAnswerLimit = 2097152;

// An envelope whose one inner result holds the text, filled with copies of
// fill up to the answer limit.
std::string envelopeOfText(char fill) {
  const size_t room = kAnswerLimit - envelopeAnswer(R"({"v":""})").size();
  return envelopeAnswer(R"({"v":")" + std::string(room, fill) + R"("})");
}

// Members of the wide objects: "000000":0,... without the braces.
std::string memberList(size_t count) {
  const std::string all = members(count, true);
  return all.substr(1, all.size() - 2);
}

// A result of lists nested 9,000 deep, side by side up to the answer limit.
std::string deepManyTimes() {
  const std::string one = nested(9000);
  std::string inner = R"({"v":[)" + one;
  while (envelopeAnswer(inner + "," + one + "]}").size() <= kAnswerLimit) inner += "," + one;
  return inner + "]}";
}

// The shapes that cost most for their size: each value, text byte, level or
// member is the smallest there can be, in the result, in the inner response
// around it and in the envelope around that. The bodies and what each set
// document holds as its result.
struct answerShape {
  std::string name;
  std::string body;
  std::string result;
};

const std::vector<answerShape>& answerShapes() {
  static const std::vector<answerShape> shapes = [] {
    std::vector<answerShape> out;
    out.push_back({"millionValues", envelopeAnswer("{\"v\":[" + zeros(1048000) + "]}"), "{\"v\":[" + zeros(1048000) + "]}"});
    {
      // Each "<" is written as six bytes.
      const std::string body = envelopeOfText('<');
      const size_t n = body.size() - envelopeAnswer(R"({"v":""})").size();
      std::string written = R"({"v":")";
      for (size_t i = 0; i < n; ++i) written += "\\u003c";
      out.push_back({"textOfEscapes", body, written + R"("})"});
    }
    {
      // Each invalid byte reads as U+FFFD, three bytes.
      const std::string body = envelopeOfText('\xff');
      const size_t n = body.size() - envelopeAnswer(R"({"v":""})").size();
      std::string written = R"({"v":")";
      for (size_t i = 0; i < n; ++i) written += "\xEF\xBF\xBD";
      out.push_back({"textOfInvalidUtf8", body, written + R"("})"});
    }
    {
      const std::string deep = deepManyTimes();
      out.push_back({"deepManyTimes", envelopeAnswer(deep), deep});
    }
    out.push_back({"wideEnvelope",
                   R"({"error_code":0,)" + memberList(170000) + R"(,"result":{"responses":[{"error_code":0,"result":{}}]}})",
                   "{}"});
    out.push_back({"wideInnerResponse",
                   R"({"error_code":0,"result":{"responses":[{"error_code":0,)" + memberList(170000) + R"(,"result":{}}]}})",
                   "{}"});
    out.push_back({"wideResult", envelopeAnswer(members(170000, true)), members(170000, false)});
    for (const answerShape& shape : out) EXPECT_LE(shape.body.size(), kAnswerLimit) << shape.name;
    return out;
  }();
  return shapes;
}

void PrintTo(const answerShape& c, std::ostream* os) { *os << c.name; }

// The runner's limit for a probe of such answers.
constexpr std::chrono::milliseconds kLongRun{120000};

// A fault answering every command (the path every command goes to), in
// every run against the camera, with the body; in base64, which carries
// invalid UTF-8.
std::string shapeFault(std::string_view body) {
  return R"([{"match":{"path":"/stok=7fa3c1d2e9b0/ds"},"body_base64":")" +
         base64Of(std::vector<unsigned char>(body.begin(), body.end())) + R"("}])";
}

std::string request(const std::string& host) {
  return requestDocument(host, kUser, kPassword, "set", "led", std::string_view("true"));
}

// --- Answers: size limits, compression, framing, nesting, numbers ---------

struct answerCase {
  std::string name;
  std::string faults;
  std::string out;  // the whole document; "" when the text is the HTTP client's own
  std::string generation = "legacy";
  std::string settings = "{}";  // members added to the scenario (the channel's own faults)
  long peakLimitKiB = kPeakLimitKiB;
};

const std::vector<answerCase>& answerCases() {
  static const std::vector<answerCase> cases = {
      {"exactlyTheLimit", R"([{"match":{"index":2},"pad_to":2097152}])", kLedDone},
      {"oneByteOverTheLimit", R"([{"match":{"index":2},"pad_to":2097153}])",
       failureDocument("camera response exceeded limit")},
      {"exactlyTheLimitGzip", R"([{"match":{"index":2},"pad_to":2097152,"gzip":true}])", kLedDone},
      {"oneByteOverTheLimitGzip", R"([{"match":{"index":2},"pad_to":2097153,"gzip":true}])",
       failureDocument("camera response exceeded limit")},
      // About 5 KiB on the wire, 5 MB inflated.
      {"gzipBombFewKiB", R"([{"match":{"index":2},"gzip_bomb":5000000}])",
       failureDocument("camera response exceeded limit")},
      // About 100 KiB on the wire, 100 MB inflated: inflating it whole would
      // break the memory bound.
      {"gzipBomb100MB", R"([{"match":{"index":2},"gzip_bomb":100000000}])",
       failureDocument("camera response exceeded limit")},
      {"gzipBombChunked", R"([{"match":{"index":2},"gzip_bomb":5000000,"chunked":true,"chunk_size":4096}])",
       failureDocument("camera response exceeded limit")},
      {"overTheLimitChunked", R"([{"match":{"index":2},"pad_to":3000000,"chunked":true,"chunk_size":65536}])",
       failureDocument("camera response exceeded limit")},
      {"malformedChunked", R"([{"match":{"index":2},"malformed_chunked":true}])", ""},
      {"hugeHeader", R"([{"match":{"index":2},"headers":[["X-Padding",")" + std::string(3000000, 'a') + R"("]]}])",
       ""},
      {"manyHeaders", [] {
         std::string headers = R"([{"match":{"index":2},"headers":[)";
         for (int i = 0; i < 20000; ++i) {
           // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
           // a literal added in front of a temporary string.
           headers += i ? R"(,["X-H)" : R"(["X-H)";
           headers += std::to_string(i);
           headers += R"(","v"])";
         }
         return headers + "]}]";
       }(),
       ""},
      {"nested100000Deep", bodyFault("{\"a\":" + nested(100000) + "}"), failureDocument("camera returned invalid JSON")},
      {"nested100000DeepObjects", bodyFault([] {
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s + "0" + std::string(100000, '}');
       }()),
       failureDocument("camera returned invalid JSON")},
      // Deep but within the reader's bound: read, then written back out.
      {"nested9000DeepPrinted", bodyFault(envelopeAnswer("{\"deep\":" + nested(9000) + "}")),
       setDocument("led", "{\"deep\":" + nested(9000) + "}")},
      {"numberBeyondDouble", bodyFault(envelopeAnswer(R"({"v":1e400})")), failureDocument("camera returned invalid JSON")},
      {"negativeNumberBeyondDouble", bodyFault(envelopeAnswer(R"({"v":-1e400})")),
       failureDocument("camera returned invalid JSON")},
      {"numberBelowDouble", bodyFault(envelopeAnswer(R"({"v":1e-400,"w":-1e-400})")),
       setDocument("led", R"({"v":0,"w":-0})")},
      {"negativeZero", bodyFault(envelopeAnswer(R"({"v":-0,"w":-0.0})")),
       setDocument("led", R"({"v":-0,"w":-0})")},
      {"negativeZeroCode", bodyFault(R"({"error_code":-0,"result":{"responses":[{"error_code":-0.0,"result":{}}]}})"),
       setDocument("led", "{}")},
      {"codeBeyondInt64", bodyFault(R"({"error_code":0,"result":{"responses":[{"error_code":1e300}]}})"),
       failureDocument("camera returned error -9223372036854775808: setLedStatus is unsupported or failed")},
      {"longDigitString", bodyFault(envelopeAnswer("{\"v\":" + std::string(100000, '9') + "}")),
       failureDocument("camera returned invalid JSON")},
      {"nulInText", bodyFault(envelopeAnswer(R"({"v":"a\u0000b<\u2028>"})")),
       setDocument("led", R"({"v":"a\u0000b\u003c\u2028\u003e"})")},
      // Lone and misordered surrogate escapes, in texts and keys, read as
      // U+FFFD; keys equal after that: the later wins. A pair stays one.
      {"loneSurrogates",
       bodyFault(envelopeAnswer(R"({"a":"\ud800x\udc00","\ude00\ud83d":1,"\udbff":2,"\udfff":3,"p":"\ud83d\ude00"})")),
       setDocument("led", "{\"a\":\"\xEF\xBF\xBDx\xEF\xBF\xBD\",\"p\":\"\xF0\x9F\x98\x80\","
                          "\"\xEF\xBF\xBD\":3,\"\xEF\xBF\xBD\xEF\xBF\xBD\":1}")},
      {"exponentBeyondInt", bodyFault(envelopeAnswer(R"({"v":1e2147483648})")),
       failureDocument("camera returned invalid JSON")},
      // Within the limit but a million values: the decoded answer must not
      // multiply the 2 MiB many times over.
      {"millionSmallValues", bodyFault(envelopeAnswer("{\"v\":[" + zeros(1048000) + "]}")),
       setDocument("led", "{\"v\":[" + zeros(1048000) + "]}")},
      // The same bound for the other shapes: many small objects, and one
      // object of many members in reverse order, the inner result itself.
      {"manySmallObjects", bodyFault(envelopeAnswer("{\"v\":[" + smallObjects(262000) + "]}")),
       setDocument("led", "{\"v\":[" + smallObjects(262000) + "]}")},
      {"manyMembersReversed", bodyFault(envelopeAnswer(members(190000, true))),
       setDocument("led", members(190000, false))},
      // The encrypted channels' own large answers: a secure "response" of
      // 1.5 MB once decoded (its padding, or the JSON under it, is then
      // wrong; either is refused), one that makes the wrapper too large, and
      // TPAP frames at and just over the limit.
      {"secureResponseLarge", "[]", "", "secure",
       R"({"secure_answers":[{"response":")" + std::string(2000000, 'A') + R"("}]})"},
      {"secureResponseOverTheLimit", "[]", failureDocument("camera response exceeded limit"), "secure",
       R"({"secure_answers":[{"response":")" + std::string(2100000, 'A') + R"("}]})"},
      {"tpapFrameAtTheLimit", "[]", failureDocument("camera response failed CCM authentication"), "tpap",
       R"({"tpap":{"iterations":1000,"frame_faults":[{"frame":0,"length":2097152}]}})"},
      {"tpapFrameOverTheLimit", "[]", failureDocument("camera response exceeded limit"), "tpap",
       R"({"tpap":{"iterations":1000,"frame_faults":[{"frame":0,"length":2097153}]}})"},
  };
  return cases;
}

void PrintTo(const answerCase& c, std::ostream* os) { *os << c.name; }

// Under qemu-user the resident set sampled is the emulator's (its code
// cache and its own copy of the program), not the driver's.
constexpr const char* kEmulatedMemory = "peak memory is not measured under an emulator: it would be the emulator's";
// The lower bounds of the time limit stay (an emulator only slows the driver
// down); the margins above it would measure the emulator's start and speed.
constexpr const char* kEmulatedTime = "the bound above the time limit is not checked under an emulator";

class hostileAnswer : public ::testing::TestWithParam<answerCase> {};

TEST_P(hostileAnswer, endsInOneDocumentWithinMemory) {
  const auto& c = GetParam();
  auto scenario = hostileCamera(c.faults);
  scenario["generation"] = c.generation;
  const auto settings = boost::json::parse(c.settings);
  for (const auto& [key, value] : settings.as_object()) scenario[key] = value;
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario)));
  auto measured = runDriverMeasured(request(sim.address()));
  const auto& o = measured.run;
  expectOneDocument(o);
  if (!c.out.empty()) {
    EXPECT_EQ(o.out, c.out);
  } else {
    EXPECT_EQ(o.status, 1) << o.out.substr(0, 300);
  }
  if (underEmulator()) GTEST_SKIP() << kEmulatedMemory;
  EXPECT_GT(measured.peakKiB, 0);
  EXPECT_LT(measured.peakKiB, c.peakLimitKiB);
  RecordProperty("peak_kib", std::to_string(measured.peakKiB));
  std::cout << "peak memory of the driver: " << measured.peakKiB << " KiB\n";
}

INSTANTIATE_TEST_SUITE_P(answers, hostileAnswer, ::testing::ValuesIn(answerCases()),
                         caseName);

// --- Answer shapes: one answer within 24 MiB, a probe of them within 48 MiB

class hostileShape : public ::testing::TestWithParam<answerShape> {};

// A set answered with the shape: its result exactly, within the bound of one answer.
TEST_P(hostileShape, setWithinTheBoundOfOneAnswer) {
  const auto& c = GetParam();
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(hostileCamera(shapeFault(c.body)))));
  auto measured = runDriverMeasured(request(sim.address()));
  expectOneDocument(measured.run);
  EXPECT_TRUE(measured.run.out == setDocument("led", c.result)) << measured.run.out.substr(0, 300);
  if (underEmulator()) GTEST_SKIP() << kEmulatedMemory;
  EXPECT_GT(measured.peakKiB, 0);
  EXPECT_LT(measured.peakKiB, kPeakLimitKiB);
  std::cout << "peak memory of the driver: " << measured.peakKiB << " KiB\n";
}

// Every probe row answered with the shape: each row's result exactly, within
// the bound of a probe.
TEST_P(hostileShape, probeOfEveryRowWithinTheBoundOfAProbe) {
  const auto& c = GetParam();
  // Eleven answers of 2 MiB, and their document, take a sanitized driver on
  // a busy machine far longer than the runner's usual limit.
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(hostileCamera(shapeFault(c.body))), 300));
  auto measured = runDriverMeasured(requestDocument(sim.address(), kUser, kPassword, "probe"), kLongRun);
  const auto& o = measured.run;
  expectOneDocument(o);
  EXPECT_EQ(o.status, 0);
  boost::system::error_code ec;
  boost::json::parse_options deep;
  deep.max_depth = 20000;
  const auto doc = boost::json::parse(o.out, ec, {}, deep);
  ASSERT_FALSE(ec);
  EXPECT_EQ(doc.at("capabilities").as_object().size(), 11u);
  EXPECT_EQ(doc.at("state").as_object().size(), 11u);
  // Each row's result stands in the document once, as the set writes it.
  if (c.result.size() > 2) {
    size_t rows = 0;
    for (size_t at = o.out.find(c.result); at != std::string::npos; at = o.out.find(c.result, at + 1)) ++rows;
    EXPECT_EQ(rows, 11u);
  }
  if (underEmulator()) GTEST_SKIP() << kEmulatedMemory;
  EXPECT_GT(measured.peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(measured.peakKiB, 48 * 1024);
#endif
  std::cout << "peak memory of the driver: " << measured.peakKiB << " KiB\n";
}

INSTANTIATE_TEST_SUITE_P(shapes, hostileShape, ::testing::ValuesIn(answerShapes()), caseName);

// --- Short of memory: one document whatever the limit ----------------------

// An address-space limit means nothing to a sanitized driver (ASan reserves
// terabytes of shadow at start) nor under an emulator, which maps the
// guest's memory its own way.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kOutOfMemory = failureDocument("out of memory");

class hostileShortOfMemory : public ::testing::TestWithParam<answerShape> {};

// From 20 to 90 MiB of address space in steps of 5, a set and a probe
// answered with the shape each print exactly one document: the one printed
// without a limit, or the out-of-memory document; never a cut one, never
// both, never another failure.
TEST_P(hostileShortOfMemory, printsTheWholeDocumentOrOutOfMemory) {
  if (kSanitized) GTEST_SKIP() << "address-space limits do not hold in a sanitized build";
  if (underEmulator()) GTEST_SKIP() << "address-space limits are not tried under an emulator: they would bound its own memory";
  const auto& c = GetParam();
  for (const std::string operation : {"set", "probe"}) {
    SCOPED_TRACE(operation);
    // Sixteen runs of a probe of 2 MiB answers take a while on a busy machine.
    simulator sim;
    ASSERT_TRUE(sim.start(boost::json::serialize(hostileCamera(shapeFault(c.body))), 300));
    const std::string input =
        operation == "set" ? request(sim.address()) : requestDocument(sim.address(), kUser, kPassword, "probe");
    const runOutcome unlimited = runDriver(input, {}, kLongRun);
    ASSERT_EQ(unlimited.status, 0) << unlimited.out.substr(0, 300);
    int completed = 0;
    for (size_t mib = 20; mib <= 90; mib += 5) {
      SCOPED_TRACE(std::to_string(mib) + " MiB");
      const runOutcome o = runDriver(input, {}, kLongRun, {.addressSpaceLimit = mib << 20});
      EXPECT_FALSE(o.timedOut);
      EXPECT_EQ(o.err, "");
      if (o.out == unlimited.out) {
        EXPECT_EQ(o.status, 0);
        ++completed;
      } else {
        EXPECT_EQ(o.out, kOutOfMemory) << o.out.substr(0, 300) << " ... " << o.out.size() << " bytes";
        EXPECT_EQ(o.status, 1);
      }
    }
    // The largest limits leave room enough.
    EXPECT_GT(completed, 0);
    std::cout << operation << ": whole document under " << completed << " of 15 limits\n";
  }
}

INSTANTIATE_TEST_SUITE_P(shapes, hostileShortOfMemory, ::testing::ValuesIn(answerShapes()), caseName);

// Every probe row answered with a million values: the probe keeps each row's
// answer as its written text, so it holds one decoded answer at a time rather
// than eleven (which once took 700 MB), and writes the document of 23 MB
// without assembling it.
TEST(hostileProbe, holdsOneDecodedAnswerAtATime) {
  auto scenario = hostileCamera("[]");
  scenario["default"] = boost::json::parse(R"({"error_code":0,"result":{"v":[)" + zeros(1048000) + "]}}");
  // Eleven answers of 2 MiB, each read twice, take an emulated driver on a
  // busy machine past the runner's usual limit.
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario), 300));
  auto measured = runDriverMeasured(requestDocument(sim.address(), kUser, kPassword, "probe"), kLongRun);
  const auto& o = measured.run;
  expectOneDocument(o);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.size(), 23056468u);
  if (underEmulator()) GTEST_SKIP() << kEmulatedMemory;
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(measured.peakKiB, 48 * 1024);
#endif
  std::cout << "peak memory of the driver: " << measured.peakKiB << " KiB\n";
}

// The bundled camera's ordinary probe, for the bound on everyday work.
TEST(hostileProbe, ordinaryProbeStaysSmall) {
  auto scenario = hostileCamera("[]");
  scenario["methods"] = boost::json::parse(R"({"getDeviceInfo": {"result": {"device_info": {"basic_info":
      {"device_alias": "Test Lab", "device_model": "SIM-L1", "sw_version": "0.9.0-sim"}}}},
      "getLedStatus": {"result": {"led": {"config": {"enabled": "on"}}}}})");
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario)));
  auto measured = runDriverMeasured(requestDocument(sim.address(), kUser, kPassword, "probe"));
  expectOneDocument(measured.run);
  EXPECT_EQ(measured.run.status, 0);
  if (underEmulator()) GTEST_SKIP() << kEmulatedMemory;
  EXPECT_GT(measured.peakKiB, 0);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(measured.peakKiB, 8 * 1024);
#endif
  std::cout << "peak memory of the driver: " << measured.peakKiB << " KiB\n";
}

// --- Nobody reading: the driver's own SIGPIPE protection -------------------

// A caller that has stopped reading must not kill the driver, however much
// the camera makes it write: a refused login and a probe of 23 MB, each with
// standard output closed. Two runs in one test process, so that the second
// starts after the test has ignored SIGPIPE for its own writes, which the
// runner must not hand down.
TEST(hostileReader, closedOutputDoesNotKillTheDriver) {
  auto refusing = hostileCamera("[]");
  refusing["password"] = "not-the-password";
  auto large = hostileCamera("[]");
  large["default"] = boost::json::parse(R"({"error_code":0,"result":{"v":[)" + zeros(1048000) + "]}}");
  struct readerCase {
    const char* name;
    boost::json::object scenario;
    int status;
  };
  const readerCase cases[] = {{"refusedLogin", refusing, 1}, {"probeOf23MB", large, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    simulator sim;
    ASSERT_TRUE(sim.start(boost::json::serialize(c.scenario), 300));
    auto measured = runDriverMeasured(requestDocument(sim.address(), kUser, kPassword, "probe"), kLongRun,
                                      {.closeOutput = true});
    const auto& o = measured.run;
    EXPECT_FALSE(o.timedOut);
    // Killed by a signal, the run would show -1.
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, "");
    // Only that the driver was seen running; the figure is the emulator's there.
    if (!underEmulator()) EXPECT_GT(measured.peakKiB, 0);
  }
}

// --- Time limit: every case runs into the 8 seconds of one request --------

struct deadlineCase {
  const char* name;
  const char* faults;  // of the simulator; every fault hits the first request
};

const deadlineCase kDeadlines[] = {
    {"silentAfterAccept", R"([{"match":{"index":0},"stall":"connect"}])"},
    {"stalledHandshake", R"([{"match":{"index":0},"stall":"handshake"}])"},
    {"silentAfterRequest", R"([{"match":{"index":0},"stall":"request"}])"},
    // 400 bytes at one every 40 ms would take 16 seconds.
    {"bodyTrickled", R"([{"match":{"index":0},"pad_to":400,"trickle_ms":40}])"},
    // Spaces compress to a few dozen bytes; at 300 ms each that is still
    // well over the limit.
    {"gzipBodyTrickled", R"([{"match":{"index":0},"pad_to":400,"trickle_ms":300,"gzip":true}])"},
    {"chunkedBodyTrickled", R"([{"match":{"index":0},"pad_to":400,"trickle_ms":40,"chunked":true,"chunk_size":1}])"},
};

void PrintTo(const deadlineCase& c, std::ostream* os) { *os << c.name; }

class hostileDeadline : public ::testing::TestWithParam<deadlineCase> {};

// The limit is on the request as a whole, so each byte arriving well within
// any per-read timeout does not extend it; more than 7 seconds shows that it
// was the limit that ended the run.
TEST_P(hostileDeadline, endsAtTheTimeLimit) {
  simulator sim;
  auto scenario = hostileCamera(GetParam().faults);
  scenario["connection_seconds"] = 30;
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario)));
  auto o = runDriver(request(sim.address()));
  expectOneDocument(o);
  EXPECT_EQ(o.status, 1);
  EXPECT_GT(o.elapsed.count(), kDeadlineMs - 1000);
  std::cout << "ended after " << o.elapsed.count() << " ms: " << o.out;
  if (underEmulator()) GTEST_SKIP() << kEmulatedTime;
  EXPECT_LT(o.elapsed.count(), kDeadlineMs + kMarginMs);
}

INSTANTIATE_TEST_SUITE_P(stalls, hostileDeadline, ::testing::ValuesIn(kDeadlines),
                         caseName);

// The limit belongs to each request, not to the run: three answers of 3
// seconds each outlast one limit together and the set still succeeds.
TEST(hostileTimeLimit, eachRequestHasALimitOfItsOwn) {
  simulator sim;
  ASSERT_TRUE(sim.start(boost::json::serialize(hostileCamera(R"([{"match":{},"delay_ms":3000}])"))));
  auto o = runDriver(request(sim.address()));
  expectOneDocument(o);
  EXPECT_EQ(o.out, kLedDone);
  const auto requests = sim.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(recordText(r, "fault"), "delay");
  EXPECT_GT(o.elapsed.count(), kDeadlineMs);
  std::cout << "ended after " << o.elapsed.count() << " ms\n";
  if (underEmulator()) GTEST_SKIP() << kEmulatedTime;
  EXPECT_LT(o.elapsed.count(), 9000 + kMarginMs);
}

// --- Raw peers: bytes no simulator would send ------------------------------

// A loopback address of this test's own for a scripted peer.
std::string peerAddress(int caseIndex, int attempt) {
  return "127.71." + std::to_string(caseIndex + 1) + "." + std::to_string(10 + attempt);
}

struct rawCase {
  const char* name;
  bool plainTCP;
  std::string bytes;
  size_t piece = 0;
  int pauseMs = 0;
  bool deadline = false;  // the case runs into the time limit
};

const std::vector<rawCase>& rawCases() {
  static const std::vector<rawCase> cases = {
      {"tlsGarbage", true, std::string("\x16\x03\x01\xff\xff", 5) + std::string(4096, '\xa5')},
      {"httpInsteadOfTls", true, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"},
      {"alertInsteadOfHello", true, std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
      {"notHttp", false, "SSH-2.0-OpenSSH_9.2\r\n\r\n"},
      {"statusLineOnly", false, "HTTP/1.1 200 OK\r\n"},
      {"shortBody", false, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"error_code\":0}"},
      {"hugeContentLength", false, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n{}"},
      {"negativeContentLength", false, "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n{}"},
      {"chunkSizeOverflow", false,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n{}\r\n0\r\n\r\n"},
      {"nulInStatusLine", false, std::string("HTTP/1.1 200\0OK\r\nContent-Length: 2\r\n\r\n{}", 40)},
      {"statusOutOfRange", false, "HTTP/1.1 99999 OK\r\nContent-Length: 2\r\n\r\n{}"},
      // The answer's head one byte every 50 ms: about 12 seconds in all.
      {"headTrickled", false, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Slow: " + std::string(150, 'x') +
                                  "\r\nContent-Length: 2\r\n\r\n{}",
       1, 50, true},
  };
  return cases;
}

void PrintTo(const rawCase& c, std::ostream* os) { *os << c.name; }

class hostilePeer : public ::testing::TestWithParam<rawCase> {};

TEST_P(hostilePeer, endsInOneDocument) {
  const auto& c = GetParam();
  int index = 0;
  while (std::string_view(rawCases()[index].name) != c.name) ++index;
  std::unique_ptr<tlsPeer> peer;
  std::string address;
  for (int attempt = 0; attempt < 20; ++attempt) {
    address = peerAddress(index, attempt);
    peerOptions options{.address = address, .plainTCP = c.plainTCP, .lifetime = std::chrono::milliseconds(20000)};
    peerReply reply{.bytes = c.bytes, .piece = c.piece, .pause = std::chrono::milliseconds(c.pauseMs)};
    peer = std::make_unique<tlsPeer>(options, std::vector<peerReply>{reply});
    if (peer->startError().empty()) break;
  }
  ASSERT_EQ(peer->startError(), "");
  auto o = runDriver(request(address));
  expectOneDocument(o);
  EXPECT_EQ(o.status, 1) << o.out;
  std::cout << "ended after " << o.elapsed.count() << " ms: " << o.out;
  if (c.deadline) {
    EXPECT_GT(o.elapsed.count(), kDeadlineMs - 1000);
    if (underEmulator()) GTEST_SKIP() << kEmulatedTime;
    EXPECT_LT(o.elapsed.count(), kDeadlineMs + kMarginMs);
  } else {
    EXPECT_LT(o.elapsed.count(), kDeadlineMs - 1000) << "a refusal should not wait for the time limit";
  }
}

INSTANTIATE_TEST_SUITE_P(peers, hostilePeer, ::testing::ValuesIn(rawCases()),
                         caseName);

// --- Redirects: wherever they point, every connection goes to the camera ----

struct redirectCase {
  const char* name;
  const char* location;  // "{decoy}" stands for the decoy's address, "{camera}" for the camera's
  bool loops;            // the target redirects again, without end
};

const redirectCase kRedirects[] = {
    {"otherHost", "https://{decoy}/moved", false},
    {"otherHostAndPort", "https://{decoy}:8443/moved", false},
    {"cameraOtherPort", "https://{camera}:8443/moved", false},
    {"plainHttpPort80", "http://{decoy}/moved", false},
    {"hostName", "https://localhost:8443/moved", false},
    {"userInfo", "https://admin:secret@{decoy}/moved", false},
    {"loopOnCamera", "/moved", true},
    {"loopThroughOtherHost", "https://{decoy}:8443/moved", true},
};

void PrintTo(const redirectCase& c, std::ostream* os) { *os << c.name; }

class hostileRedirect : public ::testing::TestWithParam<redirectCase> {};

std::string substituted(std::string text, std::string_view key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// The camera is a scripted peer here, so that its address is known before
// the redirect is written: negotiation, legacy login, then the redirect
// answer to the set; the peer counts every connection it takes, and decoys
// on every other address and port the redirect could lead to count theirs.
TEST_P(hostileRedirect, everyConnectionGoesToTheCamera) {
  const auto& c = GetParam();
  int index = 0;
  while (std::string_view(kRedirects[index].name) != c.name) ++index;
  // Addresses of this case's own; another pair when one is taken.
  std::string camera, decoy;
  std::vector<std::unique_ptr<decoyListener>> decoys;
  std::unique_ptr<tlsPeer> peer;
  for (int attempt = 0; attempt < 10; ++attempt) {
    camera = "127.72." + std::to_string(index + 1) + "." + std::to_string(10 + 2 * attempt);
    decoy = "127.72." + std::to_string(index + 1) + "." + std::to_string(11 + 2 * attempt);
    std::vector<std::pair<std::string, int>> elsewhere{{decoy, 443}, {decoy, 8443}, {decoy, 80}, {camera, 8443}};
    // Only one test may hold this one.
    if (std::string_view(c.location).find("localhost") != std::string_view::npos) {
      elsewhere.emplace_back("127.0.0.1", 8443);
    }
    decoys.clear();
    bool listening = true;
    for (const auto& [address, port] : elsewhere) {
      decoys.push_back(std::make_unique<decoyListener>(address, port));
      listening = listening && decoys.back()->startError().empty();
    }
    const std::string location = substituted(substituted(c.location, "{decoy}", decoy), "{camera}", camera);
    std::vector<peerReply> replies{
        {.bytes = httpAnswer(200, R"({"error_code":0})")},
        {.bytes = httpAnswer(200, R"({"error_code":0,"result":{"stok":"0badcafe0042"}})")},
        {.bytes = httpAnswer(307, "", {"Location: " + location})},
    };
    if (!c.loops) replies.push_back({.bytes = httpAnswer(200, envelopeAnswer(R"({"moved":1})"))});
    peer = std::make_unique<tlsPeer>(peerOptions{.address = camera, .lifetime = std::chrono::milliseconds(20000)},
                                     replies);
    if (listening && peer->startError().empty()) break;
  }
  ASSERT_EQ(peer->startError(), "");
  for (const auto& d : decoys) ASSERT_EQ(d->startError(), "");

  auto o = runDriver(request(camera));
  expectOneDocument(o);
  const auto seen = peer->requests();
  if (c.loops) {
    EXPECT_EQ(o.status, 1);
    // The set and its redirects up to the client's limit, all on the camera.
    EXPECT_GE(seen.size(), 12u);
    EXPECT_LE(seen.size(), 13u);
  } else {
    EXPECT_EQ(o.out, "{\"control\":\"led\",\"ok\":true,\"result\":{\"moved\":1}}\n");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[3].find(" /moved HTTP/1.1\r\n") != std::string::npos) << seen[3].substr(0, 200);
  }
  for (const auto& d : decoys) EXPECT_EQ(d->connections(), 0);
  std::cout << seen.size() << " requests on the camera: " << o.out;
}

INSTANTIATE_TEST_SUITE_P(redirects, hostileRedirect, ::testing::ValuesIn(kRedirects),
                         caseName);

// --- Work the camera may ask for: refused before it is done ----------------

// The registration answer (request index 2 of a TPAP login: negotiation,
// discover, registration) replaced by this result.
std::string registrationFault(std::string_view result) {
  return R"([{"match":{"index":2},"body":)" +
         boost::json::serialize(boost::json::string(R"({"error_code":0,"result":)" + std::string(result) + "}")) + "}]";
}

// The P-256 generator, uncompressed, in base64: a valid camera share.
constexpr std::string_view kShare =
    "BGsX0fLhLEJH+Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT+NC4v4af5uO5+tKfA+eFivOM1drMV7Oy7ZAaDe/UfU=";

std::string registration(std::string_view iterations, std::string_view extra = "null") {
  return R"({"dev_salt":"c2FsdA==","dev_share":")" + std::string(kShare) + R"(","dev_random":"cmFuZG9t","iterations":)" +
         std::string(iterations) + R"(,"extra_crypt":)" + std::string(extra) + "}";
}

struct workCase {
  const char* name;
  std::string result;  // the registration result
  const char* error;
};

const std::vector<workCase>& workCases() {
  static const std::vector<workCase> cases = {
      {"iterationsJustOverTheBound", registration("10000001"), "camera returned invalid SPAKE2+ iteration count"},
      {"iterationsHuge", registration("1e300"), "camera returned invalid SPAKE2+ iteration count"},
      {"iterationsBeyondInt64", registration("9.3e18"), "camera returned invalid SPAKE2+ iteration count"},
      {"iterationsNegativeHuge", registration("-1e300"), "camera returned invalid SPAKE2+ iteration count"},
      {"roundsBeyondInt64", registration("1", R"({"type":"password_shadow","params":{"passwd_id":5,
         "passwd_prefix":"$5$rounds=99999999999999999999$salt"}})"),
       "invalid password-shadow rounds"},
      {"roundsNegativeBeyondInt64", registration("1", R"({"type":"password_shadow","params":{"passwd_id":5,
         "passwd_prefix":"$5$rounds=-99999999999999999999$salt"}})"),
       "invalid password-shadow rounds"},
      {"roundsNoNumber", registration("1", R"({"type":"password_shadow","params":{"passwd_id":5,
         "passwd_prefix":"rounds=x999999999$salt"}})"),
       "invalid password-shadow rounds"},
  };
  return cases;
}

void PrintTo(const workCase& c, std::ostream* os) { *os << c.name; }

class hostileWork : public ::testing::TestWithParam<workCase> {};

// A count of 10,000,001 iterations would cost more than thirty million HMACs
// and a huge "rounds=" value up to a billion SHA-256 rounds; both must be
// refused before any of that work, which the time shows (a bound far below
// the work, not a speed target). A well-formed "rounds=999999999" is
// legitimate work the camera may ask for and is not run here.
TEST_P(hostileWork, refusedBeforeTheWork) {
  const auto& c = GetParam();
  simulator sim;
  auto scenario = boost::json::parse(R"({"generation": "tpap", "password": "secret", "tpap": {"iterations": 1000}})")
                      .as_object();
  scenario["faults"] = boost::json::parse(registrationFault(c.result));
  ASSERT_TRUE(sim.start(boost::json::serialize(scenario)));
  auto o = runDriver(request(sim.address()));
  expectOneDocument(o);
  EXPECT_EQ(o.out, failureDocument(c.error));
  EXPECT_LT(o.elapsed.count(), 3000);
  EXPECT_EQ(sim.requests().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(work, hostileWork, ::testing::ValuesIn(workCases()),
                         caseName);

}  // namespace
}  // namespace brindlecap::testing
