// UTF-8 decoding and encoding shared by the JSON reader, the writer and the
// text helpers, so that all of them agree on which bytes are invalid.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brindlecap::utf8 {

// The rune that stands in for every invalid byte.
inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded code point and the number of bytes it took. Where no valid
// sequence starts, decoding gives kReplacement with width 1 and valid false,
// and goes on at the next byte: every byte of a broken or cut-off sequence
// becomes a replacement of its own ("\xe2\x82z" gives two, then "z").
struct decodedRune {
  char32_t rune;
  size_t width;
  bool valid;
};

// Decodes the code point that starts at s[i] (i < s.size()). Overlong forms,
// surrogates and values above U+10FFFF are invalid.
[[nodiscard]] inline decodedRune decode(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  const decodedRune bad{kReplacement, 1, false};
  if (b0 < 0x80) return {b0, 1, true};
  size_t need = 0;
  char32_t r = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    r = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    r = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    r = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return bad;
  }
  if (s.size() - i <= need) return bad;
  for (size_t k = 1; k <= need; ++k) {
    const unsigned char b = byte(i + k);
    if (b < lo || b > hi) return bad;
    lo = 0x80;
    hi = 0xBF;
    r = (r << 6) | (b & 0x3F);
  }
  return {r, need + 1, true};
}

// Appends the UTF-8 form of a code point (r <= U+10FFFF, not a surrogate).
template <typename text>
inline void append(text& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// Whether every byte of the text belongs to a valid sequence.
[[nodiscard]] inline bool isValid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const decodedRune d = decode(s, i);
    if (!d.valid) return false;
    i += d.width;
  }
  return true;
}

// Appends the text to out (a std::string, or the secret storage a password
// read from a request needs) with every invalid byte replaced by U+FFFD.
template <typename text>
inline void appendReplacingInvalid(text& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const decodedRune d = decode(s, i);
    if (d.valid) {
      out.append(s.substr(i, d.width));
    } else {
      append(out, kReplacement);
    }
    i += d.width;
  }
}

// The text with every invalid byte replaced by U+FFFD, in a std::string or
// in secret storage.
template <typename text = std::string>
[[nodiscard]] inline text replaceInvalid(std::string_view s) {
  text out;
  out.reserve(s.size());
  appendReplacingInvalid(out, s);
  return out;
}

}  // namespace brindlecap::utf8
