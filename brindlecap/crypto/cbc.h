// AES-128-CBC with PKCS#7 padding, as the secure channel uses it.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <cstdint>
#include <span>

namespace brindlecap {

// The plaintext with its PKCS#7 padding (1 to 16 bytes, each holding the pad
// length) encrypted with AES-128-CBC; fails with OpenSSL's error text (a key
// or IV not of 16 bytes included).
[[nodiscard]] result<bytes> encryptCBC(std::span<const uint8_t> plain, std::span<const uint8_t> key,
                                       std::span<const uint8_t> iv);

// The ciphertext decrypted with AES-128-CBC and unpadded. Fails with "invalid
// encrypted response length" unless it is a non-zero multiple of 16 bytes,
// and with "invalid encrypted response padding" when the padding is
// malformed.
[[nodiscard]] result<bytes> decryptCBC(std::span<const uint8_t> cipher, std::span<const uint8_t> key,
                                       std::span<const uint8_t> iv);

}  // namespace brindlecap
