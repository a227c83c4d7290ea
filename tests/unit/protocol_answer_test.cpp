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

// Both code tables below expect this value for a number that does not fit int64_t. A genuine
// -9223372036854775808 reads as the same value, so the two cannot be told apart afterwards.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
// The case tables copy this string while they are initialised at start-up, which runs in order of
// definition within a file, so it has to stay above them.
const std::string kInvalid = "error: camera returned invalid JSON";

// The value written from the answer's flat form; absent (and a top-level
// null) as the object without members it reads as.
std::string written(const json::answer& answer, json::view v) {
  // Only the view itself is tested, so a null inside it is still written: a body of null gives {},
  // while {"stok":null} comes back unchanged.
  if (v.isAbsent() || v.isNull()) return "{}";
  return json::write(json::writtenFromFlatForm({answer, v.node()}));
}

// Folds success and failure into one string, so that a table row needs a single expected column.
// The "error: " prefix keeps a message from being taken for written JSON.
std::string decoded(std::string_view body) {
  const auto got = decodeObject(byteView(body));
  return got ? written(*got, got->root()) : "error: " + got.error().message;
}

struct decodeCase {
  const char* name;
  std::string body;
  // Either the object as written back or kInvalid, which already carries the prefix that decoded()
  // adds.
  std::string want;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it the
// struct would appear as a dump of its bytes.
void PrintTo(const decodeCase& c, std::ostream* os) { *os << c.name; }

class decodeObjectTest : public ::testing::TestWithParam<decodeCase> {};

TEST_P(decodeObjectTest, decodes) { EXPECT_EQ(decoded(GetParam().body), GetParam().want); }

// The two depth rows sit on either side of the limit: the outer object plus 9,999 lists makes
// 10,000 levels and is read, one more list is refused. The number rows differ by direction: 1e400
// overflows and spoils the whole body, while -1e-400 underflows to zero and keeps its sign, so it
// is written as -0.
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
  // Doubles just below 2^63 lie 1,024 apart, so 9223372036854774784 is the largest one that still
  // fits. The literal 9223372036854775807.0 has no double of its own and rounds up to 2^63, which
  // is already out of range. The row for -2^63 is in range and equals kMin by its own value.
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
    // Names the input in a failure, since all rows share the one comparison below.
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
  // Zero stands for a code of 0 as well as for a missing or mistyped one, so a row expecting 0
  // does not prove that the member was there.
  int64_t code;
  std::string stok;
  std::string result;
  // Counts elements of every type, so [3,"03"," 3","3 "] gives 4 although none of them is the
  // string "3".
  size_t encryptTypes;
  bool holdsThree;
};

void PrintTo(const rulesCase& c, std::ostream* os) { *os << c.name; }

class readingRulesTest : public ::testing::TestWithParam<rulesCase> {};

TEST_P(readingRulesTest, reads) {
  const rulesCase& c = GetParam();
  const auto answer = decodeObject(byteView(c.body));
  // The remaining checks dereference the answer, so a failed decode has to end the test here.
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(errorCode(*answer), c.code);
  const json::view result = resultObject(*answer);
  EXPECT_EQ(memberText(result, "stok"), c.stok);
  // The view points into the answer's flat form, so the two are handed over together.
  EXPECT_EQ(written(*answer, result), c.result);
  const json::view data = memberObject(result, "data");
  EXPECT_EQ(memberList(data, "encrypt_type").length(), c.encryptTypes);
  // Takes the raw member rather than the list read above, so the function has to turn down a
  // non-list itself: for "encrypt_type":"3" the length is 0 and the text alone does not count as a
  // match.
  EXPECT_EQ(stringListContains(memberValue(data, "encrypt_type"), "3"), c.holdsThree);
}

// Integer codes go through a double as well: 9223372036854775807 would fit int64_t, but rounds up
// to 2^63 and so ends as kMin. Key names are matched exactly, so "Error_Code" and "Result" count
// as missing. A "result" that is not an object reads as one without members, even when it is a
// list holding a good object.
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

// Members are looked up in the flat form's key order: in an object of many
// members, given in any order, every key is found, a later duplicate wins,
// and keys that sort between others are missing.
TEST(readingRules, membersOfAWideObject) {
  // Neither pass delivers the keys in sorted order, since text order differs from numeric order:
  // "k10" sorts before "k2". The lookup therefore depends on the decoder's sorting and not on the
  // order of the input.
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    std::string body = "{";
    constexpr int kCount = 100000;
    for (int i = 0; i < kCount; ++i) {
      const int k = descending ? kCount - 1 - i : i;
      // Only even numbers become keys, which leaves a missing odd key between them for the checks
      // below. The value is half the key's number, so "k100000" holds 50000.
      body += (i ? ",\"k" : "\"k") + std::to_string(2 * k) + "\":" + std::to_string(k);
    }
    // "k10" was written by the loop with the number 5; this later copy replaces it with text.
    body += R"(,"k10":"again","error_code":-5})";
    const auto answer = decodeObject(byteView(body));
    ASSERT_TRUE(answer);
    // The loop's 100,000 keys plus "error_code"; the repeated "k10" adds nothing.
    EXPECT_EQ(answer->root().memberCount(), kCount + 1u);
    EXPECT_EQ(errorCode(*answer), -5);
    // The samples take both ends and the middle, and leave out 5, whose key "k10" no longer holds
    // a number.
    for (int k : {0, 1, 2, kCount / 2, kCount - 1}) {
      EXPECT_EQ(memberNumber(*answer, "k" + std::to_string(2 * k)), k) << k;
      EXPECT_TRUE(memberValue(*answer, "k" + std::to_string(2 * k + 1)).isAbsent()) << k;
    }
    EXPECT_EQ(memberText(*answer, "k10"), "again");
    // The empty key sorts before every member and "l" after every one, so these two searches run
    // off either end of the order.
    EXPECT_TRUE(memberValue(*answer, "").isAbsent());
    EXPECT_TRUE(memberValue(*answer, "l").isAbsent());
  }
}

// The rules for "error_code" hold under any key: 12.9 is cut to 12, and the text "1" reads as 0,
// just like a missing member.
TEST(readingRules, memberCodeReadsAnyKey) {
  const auto answer = decodeObject(byteView(R"({"start_seq":12.9,"user_hash_type":"1"})"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(memberCode(*answer, "start_seq"), 12);
  EXPECT_EQ(memberCode(*answer, "user_hash_type"), 0);
  EXPECT_EQ(memberCode(*answer, "missing"), 0);
}

}  // namespace
}  // namespace brindlecap
