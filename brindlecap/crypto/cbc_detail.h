// The PKCS#7 padding of the CBC channel on its own, for the tests and the
// fuzz target that hold it to its rules at any block size; the driver calls
// encryptCBC and decryptCBC.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace brindlecap::detail {

// The data with p = size - (length mod size) bytes of value p appended
// (a whole block when the length is already a multiple).
[[nodiscard]] bytes padPKCS7(std::span<const uint8_t> data, size_t blockSize);

// The data without its PKCS#7 padding. Fails with "invalid encrypted response
// length" when the length is 0 or not a multiple of the block size, and with
// "invalid encrypted response padding" when the padding is malformed.
[[nodiscard]] result<bytes> unpadPKCS7(std::span<const uint8_t> data, size_t blockSize);

}  // namespace brindlecap::detail
