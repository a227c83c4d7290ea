// Digests of texts and their hexadecimal spellings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brindlecap {

// MD5 of the text's bytes as 32 upper-case hexadecimal digits.
[[nodiscard]] std::string upperMD5(std::string_view text);

// SHA-256 of the text's bytes as 64 upper-case hexadecimal digits.
[[nodiscard]] std::string upperSHA256(std::string_view text);

// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string lowerMD5(std::string_view text);

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string lowerSHA1(std::string_view text);

// The raw 32-byte SHA-256 digest of the bytes.
[[nodiscard]] std::array<uint8_t, 32> sha256Bytes(std::span<const uint8_t> data);

// Two hexadecimal digits per byte, high half first, in upper or lower case.
[[nodiscard]] std::string upperHex(std::span<const uint8_t> data);
[[nodiscard]] std::string lowerHex(std::span<const uint8_t> data);

}  // namespace brindlecap
