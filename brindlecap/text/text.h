// Text helpers shared by the units: the %q quoting of messages and the small
// Unicode tables (white space, lower case, case folding) that names and keys
// are matched with.
#pragma once

#include <string>
#include <string_view>

namespace brindlecap::text {

// The text in double quotes, with backslash escapes for '"', '\\' and every
// character that is not printable: \a \b \f \n \r \t \v for those seven
// controls; \xNN (two lower-case hexadecimal digits) for each byte that is
// not part of valid UTF-8, for the other ASCII controls and for DEL; \uNNNN,
// or \UNNNNNNNN above U+FFFF, for the code points from U+0080 up whose
// Unicode general category is not a letter, mark, number, punctuation or
// symbol (controls such as U+0085, format characters such as U+00AD and
// U+FEFF, separators and spaces such as U+00A0 and U+2028, private use and
// unassigned code points). Every other character, the ASCII space and
// printable non-ASCII ones included, appears as it is.
[[nodiscard]] std::string quote(std::string_view s);

// The text without leading and trailing Unicode white space (space, \t \n \v
// \f \r, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000).
[[nodiscard]] std::string_view trimSpace(std::string_view s);

// The text with every code point replaced by its Unicode simple lower-case
// mapping (U+0130 becomes "i"... as its mapping says, U+212A becomes "k").
// Invalid UTF-8 bytes are kept as they are.
[[nodiscard]] std::string toLower(std::string_view s);

// Whether two texts are equal under Unicode simple case folding (so the
// Kelvin sign matches k and the long s matches s, but U+0130 matches no i).
// Invalid UTF-8 bytes compare as U+FFFD.
[[nodiscard]] bool equalFold(std::string_view a, std::string_view b);

// The value of an ASCII hexadecimal digit of either case, or -1 for any
// other byte.
[[nodiscard]] constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace brindlecap::text
