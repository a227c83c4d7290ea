// One-shot digests through OpenSSL's EVP interface, raw and spelt in
// hexadecimal. Each fails with OpenSSL's error text (for a digest of bytes in
// memory, an algorithm it cannot fetch or an allocation failure), so that no
// caller goes on with an empty or stale digest. Every output is secret
// storage: the input is most often the password or a text derived from it.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace brindlecap {

// MD5 of the text's bytes as 32 upper-case hexadecimal digits.
[[nodiscard]] result<secretText> upperMD5(std::string_view text);

// SHA-256 of the text's bytes as 64 upper-case hexadecimal digits.
[[nodiscard]] result<secretText> upperSHA256(std::string_view text);

// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] result<secretText> lowerMD5(std::string_view text);

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
[[nodiscard]] result<secretText> lowerSHA1(std::string_view text);

// The raw 32-byte SHA-256 digest of the bytes.
[[nodiscard]] result<secretBytes> sha256Bytes(std::span<const uint8_t> data);

}  // namespace brindlecap
