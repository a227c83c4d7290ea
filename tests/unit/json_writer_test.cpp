// The writer's exact bytes: escapes, key order, number forms and deep nesting.
#include "brindlecap/json/writer.h"

#include "brindlecap/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::json {
namespace {

struct writeCase {
  const char* name;
  value input;
  std::string want;
};

class WriteTest : public testing::TestWithParam<writeCase> {};

TEST_P(WriteTest, ExactBytes) { EXPECT_EQ(write(GetParam().input), GetParam().want); }

std::string caseName(const testing::TestParamInfo<writeCase>& info) { return info.param.name; }

const writeCase kScalars[] = {
    {"Absent", value(), "null"},
    {"Null", value(null{}), "null"},
    {"True", value(true), "true"},
    {"False", value(false), "false"},
    {"EmptyObject", value(object{}), "{}"},
    {"EmptyList", value(list{}), "[]"},
    {"LiteralNumberKeepsItsText", value(numberText{"1.50e+2"}), "1.50e+2"},
};
INSTANTIATE_TEST_SUITE_P(Scalars, WriteTest, testing::ValuesIn(kScalars), caseName);

// Shortest round-trip digits; plain notation from 1e-6 up to below 1e21,
// exponent notation outside, with the exponent unpadded.
const writeCase kNumbers[] = {
    {"Integral", value(30.0), "30"},
    {"Zero", value(0.0), "0"},
    {"NegativeZero", value(-0.0), "-0"},
    {"Negative", value(-40211.0), "-40211"},
    {"Fraction", value(0.1), "0.1"},
    {"ShortestDigits", value(1.0 / 3.0), "0.3333333333333333"},
    {"TwoToThe53PlusTwo", value(9007199254740994.0), "9007199254740994"},
    {"BelowE21Plain", value(1e20), "100000000000000000000"},
    {"LargeIntegralPaddedWithZeros", value(1.2345678901234568e20), "123456789012345680000"},
    {"LargestPlain", value(999999999999999868928.0), "999999999999999900000"},
    {"FromE21Exponent", value(1e21), "1e+21"},
    {"NegativeFromE21Exponent", value(-1e21), "-1e+21"},
    {"LargeMantissaExponent", value(1.5e300), "1.5e+300"},
    {"MaxDouble", value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
    {"OneMillionthPlain", value(1e-6), "0.000001"},
    {"SmallPlain", value(0.000123), "0.000123"},
    {"BelowOneMillionthExponent", value(1e-7), "1e-7"},
    {"FractionalExponent", value(1.5e-7), "1.5e-7"},
    {"TwoDigitExponent", value(1.23e-18), "1.23e-18"},
    {"ThreeDigitExponent", value(1e-100), "1e-100"},
    {"SmallestDenormal", value(5e-324), "5e-324"},
    // Around the shortcut for integers below 2^53.
    {"Nine", value(9.0), "9"},
    {"Ten", value(10.0), "10"},
    {"NegativeSingleDigit", value(-7.0), "-7"},
    {"TwoToThe53MinusOne", value(9007199254740991.0), "9007199254740991"},
    {"TwoToThe53", value(9007199254740992.0), "9007199254740992"},
    {"NegativeTwoToThe53", value(-9007199254740992.0), "-9007199254740992"},
    {"IntegralBeyondInt64", value(1e19), "10000000000000000000"},
    {"HalfBelowTwoToThe53", value(4503599627370495.5), "4503599627370495.5"},
    {"NaNIsNull", value(std::nan("")), "null"},
    {"InfinityIsNull", value(std::numeric_limits<double>::infinity()), "null"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, WriteTest, testing::ValuesIn(kNumbers), caseName);

const writeCase kStrings[] = {
    {"Plain", value("abc"), "\"abc\""},
    {"QuoteAndBackslash", value("a\"b\\c"), "\"a\\\"b\\\\c\""},
    {"ShortControlEscapes", value("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\""},
    {"OtherControlsAsLowerHex", value(std::string("\x00\x01\x1b\x1f", 4)), "\"\\u0000\\u0001\\u001b\\u001f\""},
    {"HtmlCharacters", value("<a>&"), "\"\\u003ca\\u003e\\u0026\""},
    {"SlashAndDelUnescaped", value("/\x7f"), "\"/\x7f\""},
    {"LineSeparators", value("\xe2\x80\xa8x\xe2\x80\xa9"), "\"\\u2028x\\u2029\""},
    {"NonAsciiAsIs", value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"ValidReplacementCharAsIs", value("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},
    {"InvalidByte", value("a\xffz"), "\"a\\ufffdz\""},
    {"EachByteOfBrokenSequence", value("\xe2\x82"), "\"\\ufffd\\ufffd\""},
    {"Overlong", value("\xc0\xaf"), "\"\\ufffd\\ufffd\""},
    {"Surrogate", value("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},
    {"AboveMaxCodePoint", value("\xf4\x90\x80\x80"), "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
};
INSTANTIATE_TEST_SUITE_P(Strings, WriteTest, testing::ValuesIn(kStrings), caseName);

const writeCase kContainers[] = {
    {"KeysInByteOrder",
     value(object{{"b", value(1)}, {"a", value(2)}, {"B", value(3)}, {"\xc3\xa9", value(4)}, {"\x7f", value(5)}}),
     "{\"B\":3,\"a\":2,\"b\":1,\"\x7f\":5,\"\xc3\xa9\":4}"},
    {"NestedKeysOrdered",
     value(object{{"z", value(object{{"y", value(true)}, {"x", value(list{value(object{{"d", value(1)}, {"c", value(2)}})})}})},
                  {"ok", value(false)}}),
     "{\"ok\":false,\"z\":{\"x\":[{\"c\":2,\"d\":1}],\"y\":true}}"},
    {"KeysEscaped", value(object{{"<k>", value("v")}}), "{\"\\u003ck\\u003e\":\"v\"}"},
    {"ListOfMixed", value(list{value(1), value("a"), value(null{}), value(), value(list{})}), "[1,\"a\",null,null,[]]"},
    {"FailureDocument", value(object{{"ok", value(false)}, {"error", value("x")}}), "{\"error\":\"x\",\"ok\":false}"},
};
INSTANTIATE_TEST_SUITE_P(Containers, WriteTest, testing::ValuesIn(kContainers), caseName);

// Camera answers nested to the reader's limit are passed through, so writing
// them must not exhaust the stack.
TEST(WriteDeep, TenThousandLevels) {
  constexpr int kDepth = 10000;
  value lists(list{});
  value objects(object{});
  for (int i = 1; i < kDepth; ++i) {
    list outerList;
    outerList.push_back(std::move(lists));
    lists = value(std::move(outerList));
    object outerObject;
    outerObject.emplace("k", std::move(objects));
    objects = value(std::move(outerObject));
  }
  const std::string wroteLists = write(lists);
  EXPECT_EQ(wroteLists, std::string(kDepth, '[') + std::string(kDepth, ']'));
  std::string wantObjects;
  for (int i = 1; i < kDepth; ++i) wantObjects += "{\"k\":";
  wantObjects += "{}";
  wantObjects += std::string(kDepth - 1, '}');
  EXPECT_EQ(write(objects), wantObjects);
}

// Written to a sink, a document comes in pieces of about 64 KiB that join
// to the same bytes, and an already written text of its own comes as it
// stands, not copied into a piece.
TEST(WritePieces, SameBytesInBoundedPieces) {
  list many;
  for (int i = 0; i < 100000; ++i) many.push_back(i % 2 ? value(i) : value("<" + std::to_string(i) + ">"));
  const std::string written = "[" + std::string(200000, '1') + "]";
  std::string flat = "[";
  for (int i = 0; i < 50000; ++i) flat += (i ? ",{\"k\":" : "{\"k\":") + std::to_string(i) + "}";
  auto compactList = readWholeValue(flat + "]");
  ASSERT_TRUE(compactList);
  const value document(object{{"a", value(std::move(many))}, {"b", value(writtenJSON{written})}, {"c", *compactList}});

  std::vector<std::string_view> pieces;
  std::string joined;
  write(document, [&](std::string_view piece) {
    pieces.push_back(piece);
    joined += piece;
  });
  EXPECT_EQ(joined, write(document));
  EXPECT_GT(pieces.size(), 10u);
  bool writtenSeen = false;
  for (std::string_view piece : pieces) {
    if (piece.size() == written.size() && piece.data() == std::get<writtenJSON>(document.asObject()->at("b").data).text.data()) {
      writtenSeen = true;
      continue;
    }
    EXPECT_LE(piece.size(), 65536u + 64u);
  }
  EXPECT_TRUE(writtenSeen);
}

}  // namespace
}  // namespace brindlecap::json
