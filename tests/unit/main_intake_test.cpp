// Request intake: field matching, duplicates, null, type mismatches and the
// numeric value rule.
#include "brindlecap/main/intake.h"

#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>

namespace brindlecap {
namespace {

// Feeds the text to the reader in pieces of at most chunk bytes, counting
// what was handed out.
struct feeder {
  std::string text;
  // Seven bytes is less than a quoted key such as "password", which takes ten, so with this
  // default such keys reach the reader split over at least two calls and it has to join them.
  size_t chunk = 7;
  // Both the read position in text and the total that the limit tests compare with
  // kMaxRequestBytes. It stays at or below text.size(), so the subtraction in the call operator
  // cannot wrap.
  size_t given = 0;
  size_t operator()(char* buffer, size_t size) {
    // The smallest of the room offered, the piece size and what is left. With room for seven or
    // more, a 20-byte text goes out as 7, 7 and 6; after that n is 0 on every further call, which
    // marks the end of the input.
    size_t n = std::min({size, chunk, text.size() - given});
    std::memcpy(buffer, text.data() + given, n);
    given += n;
    return n;
  }
};

result<request> readFrom(const std::string& text) {
  feeder f{text};
  // std::ref lets readRequest work on this feeder and not on a copy. The feeder is gone when the
  // tests look at the request, so the request must not point into its text.
  return readRequest(std::ref(f));
}

// A row with an error is checked for its message alone, so its expected fields are unread. A row
// without one is checked in all six fields, where an empty text means that the field must have
// stayed empty.
struct intakeCase {
  const char* name;
  std::string document;
  // Expected fields when accepted.
  const char* host;
  const char* username;
  const char* password;
  const char* operation;
  const char* control;
  const char* value;  // json::write of Value; "null" for absent
  const char* error;  // exact text, or null when accepted
};

// Names the case in failure reports instead of dumping its bytes.
void PrintTo(const intakeCase& c, std::ostream* os) { *os << c.name; }

class intakeTest : public ::testing::TestWithParam<intakeCase> {};

TEST_P(intakeTest, decodes) {
  const intakeCase& c = GetParam();
  auto got = readFrom(c.document);
  if (c.error != nullptr) {
    // ASSERT leaves the test at once, so the error is asked only of a result that has failed.
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
    return;
  }
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Host, c.host);
  EXPECT_EQ(got->Username, c.username);
  EXPECT_EQ(got->Password.view(), c.password);
  EXPECT_EQ(got->Operation, c.operation);
  EXPECT_EQ(got->Control, c.control);
  EXPECT_EQ(json::write(got->Value), c.value);
  // A text value would be written with its quotes, so only an absent or null value gets here. Both
  // must leave Value absent, not merely written as null.
  if (std::string(c.value) == "null") {
    EXPECT_TRUE(got->Value.isAbsent());
  }
}

// Keys match whatever their case, even with U+017F, which folds to s, but user_name is another key
// than username. The last occurrence wins, with one difference: a later null leaves a text field
// as it was ("led" stays) but clears Value (5 becomes absent). A number in Value keeps its
// spelling, so 1.50 stays 1.50 and a huge exponent is no error. A lone surrogate in a text field
// becomes U+FFFD, the bytes ef bf bd. A mistyped text field fails the request even when a later
// occurrence is right.
const intakeCase kCases[] = {
    {"allFields", R"({"host":"10.0.0.2","username":"u","password":"p","operation":"set","control":"led","value":true})",
     "10.0.0.2", "u", "p", "set", "led", "true", nullptr},
    {"emptyObject", "{}", "", "", "", "", "", "null", nullptr},
    {"topLevelNull", " null ", "", "", "", "", "", "null", nullptr},
    {"capitalKeys", R"({"HOST":"10.0.0.2","UserName":"u","PASSWORD":"p","Operation":"probe"})", "10.0.0.2", "u", "p",
     "probe", "", "null", nullptr},
    {"longSFoldsToS", "{\"ho\\u017Ft\":\"10.0.0.3\"}", "10.0.0.3", "", "", "", "", "null", nullptr},
    {"underscoreIsACharacter", R"({"user_name":"u","pass-word":"p"})", "", "", "", "", "", "null", nullptr},
    {"unknownKeysIgnored", R"({"hostname":"x","extra":[1,{"a":null}],"host":"10.0.0.4"})", "10.0.0.4", "", "", "", "",
     "null", nullptr},
    {"laterOccurrenceWins", R"({"host":"10.0.0.1","host":"10.0.0.2"})", "10.0.0.2", "", "", "", "", "null", nullptr},
    {"laterFoldedOccurrenceWins", R"({"host":"10.0.0.1","HOST":"10.0.0.2"})", "10.0.0.2", "", "", "", "", "null",
     nullptr},
    {"exactThenFoldedEitherOrder", R"({"HOST":"10.0.0.1","host":"10.0.0.2"})", "10.0.0.2", "", "", "", "", "null",
     nullptr},
    {"nullTextFieldStaysEmpty", R"({"host":null})", "", "", "", "", "", "null", nullptr},
    {"nullKeepsEarlierText", R"({"control":"led","control":null})", "", "", "", "", "led", "null", nullptr},
    {"nullValueIsAbsent", R"({"value":null})", "", "", "", "", "", "null", nullptr},
    {"laterNullValueClears", R"({"value":5,"value":null})", "", "", "", "", "", "null", nullptr},
    {"valueNumberKeptAsText", R"({"value":1.50})", "", "", "", "", "", "1.50", nullptr},
    {"valueText", R"({"value":"5"})", "", "", "", "", "", R"("5")", nullptr},
    {"valueObject", R"({"value":{"b":[true]}})", "", "", "", "", "", R"({"b":[true]})", nullptr},
    {"textsUnchanged", R"({"username":" admin ","password":"p w"})", "", " admin ", "p w", "", "", "null", nullptr},
    {"valueHugeExponentKeptAsText", R"({"value":1e2147483648})", "", "", "", "", "", "1e2147483648", nullptr},
    {"unknownKeyHugeExponentIgnored", R"({"x":-1.5e-2147483649,"host":"10.0.0.5"})", "10.0.0.5", "", "", "", "",
     "null", nullptr},
    {"unknownKeyLoneSurrogateIgnored", R"({"\ud800":"\udc00","x":["\ude00\ud83d"],"host":"10.0.0.6"})", "10.0.0.6",
     "", "", "", "", "null", nullptr},
    {"loneSurrogateInTextField", R"({"control":"led\udbff"})", "", "", "", "", "led\xef\xbf\xbd", "null", nullptr},
    {"hostNumber", R"({"host":5})", "", "", "", "", "", "", "invalid request: cannot read number into field \"host\" of type string"},
    {"usernameBoolean", R"({"username":true})", "", "", "", "", "", "",
     "invalid request: cannot read boolean into field \"username\" of type string"},
    {"operationArray", R"({"operation":["set"]})", "", "", "", "", "", "",
     "invalid request: cannot read array into field \"operation\" of type string"},
    {"controlObject", R"({"CONTROL":{}})", "", "", "", "", "", "",
     "invalid request: cannot read object into field \"control\" of type string"},
    {"mismatchEvenIfLaterFixed", R"({"host":5,"host":"10.0.0.1"})", "", "", "", "", "", "",
     "invalid request: cannot read number into field \"host\" of type string"},
};

// The suffix that caseName gives a row has to be unique within the table and made of letters,
// digits and underscores, or GoogleTest stops the program.
INSTANTIATE_TEST_SUITE_P(documents, intakeTest, ::testing::ValuesIn(kCases),
                         testing::caseName);

struct traceCase {
  const char* name;
  std::string document;
  // Read only for accepted rows; the false in a refused row is a filler.
  bool trace;
  const char* error;  // exact text, or null when accepted
};

// "trace" is judged on its last occurrence, once the whole object is read:
// unlike a text field's mistyped member, a wrong earlier one is replaced.
TEST(intakeTraceTest, onlyTrueTurnsItOn) {
  // One message serves every wrong kind: a number, a text, a list and an object all get it, while
  // a mistyped text field names the kind it found and the field.
  const char* const kWrong = "invalid request: trace must be true or false";
  // Absent, null and false all give false without an error. Nothing is converted: 1 and the text
  // "true" are refused. With 1 and then true the last one counts and the request passes; with true
  // and then 0 it fails.
  const traceCase cases[] = {
      {"absent", R"({"host":"10.0.0.1"})", false, nullptr},
      {"true", R"({"trace":true})", true, nullptr},
      {"false", R"({"trace":false})", false, nullptr},
      {"null", R"({"trace":null})", false, nullptr},
      {"capitals", R"({"TRACE":true})", true, nullptr},
      {"folded", R"({"Trace":true})", true, nullptr},
      {"laterFalseWins", R"({"trace":true,"TRACE":false})", false, nullptr},
      {"laterNullWins", R"({"trace":true,"trace":null})", false, nullptr},
      {"laterTrueReplacesAWrongOne", R"({"trace":1,"trace":true})", true, nullptr},
      {"one", R"({"trace":1})", false, kWrong},
      {"text", R"({"trace":"yes"})", false, kWrong},
      {"textTrue", R"({"trace":"true"})", false, kWrong},
      {"list", R"({"trace":[true]})", false, kWrong},
      {"object", R"({"trace":{}})", false, kWrong},
      {"laterWrongWins", R"({"trace":true,"trace":0})", false, kWrong},
      // A mistyped text field is reported first, wherever it stands.
      {"textFieldFirst", R"({"trace":1,"host":5})", false,
       "invalid request: cannot read number into field \"host\" of type string"},
      {"underscoreSpellingIsAnotherKey", R"({"tr_ace":1})", false, nullptr},
  };
  for (const auto& c : cases) {
    // The rows share one test, so the name is what tells a failing row from the others.
    SCOPED_TRACE(c.name);
    auto got = readFrom(c.document);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->Trace, c.trace);
  }
}

// Reader failures keep their own text behind the prefix; only the prefix is ours.
TEST(intakeReaderTest, readerFailuresArePrefixed) {
  // No input at all, white space alone, objects cut short or lacking the colon, and other kinds at
  // the top level. A whole null is accepted as an empty request by intakeTest, but the cut-off
  // "nul" is not.
  const std::string broken[] = {"", "   \n", "{\"host\":", "{\"host\" 1}", "[]", "\"text\"", "5", "true", "nul"};
  for (const auto& document : broken) {
    SCOPED_TRACE(document);
    auto got = readFrom(document);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().message.starts_with("invalid request: ")) << got.error().message;
    // The prefix check alone would pass a bare prefix; this one demands that the reader's own
    // words follow it.
    EXPECT_GT(got.error().message.size(), std::strlen("invalid request: "));
  }
}

// The reader stops at the end of the object: nothing after it is asked for.
TEST(intakeReaderTest, stopsReadingAfterTheObject) {
  // The object takes 19 bytes and the x's after it are not JSON, so parsing on would fail. One
  // piece can carry up to 4077 of them along with the object, which is why the count is held
  // against the limit and not against 19.
  feeder f{std::string(R"({"host":"10.0.0.1"})") + std::string(200000, 'x'), 4096};
  auto got = readRequest(std::ref(f));
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->Host, "10.0.0.1");
  EXPECT_LE(f.given, kMaxRequestBytes);
}

TEST(intakeReaderTest, objectClosingAfterTheLimitFails) {
  // The host text alone fills the limit. With the 9 bytes before it and the 2 after it the
  // document is kMaxRequestBytes + 11 bytes long, so the closing brace lies out of reach.
  std::string document = R"({"host":")" + std::string(kMaxRequestBytes, 'a') + R"("})";
  feeder f{document, 65536};
  auto got = readRequest(std::ref(f));
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message.starts_with("invalid request: "));
  // The feeder knows of no limit and would hand out the whole document. The count stays within it
  // only if the reader asks for no more than it may still take, even when the object is
  // unfinished.
  EXPECT_LE(f.given, kMaxRequestBytes);
}

struct numberCase {
  const char* text;
  // Refused rows hold a 0 here that is not read.
  double want;        // when accepted
  const char* error;  // exact text, or null
};

TEST(numericValueTest, literalNumbers) {
  // Only whole numbers in plain digits within the signed 64-bit range pass, so 100.0 and 1e2 are
  // syntax errors although their values are whole. The upper end needs care: as a double,
  // 9223372036854775807 rounds to 9223372036854775808, the very number that must be refused. The
  // range therefore has to be judged on the digits, not on the converted value. The row for -0
  // does not check the sign, since both zeros compare equal.
  const numberCase cases[] = {
      {"0", 0, nullptr},
      {"-0", 0, nullptr},
      {"50", 50, nullptr},
      {"-1", -1, nullptr},
      {"9223372036854775807", 9223372036854775807.0, nullptr},
      {"-9223372036854775808", -9223372036854775808.0, nullptr},
      {"1.5", 0, "invalid numeric value: parsing \"1.5\": invalid syntax"},
      {"1e2", 0, "invalid numeric value: parsing \"1e2\": invalid syntax"},
      {"1E+2", 0, "invalid numeric value: parsing \"1E+2\": invalid syntax"},
      {"100.0", 0, "invalid numeric value: parsing \"100.0\": invalid syntax"},
      {"-", 0, "invalid numeric value: parsing \"-\": invalid syntax"},
      {"9223372036854775808", 0, "invalid numeric value: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "invalid numeric value: parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999999", 0,
       "invalid numeric value: parsing \"99999999999999999999999\": value out of range"},
  };
  for (const numberCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The literal goes in as its text, the form in which the reader keeps a number in Value, so
    // the rule sees the spelling and not a rounded value.
    auto got = numericValue(json::value(json::numberText{c.text}));
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // Checked before the pointer is followed below; it also shows that the text has been turned
    // into a number.
    ASSERT_NE(got->asNumber(), nullptr);
    EXPECT_EQ(*got->asNumber(), c.want);
  }
}

TEST(numericValueTest, otherKindsPassUnchanged) {
  // The text "5" is the row to watch: it looks like a number but must come back as text.
  const json::value others[] = {json::value(), json::value(true), json::value("5"), json::value(json::list{1}),
                                json::value(json::object{{"a", "b"}})};
  for (const auto& v : others) {
    SCOPED_TRACE(json::write(v));
    auto got = numericValue(v);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, v);
  }
}

}  // namespace
}  // namespace brindlecap
