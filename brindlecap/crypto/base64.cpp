// Base64 by hand: OpenSSL's EVP decoder accepts more than the strict standard
// form (white space anywhere, missing padding), which the camera protocol does
// not allow.
#include "brindlecap/crypto/base64.h"

#include <array>

namespace brindlecap {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> t{};
  // Marks bytes outside the alphabet; 0 cannot serve for that, being the value of 'A'.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = decodeTable();

}  // namespace

std::string base64Encode(std::span<const uint8_t> data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit digits from the top: "Man" is 0x4D616E, which
    // gives 19, 22, 5 and 46, or "TWFu".
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  // A single byte fills one digit and the top two bits of the next, whose other four bits are
  // zero: "M" becomes "TQ==".
  if (rest == 1) {
    uint32_t v = data[i] << 16;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += "==";
  } else if (rest == 2) {
    uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

result<bytes> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') clean.push_back(c);
  // Counted after the line breaks are gone, so wrapped text passes; an empty text passes too and
  // skips the loop.
  if (clean.size() % 4 != 0) return failWith("illegal base64 data");
  bytes out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    bool last = i + 4 == clean.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = clean[i + j];
      if (c == '=') {
        // Padding only at the end of the last quantum, and never more than two.
        if (!last || j < 2) return failWith("illegal base64 data");
        v[j] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun no digit may follow, so "TQ=A" is refused.
      if (pad > 0) return failWith("illegal base64 data");
      // The cast keeps a byte of 0x80 or more from becoming a negative index where char is signed.
      v[j] = kDecode[static_cast<uint8_t>(c)];
      if (v[j] < 0) return failWith("illegal base64 data");
    }
    // "TQ==" gives 19, 16, 0, 0, so n is 0x4D0000; with two pads just the byte 0x4D is kept.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

}  // namespace brindlecap
