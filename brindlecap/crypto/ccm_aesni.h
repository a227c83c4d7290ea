// AES-128-CCM's key stream and CBC-MAC in one loop on the x86 AES
// instructions or the ARMv8 ones. The MAC is a chain of encryptions, each
// waiting for the one before it; the counter blocks depend on nothing, so
// one of them runs beside each step of the chain, in the cycles the chain
// alone would leave idle.
#pragma once

#include "brindlecap/crypto/ccm.h"

#include <cstdint>
#include <span>

namespace brindlecap {

// Writes in XOR the key stream of counters 1, 2, 3 ... to out (as many bytes
// as in) and returns the tag of the plaintext, masked by E(A_0): the
// plaintext is in when sealing and out when opening. in must be shorter than
// 2^24 bytes. Call only where thisCPU().aes is true.
[[nodiscard]] block16 ccmAESNI(std::span<const uint8_t, 16> key, std::span<const uint8_t, 12> nonce,
                               std::span<const uint8_t> in, uint8_t* out, bool opening);

}  // namespace brindlecap
