// The text helpers: %q quoting, Unicode white-space trimming, lower-casing and
// case-insensitive comparison, each against a table of expected results.
#include "brindlecap/text/text.h"

#include "tests/support/case_tables.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlecap::text {
namespace {

// Each row of the three string-to-string tables becomes its own parameterized test, so one failing
// row neither hides nor stops the others. The two-argument comparison instead loops over a local
// table inside a single test. All expected strings are compared byte for byte as UTF-8, which is
// why non-ASCII text is spelled as hex escapes.
struct textCase {
  const char* name;
  // A std::string rather than a C string, so a row can hold a NUL byte: otherControlsAsHex passes
  // an explicit length of 5 to keep its leading \x00.
  std::string in;
  std::string want;
};

// Found by gtest through the argument's namespace. Without it a failure would print the raw bytes
// of the struct.
void PrintTo(const textCase& c, std::ostream* os) { *os << c.name; }

// The leading :: is needed because brindlecap has a testing namespace of its own, which would be
// found first.
class quoteTest : public ::testing::TestWithParam<textCase> {};
TEST_P(quoteTest, quotes) { EXPECT_EQ(quote(GetParam().in), GetParam().want); }

// Each kind of escape, and each class of code point that is escaped or kept
// as it is, once.
const textCase kQuote[] = {
    {"empty", "", R"("")"},
    {"plain", "SET", R"("SET")"},
    {"quoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
    {"singleQuoteAndSlashAsIs", "'/'", R"("'/'")"},
    {"namedControls", "\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
    {"otherControlsAsHex", std::string("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
    {"invalidBytesAsHex", "a\xff\xe2\x82z", R"("a\xff\xe2\x82z")"},
    {"surrogateBytesAsHex", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
    {"printableNonAsciiAsIs", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe6\x97\xa5", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xe6\x97\xa5\""},
    {"combiningMarkAsIs", "e\xcc\x81", "\"e\xcc\x81\""},
    {"replacementCharacterAsIs", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    {"c1Control", "\xc2\x85", R"("\u0085")"},
    {"noBreakSpace", "\xc2\xa0", R"("\u00a0")"},
    {"softHyphen", "\xc2\xad", R"("\u00ad")"},
    {"ideographicSpace", "\xe3\x80\x80", R"("\u3000")"},
    {"lineSeparator", "\xe2\x80\xa8", R"("\u2028")"},
    {"zeroWidthSpace", "\xe2\x80\x8b", R"("\u200b")"},
    {"byteOrderMark", "\xef\xbb\xbf", R"("\ufeff")"},
    {"privateUse", "\xee\x80\x80", R"("\ue000")"},
    {"noncharacter", "\xef\xbf\xbf", R"("\uffff")"},
    {"unassigned", "\xcd\xb8", R"("\u0378")"},
    {"astralFormatCharacter", "\xf3\xa0\x80\x81", R"("\U000e0001")"},
    {"astralPrivateUse", "\xf3\xb0\x80\x80", R"("\U000f0000")"},
};
INSTANTIATE_TEST_SUITE_P(cases, quoteTest, ::testing::ValuesIn(kQuote), testing::caseName);

class trimSpaceTest : public ::testing::TestWithParam<textCase> {};
// Only the ends are trimmed, so the space inside "LED status" stays. An invalid byte ends the
// trimming on its side: in " \xff x \xc2" only the first space goes, since the lone \xc2 shields
// the space before it.
TEST_P(trimSpaceTest, trims) { EXPECT_EQ(trimSpace(GetParam().in), GetParam().want); }

const textCase kTrim[] = {
    {"nothing", "led", "led"},
    {"empty", "", ""},
    {"allSpace", " \t\n ", ""},
    {"asciiSpace", " \t\n\v\f\rLED status\r\n", "LED status"},
    {"nextLineAndNoBreakSpace", "\xc2\x85\xc2\xa0led\xc2\xa0", "led"},
    {"otherUnicodeSpaces",
     "\xe1\x9a\x80\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9x\xe2\x80\xaf\xe2\x81\x9f\xe3\x80\x80", "x"},
    {"zeroWidthSpaceIsNotSpace", "\xe2\x80\x8bx", "\xe2\x80\x8bx"},
    {"byteOrderMarkIsNotSpace", "\xef\xbb\xbfx ", "\xef\xbb\xbfx"},
    {"invalidByteStops", " \xff x \xc2", "\xff x \xc2"},
};
INSTANTIATE_TEST_SUITE_P(cases, trimSpaceTest, ::testing::ValuesIn(kTrim), testing::caseName);

class toLowerTest : public ::testing::TestWithParam<textCase> {};
// The result can be shorter than the input: U+0130 takes two bytes and becomes the single byte
// "i", and the three-byte KELVIN SIGN becomes "k".
TEST_P(toLowerTest, lowers) { EXPECT_EQ(toLower(GetParam().in), GetParam().want); }

// Mappings ignore context, so a capital sigma at the end of a word becomes U+03C3, not the final
// form U+03C2.
const textCase kLower[] = {
    {"ascii", "Night_Vision-2", "night_vision-2"},
    {"latin1", "\xc3\x80\xc3\x89\xc3\x9e\xc3\x9f", "\xc3\xa0\xc3\xa9\xc3\xbe\xc3\x9f"},
    {"latinExtendedA", "\xc4\x80\xc5\xb8", "\xc4\x81\xc3\xbf"},
    {"dottedCapitalI", "\xc4\xb0", "i"},
    {"dotlessSmallIStays", "\xc4\xb1", "\xc4\xb1"},
    {"titlecaseDigraph", "\xc7\x84\xc7\x85", "\xc7\x86\xc7\x86"},
    {"greekSimpleMappingOnly", "\xce\xa3\xce\x91\xce\xa3", "\xcf\x83\xce\xb1\xcf\x83"},
    {"cyrillic", "\xd0\x9f\xd0\x81\xd1\xa0", "\xd0\xbf\xd1\x91\xd1\xa1"},
    {"armenian", "\xd4\xb1", "\xd5\xa1"},
    {"georgian", "\xe1\x82\xa0", "\xe2\xb4\x80"},
    {"cherokee", "\xe1\x8e\xa0", "\xea\xad\xb0"},
    {"latinExtendedAdditional", "\xe1\xb8\x80\xe1\xba\x9e", "\xe1\xb8\x81\xc3\x9f"},
    {"greekExtended", "\xe1\xbc\x88", "\xe1\xbc\x80"},
    {"kelvinAndAngstrom", "\xe2\x84\xaa\xe2\x84\xab", "k\xc3\xa5"},
    {"romanNumeral", "\xe2\x85\xa0", "\xe2\x85\xb0"},
    {"fullwidth", "\xef\xbc\xa1\xef\xbc\xba", "\xef\xbd\x81\xef\xbd\x9a"},
    {"deseret", "\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},
    {"invalidBytesKept", "A\xff\xe2\x82Z", "a\xff\xe2\x82z"},
};
INSTANTIATE_TEST_SUITE_P(cases, toLowerTest, ::testing::ValuesIn(kLower), testing::caseName);

// Folding is not the same as comparing toLower results. Capital sigma lowers to U+03C3 yet equals
// final sigma here, and U+0130 lowers to "i" yet does not equal it.
TEST(equalFold, table) {
  // Some literals are split, as in "\xaa" "ey", because a hex escape takes in every hex digit
  // after it and would swallow the "e".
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
    // Equality must not depend on argument order. The swap also catches a comparison that stops at
    // the end of one string, or folds only one side.
    EXPECT_EQ(equalFold(c.b, c.a), c.want);
  }
}

}  // namespace
}  // namespace brindlecap::text
