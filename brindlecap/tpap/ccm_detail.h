// The inside of the CCM module, for the tests, fuzz target and benchmark that
// must reach past ccmEncrypt and ccmDecrypt: the block cipher and the
// block-by-block steps the mode is defined in, and the three ways of
// computing the two public operations, each runnable whatever the CPU. The
// driver calls ccmEncrypt and ccmDecrypt, which take the fused path where the
// CPU has AES instructions (AES-NI, or ARMv8's) and the portable one
// elsewhere. All three paths give the same results and the same errors.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/tpap/ccm.h"

#include <cstdint>
#include <memory>
#include <span>

namespace brindlecap::detail {

// A block cipher as the mode uses it: encrypt 16 bytes of src into dst (which
// may be the same buffer).
class cipherBlock {
 public:
  virtual ~cipherBlock() = default;
  virtual void Encrypt(uint8_t* dst, const uint8_t* src) const = 0;
};

// AES made from the key; fails with the cipher's own error ("invalid AES
// key size N") unless the key has 16, 24 or 32 bytes, or with OpenSSL's
// error when it cannot set up the cipher.
[[nodiscard]] result<std::unique_ptr<cipherBlock>> newAESCipher(std::span<const uint8_t> key);

// The CBC-MAC value of plain before masking (B0 with the length, then the
// plaintext in zero-filled 16-byte pieces).
[[nodiscard]] block16 ccmMAC(const cipherBlock& block, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plain);

// One CBC-MAC step: state = E(state XOR value).
void ccmMACBlock(const cipherBlock& block, block16& state, const block16& value);

// E(A_counter), the counter block with flags 0x02, the nonce and the low 24
// bits of the counter.
[[nodiscard]] block16 ccmCounterBlock(const cipherBlock& block, std::span<const uint8_t> nonce, uint32_t counter);

// Whether this CPU has the instructions the fused path needs: AES-NI and
// SSE4.1 on x86, the AES instructions on arm64.
[[nodiscard]] bool ccmFusedAvailable();

// ccmEncrypt with the MAC chain and the key stream in one loop of AES
// instruction rounds; keys of 24 and 32 bytes take the portable path. Call
// only where ccmFusedAvailable() is true.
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

// ccmEncrypt computed one cipherBlock call per block, through ccmMAC and
// ccmCounterBlock: the definition the bulk paths are held to.
[[nodiscard]] result<ccmSealed> ccmEncryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                                   std::span<const uint8_t> plain);

// ccmDecrypt computed one cipherBlock call per block.
[[nodiscard]] result<bytes> ccmDecryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                               std::span<const uint8_t> ciphertext,
                                               std::span<const uint8_t> tag);

}  // namespace brindlecap::detail
