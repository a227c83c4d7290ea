// Internals of the CCM module that only its tests and fuzz target reach: the
// block-by-block form of the two public operations, built on ccmMAC and
// ccmCounterBlock, against which the bulk path is compared.
#pragma once

#include <cstdint>
#include <span>

#include "brindlecap/tpap/ccm.h"

namespace brindlecap::detail {

// ccmEncrypt's result and errors, computed one cipherBlock call per block.
[[nodiscard]] result<ccmSealed> ccmEncryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                                   std::span<const uint8_t> plain);

// ccmDecrypt's result and errors, computed one cipherBlock call per block.
[[nodiscard]] result<bytes> ccmDecryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> ciphertext,
                                               std::span<const uint8_t> tag);

}  // namespace brindlecap::detail
