// Hexadecimal spelling of bytes.
#include "brindlecap/crypto/hex.h"

namespace brindlecap {

namespace {

// One body for both string types; it only appends, so what out already holds stays in front.
template <typename text>
void spell(text& out, std::span<const uint8_t> data, hexCase letters) {
  const std::string_view digits = letters == hexCase::upper ? kUpperHexDigits : kLowerHexDigits;
  for (uint8_t b : data) {
    // Both indexes stay within 0 to 15: 0xA7 gives digits[10], then digits[7], so "A7" in upper
    // case.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
}

}  // namespace

void appendHex(std::string& out, std::span<const uint8_t> data, hexCase letters) { spell(out, data, letters); }

void appendHex(secretText& out, std::span<const uint8_t> data, hexCase letters) { spell(out, data, letters); }

std::string hexText(std::span<const uint8_t> data, hexCase letters) {
  std::string out;
  out.reserve(data.size() * 2);
  appendHex(out, data, letters);
  return out;
}

}  // namespace brindlecap
