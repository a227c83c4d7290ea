// Text helpers on generated Unicode tables: quoting for messages, and the
// white space, lower-case and case-folding rules that names and keys are
// matched with.
#include "brindlecap/text/text.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/text/unicode_tables.h"
#include "brindlecap/text/utf8.h"

#include <algorithm>
#include <span>

namespace brindlecap::text {
namespace {

// Quotes, trims, lowers and compares UTF-8 text. The public functions walk it by byte index,
// moving on by the width of each code point; an invalid byte has width 1, so broken input still
// moves the loop on. Printability and case mapping search range tables: upper_bound finds the
// first range starting after the code point, which leaves the one before it as the only candidate.
// This needs tables sorted by start, with no overlaps.
bool isPrintable(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const auto& table = tables::kNotPrintable;
  const auto* it = std::upper_bound(std::begin(table), std::end(table), r,
                                    [](char32_t c, const tables::codeRange& range) { return c < range.lo; });
  return it == std::begin(table) || r > (it - 1)->hi;
}

bool isSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, just past this run, does not count as space.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Gives the rune itself when no run covers it. A run shifts only every stride-th rune from lo:
// with lo 0x100, stride 2 and delta 1, 0x102 becomes 0x103, while 0x103 is off the stride and
// stays.
char32_t mapRune(std::span<const tables::caseRun> table, char32_t r) {
  const auto* it = std::upper_bound(table.data(), table.data() + table.size(), r,
                                    [](char32_t c, const tables::caseRun& run) { return c < run.lo; });
  if (it == table.data()) return r;
  const tables::caseRun& run = *(it - 1);
  if (r > run.hi || (r - run.lo) % run.stride != 0) return r;
  return static_cast<char32_t>(static_cast<int32_t>(r) + run.delta);
}

// A byte as \xHH.
void appendByteEscape(std::string& out, uint8_t b) {
  out += "\\x";
  appendHex(out, std::span(&b, 1), hexCase::lower);
}

// A code point as the prefix and the given number of digits.
void appendRuneEscape(std::string& out, const char* prefix, char32_t r, int digits) {
  out += prefix;
  // Goes from the highest digit down and keeps leading zeros: four digits of 0xA0 give 00a0.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kLowerHexDigits[(r >> shift) & 0xF];
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const utf8::decodedRune d = utf8::decode(s, i);
    // Tested before the rune is used, since a broken byte decodes to U+FFFD and would look like a
    // real one. The escape takes the raw byte instead.
    if (!d.valid) {
      appendByteEscape(out, static_cast<uint8_t>(s[i]));
      ++i;
      continue;
    }
    const char32_t r = d.rune;
    // Both are printable, so they must be caught before the next branch copies them bare.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (isPrintable(r)) {
      out.append(s.substr(i, d.width));
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            appendByteEscape(out, static_cast<uint8_t>(r));
          } else if (r < 0x10000) {
            appendRuneEscape(out, "\\u", r, 4);
          } else {
            appendRuneEscape(out, "\\U", r, 8);
          }
      }
    }
    i += d.width;
  }
  out += '"';
  return out;
}

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const utf8::decodedRune d = utf8::decode(s, start);
    if (!d.valid || !isSpace(d.rune)) break;
    start += d.width;
  }
  // The end moves past each character that is not space, so inner spaces stay and trailing ones
  // drop: " a b " starts at 1, ends at 4 and gives "a b". Text of spaces alone leaves end at
  // start, and the result is empty.
  size_t end = start;
  for (size_t i = start; i < s.size();) {
    const utf8::decodedRune d = utf8::decode(s, i);
    i += d.width;
    if (!d.valid || !isSpace(d.rune)) end = i;
  }
  return s.substr(start, end - start);
}

std::string toLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      ++i;
      continue;
    }
    const utf8::decodedRune d = utf8::decode(s, i);
    if (d.valid) {
      // The mapping can change the byte length, so the reserved size is only an estimate.
      utf8::append(out, mapRune(tables::kLower, d.rune));
    } else {
      out += static_cast<char>(c);
    }
    i += d.width;
  }
  return out;
}

// Each text has its own index because matching runes can differ in width: "k" takes one byte, the
// Kelvin sign three.
bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    // An invalid byte decodes as U+FFFD on either side, so it matches an
    // invalid byte or a real U+FFFD on the other, one byte at a time.
    const utf8::decodedRune x = utf8::decode(a, i);
    const utf8::decodedRune y = utf8::decode(b, j);
    if (x.rune != y.rune && mapRune(tables::kFold, x.rune) != mapRune(tables::kFold, y.rune)) return false;
    i += x.width;
    j += y.width;
  }
  // When one text is only the beginning of the other, one index stops short and they are unequal.
  return i == a.size() && j == b.size();
}

}  // namespace brindlecap::text
