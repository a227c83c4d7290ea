// The text helpers: %q quoting, Unicode white-space trimming, lower-casing and
// case-insensitive comparison, each against a table of expected results.
#include "brindlecap/text/text.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlecap::text {
namespace {

struct textCase {
  const char* name;
  std::string in;
  std::string want;
};

void PrintTo(const textCase& c, std::ostream* os) { *os << c.name; }

std::string caseName(const testing::TestParamInfo<textCase>& info) { return info.param.name; }

class QuoteTest : public testing::TestWithParam<textCase> {};
TEST_P(QuoteTest, Quotes) { EXPECT_EQ(quote(GetParam().in), GetParam().want); }

// Expected forms are those of Go's strconv.Quote.
const textCase kQuote[] = {
    {"Empty", "", R"("")"},
    {"Plain", "SET", R"("SET")"},
    {"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
    {"SingleQuoteAndSlashAsIs", "'/'", R"("'/'")"},
    {"NamedControls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
    {"OtherControlsAsHex", std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
    {"InvalidBytesAsHex", "a\xff\xe2\x82z", R"("a\xff\xe2\x82z")"},
    {"SurrogateBytesAsHex", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
    {"PrintableNonAsciiAsIs", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe6\x97\xa5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe6\x97\xa5\""},
    {"CombiningMarkAsIs", "e\xcc\x81", "\"e\xcc\x81\""},
    {"ReplacementCharacterAsIs", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    {"C1Control", "\xc2\x85", R"("\u0085")"},
    {"NoBreakSpace", "\xc2\xa0", R"("\u00a0")"},
    {"SoftHyphen", "\xc2\xad", R"("\u00ad")"},
    {"IdeographicSpace", "\xe3\x80\x80", R"("\u3000")"},
    {"LineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
    {"ZeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
    {"ByteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
    {"PrivateUse", "\xee\x80\x80", R"("\ue000")"},
    {"Noncharacter", "\xef\xbf\xbf", R"("\uffff")"},
    {"Unassigned", "\xcd\xb8", R"("\u0378")"},
    {"AstralFormatCharacter", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
    {"AstralPrivateUse", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
};
INSTANTIATE_TEST_SUITE_P(Cases, QuoteTest, testing::ValuesIn(kQuote), caseName);

class TrimSpaceTest : public testing::TestWithParam<textCase> {};
TEST_P(TrimSpaceTest, Trims) { EXPECT_EQ(trimSpace(GetParam().in), GetParam().want); }

const textCase kTrim[] = {
    {"Nothing", "led", "led"},
    {"Empty", "", ""},
    {"AllSpace", " \t\n ", ""},
    {"AsciiSpace", " \t\n\v\f\rLED status\r\n", "LED status"},
    {"NextLineAndNoBreakSpace", "\xc2\x85\xc2\xa0led\xc2\xa0", "led"},
    {"OtherUnicodeSpaces",
     "\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "x"},
    {"ZeroWidthSpaceIsNotSpace", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
    {"ByteOrderMarkIsNotSpace", "\xef\xbb\xbfx ", "\xef\xbb\xbfx"},
    {"InvalidByteStops", " \xff x \xc2", "\xff x \xc2"},
};
INSTANTIATE_TEST_SUITE_P(Cases, TrimSpaceTest, testing::ValuesIn(kTrim), caseName);

class ToLowerTest : public testing::TestWithParam<textCase> {};
TEST_P(ToLowerTest, Lowers) { EXPECT_EQ(toLower(GetParam().in), GetParam().want); }

const textCase kLower[] = {
    {"Ascii", "Night_Vision-2", "night_vision-2"},
    {"Latin1", "\xc3\x80\xc3\x89\xc3\x9e\xc3\x9f", "\xc3\xa0\xc3\xa9\xc3\xbe\xc3\x9f"},
    {"LatinExtendedA", "\xc4\x80\xc5\xb8", "\xc4\x81\xc3\xbf"},
    {"DottedCapitalI", "\xc4\xb0", "i"},
    {"DotlessSmallIStays", "\xc4\xb1", "\xc4\xb1"},
    {"TitlecaseDigraph", "\xc7\x84\xc7\x85", "\xc7\x86\xc7\x86"},
    {"GreekSimpleMappingOnly", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},
    {"Cyrillic", "\xd0\x9f\xd0\x81\xd1\xa0", "\xd0\xbf\xd1\x91\xd1\xa1"},
    {"Armenian", "\xd4\xb1", "\xd5\xa1"},
    {"Georgian", "\xe1\x82\xa0", "\xe2\xb4\x80"},
    {"Cherokee", "\xe1\x8e\xa0", "\xea\xad\xb0"},
    {"LatinExtendedAdditional", "\xe1\xb8\x80\xe1\xba\x9e", "\xe1\xb8\x81\xc3\x9f"},
    {"GreekExtended", "\xe1\xbc\x88", "\xe1\xbc\x80"},
    {"KelvinAndAngstrom", "\xe2\x84\xaa\xe2\x84\xab", "k\xc3\xa5"},
    {"RomanNumeral", "\xe2\x85\xa0", "\xe2\x85\xb0"},
    {"Fullwidth", "\xef\xbc\xa1\xef\xbc\xba", "\xef\xbd\x81\xef\xbd\x9a"},
    {"Deseret", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
    {"InvalidBytesKept", "A\xff\xe2\x82Z", "a\xff\xe2\x82z"},
};
INSTANTIATE_TEST_SUITE_P(Cases, ToLowerTest, testing::ValuesIn(kLower), caseName);

TEST(EqualFold, Table) {
  const struct {
    std::string a, b;
    bool want;
  } cases[] = {
      {"host", "host", true},
      {"HOST", "host", true},
      {"hOsT", "HoSt", true},
      {"", "", true},
      {"host", "hos", false},
      {"hos", "host", false},
      {"user_name", "username", false},
      {"user-name", "user_name", false},
      {"\xe2\x84\xaa" "ey", "KEY", true},    // KELVIN SIGN
      {"\xc5\xbf" "et", "SET", true},        // LONG S
      {"\xc3\x9f", "\xe1\xba\x9e", true},    // sharp s, capital sharp s
      {"\xce\xa3", "\xcf\x82", true},        // capital sigma, final sigma
      {"\xc3\x85", "\xe2\x84\xab", true},    // A with ring, ANGSTROM SIGN
      {"\xc7\x84", "\xc7\x85", true},        // DZ with caron, its titlecase
      {"\xc4\xb0", "i", false},              // dotted capital I
      {"\xc4\xb1", "I", false},              // dotless small i
      {"\xc3\xa9", "\xc3\x89", true},
      {"\xc3\xa9", "e", false},
      {"\xff", "\xfe", true},                // both read as U+FFFD
      {"a\xff", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(equalFold(c.a, c.b), c.want);
    EXPECT_EQ(equalFold(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace brindlecap::text
