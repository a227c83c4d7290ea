// The one hexadecimal spelling of the program: digests, random texts, escapes
// and percent-encoding all spell their bytes here.
#pragma once

#include "brindlecap/bytes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// The sixteen digits in each case, for a number spelt digit by digit (an
// IPv6 group, a code point in an escape) rather than byte by byte.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

enum class hexCase { upper, lower };

// Appends two digits per byte to out, high half first.
void appendHex(std::string& out, std::span<const uint8_t> data, hexCase letters);
// The same into secret storage, for the digits of a password digest.
void appendHex(secretText& out, std::span<const uint8_t> data, hexCase letters);

// The bytes spelt as appendHex spells them.
[[nodiscard]] std::string hexText(std::span<const uint8_t> data, hexCase letters);

}  // namespace brindlecap
