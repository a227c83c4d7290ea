// The inside of the CCM module, for the tests, fuzz target and benchmark that
// must reach past ccmEncrypt and ccmDecrypt: the two ways of computing the
// public operations, each runnable whatever the CPU. The driver calls
// ccmEncrypt and ccmDecrypt, which take the fused path where the CPU has
// AES instructions (AES-NI, or ARMv8's) and the portable one elsewhere. Both paths give the same results
// and the same errors as the block-by-block definition the tests hold.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ccm.h"
#include "brindlecap/failure.h"

#include <cstdint>
#include <span>

namespace brindlecap::detail {

// Whether this CPU has the instructions the fused path needs: AES-NI and
// SSE4.1 on x86, the AES instructions on arm64.
[[nodiscard]] bool ccmFusedAvailable();

// ccmEncrypt with the MAC chain and the key stream in one loop of AES
// instruction rounds; keys of 24 and 32 bytes take the portable path. Call only where
// ccmFusedAvailable() is true.
[[nodiscard]] result<ccmSealed> ccmEncryptFused(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                                std::span<const uint8_t> plain);

// ccmDecrypt on the fused path, as ccmEncryptFused.
[[nodiscard]] result<bytes> ccmDecryptFused(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                            std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag);

// ccmEncrypt with the MAC from one OpenSSL AES-CBC pass and the key stream
// from one AES-CTR pass, on any CPU.
[[nodiscard]] result<ccmSealed> ccmEncryptPortable(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                                   std::span<const uint8_t> plain);

// ccmDecrypt on the portable path.
[[nodiscard]] result<bytes> ccmDecryptPortable(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> ciphertext,
                                               std::span<const uint8_t> tag);

}  // namespace brindlecap::detail
