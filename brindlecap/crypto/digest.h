// Digests of texts and their hexadecimal spellings.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace brindlecap {

// MD5 of the text's bytes as 32 upper-case hexadecimal digits.
[[nodiscard]] std::string upperMD5(std::string_view text);

// SHA-256 of the text's bytes as 64 upper-case hexadecimal digits.
[[nodiscard]] std::string upperSHA256(std::string_view text);

// The raw 32-byte SHA-256 digest of the bytes.
[[nodiscard]] std::array<uint8_t, 32> sha256Bytes(std::span<const uint8_t> data);

// Two hexadecimal digits per byte, high half first, in upper or lower case.
[[nodiscard]] std::string upperHex(std::span<const uint8_t> data);
[[nodiscard]] std::string lowerHex(std::span<const uint8_t> data);

enum class hexCase { upper, lower };

// The digest md of the text's bytes, spelt as above; the raw digest is wiped
// from the stack. Empty when OpenSSL fails, which for a one-shot digest of
// bytes in memory is an allocation failure, and the empty text then matches
// nothing.
[[nodiscard]] std::string hexDigest(const EVP_MD* md, std::string_view text, hexCase letters);

}  // namespace brindlecap
