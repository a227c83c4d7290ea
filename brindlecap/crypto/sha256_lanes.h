// PBKDF2's HMAC-SHA256 rounds on three independent chains at once with the
// x86 SHA extensions or the ARMv8 SHA-256 instructions. One chain of
// compressions waits on the latency of each round instruction; three
// interleaved keep the unit busy with independent work, and the three blocks
// of an 80-byte derivation are such chains.
#pragma once

#include "brindlecap/crypto/hmac.h"

#include <cstddef>
#include <cstdint>

namespace brindlecap {

// The number of chains pbkdf2RoundsOnLanes runs side by side.
inline constexpr size_t kSha256Lanes = 3;

// Runs rounds further PBKDF2 rounds on each lane: U becomes HMAC(key, U) and
// is added by XOR to the lane's sum. On entry each lane holds its block's
// first U as eight big-endian words (both the first U and the first sum); on
// return it holds the sum. Rounds of 0 or below leave the lanes unchanged.
// Call only where thisCPU().shaLanes is true.
void pbkdf2RoundsOnLanes(const hmacSHA256Key& key, uint32_t (&lanes)[kSha256Lanes][8], int64_t rounds);

}  // namespace brindlecap
