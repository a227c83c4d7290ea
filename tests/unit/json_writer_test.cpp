// The writer's exact bytes: escapes, key order, number forms and deep nesting.
#include "brindlecap/json/writer.h"

#include "brindlecap/json/reader.h"
#include "brindlecap/json/view.h"
#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <ostream>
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

// Names the case in failure reports and in the listing ctest reads, instead
// of dumping its bytes.
void PrintTo(const writeCase& c, std::ostream* os) { *os << c.name; }

class writeTest : public ::testing::TestWithParam<writeCase> {};

TEST_P(writeTest, exactBytes) { EXPECT_EQ(write(GetParam().input), GetParam().want); }

const writeCase kScalars[] = {
    {"absent", value(), "null"},
    {"null", value(null{}), "null"},
    {"true", value(true), "true"},
    {"false", value(false), "false"},
    {"emptyObject", value(object{}), "{}"},
    {"emptyList", value(list{}), "[]"},
    {"literalNumberKeepsItsText", value(numberText{"1.50e+2"}), "1.50e+2"},
};
INSTANTIATE_TEST_SUITE_P(scalars, writeTest, ::testing::ValuesIn(kScalars), testing::caseName);

// Shortest round-trip digits; plain notation from 1e-6 up to below 1e21,
// exponent notation outside, with the exponent unpadded.
const writeCase kNumbers[] = {
    {"integral", value(30.0), "30"},
    {"zero", value(0.0), "0"},
    {"negativeZero", value(-0.0), "-0"},
    {"negative", value(-40211.0), "-40211"},
    {"fraction", value(0.1), "0.1"},
    {"shortestDigits", value(1.0 / 3.0), "0.3333333333333333"},
    {"twoToThe53PlusTwo", value(9007199254740994.0), "9007199254740994"},
    {"belowE21Plain", value(1e20), "100000000000000000000"},
    {"largeIntegralPaddedWithZeros", value(1.2345678901234568e20), "123456789012345680000"},
    {"largestPlain", value(999999999999999868928.0), "999999999999999900000"},
    {"fromE21Exponent", value(1e21), "1e+21"},
    {"negativeFromE21Exponent", value(-1e21), "-1e+21"},
    {"largeMantissaExponent", value(1.5e300), "1.5e+300"},
    {"maxDouble", value(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
    {"oneMillionthPlain", value(1e-6), "0.000001"},
    {"smallPlain", value(0.000123), "0.000123"},
    {"belowOneMillionthExponent", value(1e-7), "1e-7"},
    {"fractionalExponent", value(1.5e-7), "1.5e-7"},
    {"twoDigitExponent", value(1.23e-18), "1.23e-18"},
    {"threeDigitExponent", value(1e-100), "1e-100"},
    {"smallestDenormal", value(5e-324), "5e-324"},
    // Around the shortcut for integers below 2^53.
    {"nine", value(9.0), "9"},
    {"ten", value(10.0), "10"},
    {"negativeSingleDigit", value(-7.0), "-7"},
    {"twoToThe53MinusOne", value(9007199254740991.0), "9007199254740991"},
    {"twoToThe53", value(9007199254740992.0), "9007199254740992"},
    {"negativeTwoToThe53", value(-9007199254740992.0), "-9007199254740992"},
    {"integralBeyondInt64", value(1e19), "10000000000000000000"},
    {"halfBelowTwoToThe53", value(4503599627370495.5), "4503599627370495.5"},
    {"naNIsNull", value(std::nan("")), "null"},
    {"infinityIsNull", value(std::numeric_limits<double>::infinity()), "null"},
};
INSTANTIATE_TEST_SUITE_P(numbers, writeTest, ::testing::ValuesIn(kNumbers), testing::caseName);

const writeCase kStrings[] = {
    {"plain", value("abc"), "\"abc\""},
    {"quoteAndBackslash", value("a\"b\\c"), "\"a\\\"b\\\\c\""},
    {"shortControlEscapes", value("\b\t\n\f\r"), "\"\\b\\t\\n\\f\\r\""},
    {"otherControlsAsLowerHex", value(std::string("\x00\x01\x1b\x1f", 4)), "\"\\u0000\\u0001\\u001b\\u001f\""},
    {"htmlCharacters", value("<a>&"), "\"\\u003ca\\u003e\\u0026\""},
    {"slashAndDelUnescaped", value("/\x7f"), "\"/\x7f\""},
    {"lineSeparators", value("\xe2\x80\xa8x\xe2\x80\xa9"), "\"\\u2028x\\u2029\""},
    {"nonAsciiAsIs", value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"), "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"validReplacementCharAsIs", value("\xef\xbf\xbd"), "\"\xef\xbf\xbd\""},
    {"invalidByte", value("a\xffz"), "\"a\\ufffdz\""},
    {"eachByteOfBrokenSequence", value("\xe2\x82"), "\"\\ufffd\\ufffd\""},
    {"overlong", value("\xc0\xaf"), "\"\\ufffd\\ufffd\""},
    {"surrogate", value("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},
    {"aboveMaxCodePoint", value("\xf4\x90\x80\x80"), "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
};
INSTANTIATE_TEST_SUITE_P(strings, writeTest, ::testing::ValuesIn(kStrings), testing::caseName);

const writeCase kContainers[] = {
    {"keysInByteOrder",
     value(object{{"b", value(1)}, {"a", value(2)}, {"B", value(3)}, {"\xc3\xa9", value(4)}, {"\x7f", value(5)}}),
     "{\"B\":3,\"a\":2,\"b\":1,\"\x7f\":5,\"\xc3\xa9\":4}"},
    {"nestedKeysOrdered",
     value(object{{"z", value(object{{"y", value(true)}, {"x", value(list{value(object{{"d", value(1)}, {"c", value(2)}})})}})},
                  {"ok", value(false)}}),
     "{\"ok\":false,\"z\":{\"x\":[{\"c\":2,\"d\":1}],\"y\":true}}"},
    {"keysEscaped", value(object{{"<k>", value("v")}}), "{\"\\u003ck\\u003e\":\"v\"}"},
    {"listOfMixed", value(list{value(1), value("a"), value(null{}), value(), value(list{})}), "[1,\"a\",null,null,[]]"},
    {"failureDocument", value(object{{"ok", value(false)}, {"error", value("x")}}), "{\"error\":\"x\",\"ok\":false}"},
};
INSTANTIATE_TEST_SUITE_P(containers, writeTest, ::testing::ValuesIn(kContainers), testing::caseName);

// Camera answers nested to the reader's limit are passed through, so writing
// them must not exhaust the stack.
TEST(writeDeep, tenThousandLevels) {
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
// A document of a tree, an answer's part written from its flat form and one
// kept as text and read again: the same bytes as the one-string form, in
// pieces no larger than the buffer set aside, even for one text that grows
// sixfold on its escapes.
TEST(writePieces, sameBytesInBoundedPieces) {
  list many;
  // Texts are appended piece by piece: GCC 12 warns falsely (-Wrestrict)
  // about a literal added in front of a temporary string.
  for (int i = 0; i < 100000; ++i) {
    if (i % 2) many.push_back(value(i));
    else many.push_back(value(std::string("<").append(std::to_string(i)).append(">")));
  }
  std::string flat = "[";
  for (int i = 0; i < 50000; ++i) {
    flat += i ? ",{\"k\":" : "{\"k\":";
    flat += std::to_string(i);
    flat += '}';
  }
  auto compactList = readAnswer(flat + "]");
  ASSERT_TRUE(compactList);
  auto escapes = readAnswer(std::string("{\"x\":{\"s\":\"").append(300000, '<').append("\"}}"));
  ASSERT_TRUE(escapes);
  const value document(object{{"a", value(std::move(many))},
                              {"b", writtenFromFlatForm({*compactList, 0})},
                              {"c", writtenFromText({*escapes, escapes->root().member("x").node()})}});

  std::vector<size_t> pieces;
  std::string joined;
  ASSERT_TRUE(write(document, [&](std::string_view piece) {
    pieces.push_back(piece.size());
    joined += piece;
  }));
  EXPECT_EQ(joined, write(document));
  EXPECT_NE(joined.find(R"("c":{"s":"\u003c\u003c)"), std::string::npos);
  EXPECT_GT(pieces.size(), 10u);
  for (size_t piece : pieces) EXPECT_LE(piece, 65536u);
}

// Counts the allocations made while the flag is up.
bool countingAllocations = false;
size_t allocationsCounted = 0;

// Once the first piece is out, writing asks for no memory at all: not for
// the buffer, the stacks, nor for reading again an answer kept as text, of
// any shape (a wide object of keys out of order, deep lists, escapes).
TEST(writePieces, asksForNoMemoryAfterTheFirstPiece) {
  std::string wide = "{";
  for (int i = 0; i < 20000; ++i) wide += (i ? ",\"" : "\"") + std::to_string(20000 - i) + "\":[\"<\xff\"]";
  wide += ",\"1\":\"again\"}";
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto a = readAnswer(wide);
  auto b = readAnswer("{\"r\":" + deep + "}");
  ASSERT_TRUE(a && b);
  const value document(object{{"a", writtenFromText({*a, 0})},
                              {"b", writtenFromText({*b, b->root().member("r").node()})},
                              {"c", writtenFromFlatForm({*a, 0})},
                              {"d", value(list{value("x"), value(1.5)})}});
  size_t bytes = 0;
  allocationsCounted = 0;
  auto written = write(document, [&](std::string_view piece) {
    countingAllocations = true;
    bytes += piece.size();
  });
  countingAllocations = false;
  ASSERT_TRUE(written);
  EXPECT_EQ(bytes, write(document).size());
  EXPECT_EQ(allocationsCounted, 0u);
}

}  // namespace
}  // namespace brindlecap::json

// The test binary's own allocation functions, counting for the test above.
// GCC takes free() inside a replaced operator delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (brindlecap::json::countingAllocations) ++brindlecap::json::allocationsCounted;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (brindlecap::json::countingAllocations) ++brindlecap::json::allocationsCounted;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
