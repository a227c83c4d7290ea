// Reading camera answers: decoding, code truncation and the member rules that
// give every missing or mistyped member a defined value.
#include "brindlecap/protocol/answer.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer_detail.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace brindlecap {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const std::string kInvalid = "error: camera returned invalid JSON";

std::string decoded(std::string_view body) {
  const auto got = decodeObject(byteView(body));
  return got ? json::write(json::value(*got)) : "error: " + got.error().message;
}

struct decodeCase {
  const char* name;
  std::string body;
  std::string want;
};

void PrintTo(const decodeCase& c, std::ostream* os) { *os << c.name; }

class decodeObjectTest : public ::testing::TestWithParam<decodeCase> {};

TEST_P(decodeObjectTest, decodes) { EXPECT_EQ(decoded(GetParam().body), GetParam().want); }

const decodeCase kDecode[] = {
    {"object", R"({"error_code":0,"result":{"stok":"abc"}})", R"({"error_code":0,"result":{"stok":"abc"}})"},
    {"nullIsEmptyObject", "null", "{}"},
    {"nullWithWhiteSpace", " \r\n null \n", "{}"},
    {"emptyBody", "", kInvalid},
    {"whiteSpaceOnly", "  ", kInvalid},
    {"array", "[]", kInvalid},
    {"string", "\"ok\"", kInvalid},
    {"number", "0", kInvalid},
    {"boolean", "true", kInvalid},
    {"trailingText", "{} x", kInvalid},
    {"twoObjects", "{}{}", kInvalid},
    {"truncated", R"({"error_code":0)", kInvalid},
    {"htmlErrorPage", "<html>502</html>", kInvalid},
    {"numberTooLarge", R"({"error_code":1e400})", kInvalid},
    {"numberTooSmallIsZero", R"({"error_code":-1e-400})", R"({"error_code":-0})"},
    {"deepButWithinLimit", "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}",
     "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}"},
    {"tooDeep", "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}", kInvalid},
};
INSTANTIATE_TEST_SUITE_P(bodies, decodeObjectTest, ::testing::ValuesIn(kDecode),
                         testing::caseName);

// Codes: truncated toward zero; outside the signed 64-bit range (2^63 itself
// included), infinite or NaN give the most negative value, never 0.
TEST(truncatedCode, table) {
  const struct {
    double in;
    int64_t want;
  } cases[] = {
      {-40211.7, -40211},
      {40211.9, 40211},
      {-0.9, 0},
      {-0.0, 0},
      {0, 0},
      {-9223372036854775808.0, kMin},
      {9223372036854774784.0, 9223372036854774784},
      {9223372036854775807.0, kMin},
      {1e30, kMin},
      {-1e30, kMin},
      {std::numeric_limits<double>::infinity(), kMin},
      {-std::numeric_limits<double>::infinity(), kMin},
      {std::nan(""), kMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::truncatedCode(c.in), c.want);
  }
}

// One answer per row, read the way the login negotiation and the channels
// read it: the code, "result"/"stok", "result" as written back, and the list
// "result"/"data"/"encrypt_type" with whether it holds the string "3".
struct rulesCase {
  const char* name;
  std::string body;
  int64_t code;
  std::string stok;
  std::string result;
  size_t encryptTypes;
  bool holdsThree;
};

void PrintTo(const rulesCase& c, std::ostream* os) { *os << c.name; }

class readingRulesTest : public ::testing::TestWithParam<rulesCase> {};

TEST_P(readingRulesTest, reads) {
  const rulesCase& c = GetParam();
  const auto answer = decodeObject(byteView(c.body));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(errorCode(*answer), c.code);
  const json::object& result = resultObject(*answer);
  EXPECT_EQ(memberText(result, "stok"), c.stok);
  EXPECT_EQ(json::write(json::value(result)), c.result);
  const json::object& data = memberObject(result, "data");
  EXPECT_EQ(memberList(data, "encrypt_type").size(), c.encryptTypes);
  const auto it = data.find("encrypt_type");
  EXPECT_EQ(stringListContains(it == data.end() ? json::value() : it->second, "3"), c.holdsThree);
}

const rulesCase kRules[] = {
    {"empty", "{}", 0, "", "{}", 0, false},
    {"null", "null", 0, "", "{}", 0, false},
    {"codeTruncated", R"({"error_code":-40211.7})", -40211, "", "{}", 0, false},
    {"codeAsStringIsZero", R"({"error_code":"-40211"})", 0, "", "{}", 0, false},
    {"codeBooleanIsZero", R"({"error_code":true})", 0, "", "{}", 0, false},
    {"codeNullIsZero", R"({"error_code":null})", 0, "", "{}", 0, false},
    {"codeListIsZero", R"({"error_code":[-1]})", 0, "", "{}", 0, false},
    {"codeOutOfRange", R"({"error_code":1e30})", kMin, "", "{}", 0, false},
    {"codeJustOutOfRange", R"({"error_code":9223372036854775807})", kMin, "", "{}", 0, false},
    {"codeMostNegative", R"({"error_code":-9223372036854775808})", kMin, "", "{}", 0, false},
    {"otherKeyCaseIgnored", R"({"Error_Code":-1,"Result":{"stok":"x"}})", 0, "", "{}", 0, false},
    {"token", R"({"error_code":0,"result":{"stok":"abc"}})", 0, "abc", R"({"stok":"abc"})", 0, false},
    {"tokenNumberIsEmpty", R"({"result":{"stok":5}})", 0, "", R"({"stok":5})", 0, false},
    {"tokenNullIsEmpty", R"({"result":{"stok":null}})", 0, "", R"({"stok":null})", 0, false},
    {"tokenListIsEmpty", R"({"result":{"stok":["abc"]}})", 0, "", R"({"stok":["abc"]})", 0, false},
    {"resultListIsEmpty", R"({"result":[{"stok":"abc"}]})", 0, "", "{}", 0, false},
    {"resultStringIsEmpty", R"({"result":"abc"})", 0, "", "{}", 0, false},
    {"resultNullIsEmpty", R"({"result":null})", 0, "", "{}", 0, false},
    {"secureOffered", R"({"error_code":-40413,"result":{"data":{"encrypt_type":["3"]}}})", -40413, "",
     R"({"data":{"encrypt_type":["3"]}})", 1, true},
    {"threeAmongOthers", R"({"result":{"data":{"encrypt_type":["1","2","3"]}}})", 0, "",
     R"({"data":{"encrypt_type":["1","2","3"]}})", 3, true},
    {"numberThreeDoesNotCount", R"({"result":{"data":{"encrypt_type":[3,"03"," 3","3 "]}}})", 0, "",
     R"({"data":{"encrypt_type":[3,"03"," 3","3 "]}})", 4, false},
    {"nestedListDoesNotCount", R"({"result":{"data":{"encrypt_type":[["3"]]}}})", 0, "",
     R"({"data":{"encrypt_type":[["3"]]}})", 1, false},
    {"stringInPlaceOfList", R"({"result":{"data":{"encrypt_type":"3"}}})", 0, "", R"({"data":{"encrypt_type":"3"}})",
     0, false},
    {"dataNotObject", R"({"result":{"data":["3"]}})", 0, "", R"({"data":["3"]})", 0, false},
};
INSTANTIATE_TEST_SUITE_P(answers, readingRulesTest, ::testing::ValuesIn(kRules),
                         testing::caseName);

// The missing cases hand out one shared empty object and list, so a caller
// may keep the reference after the answer is gone.
TEST(readingRules, emptyFallbacksOutliveTheAnswer) {
  const json::object* first = nullptr;
  const json::list* firstList = nullptr;
  {
    const json::object answer{{"result", json::value(1)}};
    first = &resultObject(answer);
    firstList = &memberList(answer, "result");
  }
  EXPECT_TRUE(first->empty());
  EXPECT_TRUE(firstList->empty());
  EXPECT_EQ(first, &memberObject(json::object{}, "x"));
}

TEST(readingRules, memberCodeReadsAnyKey) {
  const auto answer = decodeObject(byteView(R"({"start_seq":12.9,"user_hash_type":"1"})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(memberCode(*answer, "start_seq"), 12);
  EXPECT_EQ(memberCode(*answer, "user_hash_type"), 0);
  EXPECT_EQ(memberCode(*answer, "missing"), 0);
}

}  // namespace
}  // namespace brindlecap
