// AES-128-CBC with PKCS#7 padding, as the secure channel uses it.
#pragma once

#include <cstddef>
#include <span>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

namespace brindlecap {

// The data with p = size - (length mod size) bytes of value p appended
// (a whole block when the length is already a multiple).
[[nodiscard]] bytes padPKCS7(std::span<const uint8_t> data, size_t blockSize);

// The data without its PKCS#7 padding. Fails with "invalid encrypted response
// length" when the length is 0 or not a multiple of the block size, and with
// "invalid encrypted response padding" when the padding is malformed.
[[nodiscard]] result<bytes> unpadPKCS7(std::span<const uint8_t> data, size_t blockSize);

// The plaintext padded with padPKCS7 and encrypted with AES-128-CBC; fails
// with OpenSSL's error text (a key or IV not of 16 bytes included).
[[nodiscard]] result<bytes> encryptCBC(std::span<const uint8_t> plain, std::span<const uint8_t> key,
                                       std::span<const uint8_t> iv);

// The ciphertext decrypted with AES-128-CBC and unpadded. Fails with "invalid
// encrypted response length" unless it is a non-zero multiple of 16 bytes,
// and as unpadPKCS7 does.
[[nodiscard]] result<bytes> decryptCBC(std::span<const uint8_t> cipher, std::span<const uint8_t> key,
                                       std::span<const uint8_t> iv);

}  // namespace brindlecap
