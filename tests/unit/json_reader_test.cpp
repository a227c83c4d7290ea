// Both readers: the incremental request reader (limit, early stop, chunking,
// duplicates, literal numbers) and the whole-value reader for camera answers
// (trailing text, float conversion, depth).
#include "brindlecap/json/reader.h"

#include "brindlecap/json/compact.h"

#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace brindlecap::json {
namespace {

// Hands out the text in chunks of at most chunk bytes. Reading again once the
// text is used up counts as blocking: a caller who keeps standard input open
// would never answer that read.
struct chunkSource {
  std::string text;
  size_t chunk;
  size_t pos = 0;
  bool blocked = false;
  size_t largestRequest = 0;

  size_t operator()(char* buf, size_t cap) {
    largestRequest = std::max(largestRequest, cap);
    if (pos == text.size()) {
      blocked = true;
      return 0;
    }
    const size_t n = std::min({chunk, cap, text.size() - pos});
    std::memcpy(buf, text.data() + pos, n);
    pos += n;
    return n;
  }
};

// The members as key=value lines, or "null", or "error: <text>".
std::string describe(const result<requestDocument>& r) {
  if (!r) return "error: " + r.error().message;
  if (r->isNull) return "null";
  std::string out;
  for (const auto& m : r->members)
    out += m.key + "=" + (m.text ? write(value(m.text->view())) : write(m.v)) + "\n";
  return out;
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"a":{"a":...leaf...}}, depth objects deep.
std::string objects(int depth, const std::string& leaf) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"a\":";
  return out + leaf + std::string(depth, '}');
}

struct requestCase {
  const char* name;
  std::string input;
  std::string want;
};

void PrintTo(const requestCase& c, std::ostream* os) { *os << c.name; }

class readRequestTest : public ::testing::TestWithParam<requestCase> {};

// Every case is fed whole, in odd-sized chunks and one byte at a time, with
// the same outcome; the source is never read again after the value closes.
TEST_P(readRequestTest, sameResultForEveryChunking) {
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    chunkSource source{GetParam().input, chunk};
    const auto got = readRequestDocument(std::ref(source), 65536);
    EXPECT_EQ(describe(got), GetParam().want);
    if (got) {
      EXPECT_FALSE(source.blocked) << "read again after the value was complete";
    }
  }
}

const std::string kEnd = "error: unexpected end of JSON input";

const requestCase kRequests[] = {
    {"members", R"({"host":"192.168.1.2","operation":"set","value":true})",
     "host=\"192.168.1.2\"\noperation=\"set\"\nvalue=true\n"},
    {"documentOrderAndDuplicatesKept", R"({"host":"a","HOST":"b","Host":null,"host":"c"})",
     "host=\"a\"\nHOST=\"b\"\nHost=null\nhost=\"c\"\n"},
    {"numbersKeepTheirText", R"({"a":1.50,"b":-0,"c":1e2,"d":9223372036854775808,"e":[0.10]})",
     "a=1.50\nb=-0\nc=1e2\nd=9223372036854775808\ne=[0.10]\n"},
    {"nestedDuplicateLaterWins", R"({"value":{"k":1,"j":{"x":1,"x":2},"k":3}})", "value={\"j\":{\"x\":2},\"k\":3}\n"},
    {"emptyObject", " \t\r\n{ } ", ""},
    {"null", "null", "null"},
    {"nullWithSpace", "\n null \n", "null"},
    {"escapesDecoded", R"({"a":"\u00e9\n\ud83d\ude00\/"})", "a=\"\xc3\xa9\\n\xf0\x9f\x98\x80/\"\n"},
    {"invalidUtf8Replaced", "{\"h\xffst\":\"x\xe2\x82\"}", "h\xef\xbf\xbdst=\"x\xef\xbf\xbd\xef\xbf\xbd\"\n"},
    {"trailingTextNotRead", "{\"a\":1} garbage [", "a=1\n"},
    {"secondValueNotRead", "{}{\"a\":", ""},
    {"empty", "", kEnd},
    {"whiteSpaceOnly", " \n\t ", kEnd},
    {"truncatedObject", R"({"host":"192.168.1.2")", kEnd},
    {"truncatedString", R"({"host":"19)", kEnd},
    {"truncatedNull", "nul", kEnd},
    {"topLevelArray", "[1,2]", "error: cannot read a JSON array as the request object"},
    {"topLevelString", "\"host\"", "error: cannot read a JSON string as the request object"},
    {"topLevelNumber", "42", "error: cannot read a JSON number as the request object"},
    {"topLevelBoolean", "true", "error: cannot read a JSON boolean as the request object"},
    {"syntaxBeforeType", "[1,", kEnd},
    {"missingColon", R"({"host" "x"})", "error: syntax error"},
    {"rawControlCharacter", "{\"a\":\"x\ny\"}", "error: syntax error"},
    {"singleQuotes", "{'a':1}", "error: syntax error"},
    {"trailingComma", R"({"a":1,})", "error: syntax error"},
    {"comment", "{/* */}", "error: syntax error"},
    {"depthLimitReached", "{\"v\":" + nested(9999) + "}", "v=" + nested(9999) + "\n"},
    {"depthLimitExceeded", "{\"v\":" + nested(10000) + "}", "error: too deep"},
    // Lone or misordered surrogate escapes read as U+FFFD, in strings and in
    // keys; a proper pair stays one character.
    {"loneSurrogatesReplaced",
     R"({"a":"\ud800","b":"x\udc00y","c":"\ude00\ud83d","d":"\ud800\ud800\udc00","e":"\uD83D\uDE00","f":"\ud800\u0041",)"
     R"("g":"\udbff\\udc00","h":"\\ud800","\ude00":1})",
     "a=\"\xef\xbf\xbd\"\nb=\"x\xef\xbf\xbdy\"\nc=\"\xef\xbf\xbd\xef\xbf\xbd\"\nd=\"\xef\xbf\xbd\xf0\x90\x80\x80\"\n"
     "e=\"\xf0\x9f\x98\x80\"\nf=\"\xef\xbf\xbd" "A\"\ng=\"\xef\xbf\xbd\\\\udc00\"\nh=\"\\\\ud800\"\n\xef\xbf\xbd=1\n"},
    {"keysEqualAfterReplacementLaterWins", R"({"value":{"\ud800":1,"\udfff":2,"\udbff\udfff":3}})",
     "value={\"\xef\xbf\xbd\":2,\"\xf4\x8f\xbf\xbf\":3}\n"},
    {"loneSurrogateAtTheEnd", R"({"a":"\ud800)", kEnd},
    {"surrogateEscapeCut", R"({"a":"\ud8)", kEnd},
    {"badHexAfterHighSurrogate", R"({"a":"\ud800\udcxx"})", "error: expected hex digit"},
    {"badEscapeAfterHighSurrogate", R"({"a":"\ud800\q"})", "error: syntax error"},
    // Numbers keep their text whatever the parser could hold.
    {"exponentsBeyondAnIntKeepTheirText",
     R"({"a":1e2147483648,"b":-1.5E-99999999999999999999,"c":[0e+2147483647],"d":1e0000000000000000000001})",
     "a=1e2147483648\nb=-1.5E-99999999999999999999\nc=[0e+2147483647]\nd=1e0000000000000000000001\n"},
    {"longMantissaKeepsItsText", "{\"a\":" + std::string(30000, '7') + "e2147483647}",
     "a=" + std::string(30000, '7') + "e2147483647\n"},
    {"signWithoutDigits", R"({"a":-})", "error: syntax error"},
    {"pointWithoutDigits", R"({"a":1.})", "error: syntax error"},
    {"exponentWithoutDigits", R"({"a":1e+})", "error: syntax error"},
    {"leadingZero", R"({"a":01})", "error: syntax error"},
    {"digitsInStringsAreText", R"({"a":"1e2147483648","b":"-"})", "a=\"1e2147483648\"\nb=\"-\"\n"},
};
INSTANTIATE_TEST_SUITE_P(cases, readRequestTest, ::testing::ValuesIn(kRequests), testing::caseName);

// A backslash outside a string is refused when it arrives, not after more
// input that a caller keeping the pipe open would never send.
TEST(readRequest, refusesABackslashOutsideAStringAtOnce) {
  for (const char* input : {"{\\", "{\"a\":1,\\u"}) {
    SCOPED_TRACE(input);
    chunkSource source{input, 1};
    EXPECT_EQ(describe(readRequestDocument(std::ref(source), 65536)), "error: syntax error");
    EXPECT_FALSE(source.blocked);
  }
}

// The reader sees at most the limit: a value that closes on its last byte is
// read; one that needs a byte more is truncated there, whatever follows.
TEST(readRequestLimit, closesAtTheLimit) {
  constexpr size_t kLimit = 65536;
  const std::string head = R"({"host":"192.168.1.2","pad":")";
  const std::string tail = "\"}";
  const std::string fits = head + std::string(kLimit - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), kLimit);
  const std::string tooLong = head + std::string(kLimit - head.size() - tail.size() + 1, 'x') + tail;

  for (size_t chunk : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    chunkSource accepted{fits + "{\"more\":1}", chunk};
    const auto got = readRequestDocument(std::ref(accepted), kLimit);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->members.size(), 2u);
    EXPECT_EQ(accepted.pos, kLimit);

    chunkSource refused{tooLong, chunk};
    EXPECT_EQ(describe(readRequestDocument(std::ref(refused), kLimit)), kEnd);
    EXPECT_EQ(refused.pos, kLimit) << "read past the limit";
    EXPECT_FALSE(refused.blocked) << "waited for input beyond the limit";
  }
}

TEST(readRequestLimit, shortObjectInLongInput) {
  chunkSource source{R"({"operation":"probe"})" + std::string(200000, ' ') + "x", 1 << 20};
  const auto got = readRequestDocument(std::ref(source), 65536);
  EXPECT_EQ(describe(got), "operation=\"probe\"\n");
  EXPECT_LE(source.pos, 65536u);
  EXPECT_LE(source.largestRequest, 65536u);
}

TEST(readRequestLimit, smallLimit) {
  chunkSource source{"{\"a\":1}", 1};
  EXPECT_EQ(describe(readRequestDocument(std::ref(source), 6)), kEnd);
  EXPECT_EQ(source.pos, 6u);
}

// The camera-answer reader: every number a double from its literal text.
struct wholeCase {
  const char* name;
  std::string input;
  std::string want;  // the value written back, or "error: <text>"
};

void PrintTo(const wholeCase& c, std::ostream* os) { *os << c.name; }

class readWholeTest : public ::testing::TestWithParam<wholeCase> {};

// The flat form written as it stands.
std::string written(const compactDocument& doc) {
  return write(value(compact{std::shared_ptr<const compactDocument>(std::shared_ptr<void>(), &doc), 0}));
}

// Each text read, then read again into a workspace made for the sizes the
// first reading recorded, which must give the same flat form.
TEST_P(readWholeTest, reads) {
  const auto got = readAnswer(GetParam().input);
  EXPECT_EQ(got ? written(*got->doc) : "error: " + got.error().message, GetParam().want);
  if (!got) return;
  answerWorkspace workspace(got->doc->sizes);
  const compactDocument* again = workspace.read(*got->text);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(written(*again), GetParam().want);
  EXPECT_EQ(again->words, got->doc->words);
  EXPECT_EQ(again->texts, got->doc->texts);
  EXPECT_EQ(again->members, got->doc->members);
}

const wholeCase kWhole[] = {
    {"object", R"({"error_code":0,"result":{"a":[1,"x",null,true]}})", R"({"error_code":0,"result":{"a":[1,"x",null,true]}})"},
    {"whiteSpaceAround", " \r\n\t{\"a\":1}\n ", R"({"a":1})"},
    {"numbersAsDoubles", R"([1.50,1e2,-40211.7,0.1,-0])", "[1.5,100,-40211.7,0.1,-0]"},
    {"beyondUint64IsAFloat", "18446744073709551616", "18446744073709552000"},
    {"longIntegerRoundsOnce", "123456789012345678901234567890", "1.2345678901234568e+29"},
    // Just above and just below the midpoint between 0.3 and the next double.
    {"roundsUpPastMidpoint", "0.30000000000000001665334536937734810635447502136230468751", "0.30000000000000004"},
    {"roundsDownBelowMidpoint", "0.30000000000000001665334536937734810635447502136230468749", "0.3"},
    {"denormal", "1e-310", "1e-310"},
    {"underflowIsZero", "1e-400", "0"},
    {"negativeUnderflowIsNegativeZero", "-1e-400", "-0"},
    {"underflowWithManyDigits", "0.000000000000000000001e-400", "0"},
    {"underflowDespiteLargeIntegerPart", "123456789e-500", "0"},
    {"maxDouble", "1.7976931348623157e308", "1.7976931348623157e+308"},
    {"overflow", "1e400", "error: number out of range"},
    {"negativeOverflow", "-1e400", "error: number out of range"},
    {"overflowJustAboveMax", "1.7976931348623159e308", "error: number out of range"},
    {"overflowBySmallExponent", "100000000000000000000000000000000000000000000e300", "error: number out of range"},
    {"nestedDuplicateLaterWins", R"({"a":{"b":1,"b":2},"a":{"c":3}})", R"({"a":{"c":3}})"},
    {"invalidUtf8Replaced", "[\"\xff\"]", "[\"\xef\xbf\xbd\"]"},
    {"trailingText", "{\"a\":1} x", "error: extra data"},
    {"secondValue", "{}{}", "error: extra data"},
    {"empty", "", "error: unexpected end of JSON input"},
    {"truncated", "{\"a\":[1,2", "error: unexpected end of JSON input"},
    {"malformed", "{\"a\":01}", "error: syntax error"},
    {"depthLimitReached", nested(10000), nested(10000)},
    {"depthLimitExceeded", nested(10001), "error: too deep"},
    {"deepObjects", objects(9999, "0"), objects(9999, "0")},
    {"membersOrderedAtEveryLevel", R"({"b":[{"y":1,"x":{"q":[],"p":{}}}],"a":"","":null,"B":true})",
     R"({"":null,"B":true,"a":"","b":[{"x":{"p":{},"q":[]},"y":1}]})"},
    {"duplicatesAtEveryLevel", R"({"k":{"x":1,"y":2,"x":3},"j":[{"a":1,"a":{"b":2,"b":3}}],"k":{"z":[{"c":1,"c":2}]}})",
     R"({"j":[{"a":{"b":3}}],"k":{"z":[{"c":2}]}})"},
    {"keysInByteOrder", "{\"\xc3\xa9\":1,\"z\":2,\"\x7f\":3,\"\":4}", "{\"\":4,\"z\":2,\"\x7f\":3,\"\xc3\xa9\":1}"},
    {"loneSurrogatesReplaced", R"(["\ud800","a\udc00","\ude00\ud83d","\ud83d\ude00","\\ud800","\ud800\ud800\udc00"])",
     "[\"\xef\xbf\xbd\",\"a\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\",\"\xf0\x9f\x98\x80\",\"\\\\ud800\","
     "\"\xef\xbf\xbd\xf0\x90\x80\x80\"]"},
    {"loneSurrogateAtTheEnd", R"(["\udbff)", "error: unexpected end of JSON input"},
    {"surrogateKeysEqualAfterReplacementLaterWins", R"({"\ud800":1,"\udc00":2,"a":{"\udfff":3,"\udbff":4}})",
     "{\"a\":{\"\xef\xbf\xbd\":4},\"\xef\xbf\xbd\":2}"},
    // Beyond what any double holds, and beyond what the parser can hold.
    {"exponentBeyondAnInt", R"({"v":1e2147483648})", "error: exponent overflow"},
};
INSTANTIATE_TEST_SUITE_P(cases, readWholeTest, ::testing::ValuesIn(kWhole), testing::caseName);

TEST(readWhole, negativeZeroKeepsItsSign) {
  const auto got = readAnswer("-0.0");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->root().number());
  EXPECT_TRUE(std::signbit(*got->root().number()));
}

}  // namespace
}  // namespace brindlecap::json
