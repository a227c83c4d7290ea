// CCM's two passes over the data fused into one loop of ARMv8 AES rounds.
#include "brindlecap/crypto/ccm_aesni.h"

#include <openssl/crypto.h>

#include <cstring>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace brindlecap {
#if defined(__aarch64__)
// The counter blocks are made by writing a 32-bit lane.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the fused CCM loop assumes little-endian lanes");

namespace {

// g++ 12's arm_neon.h declares the AES intrinsics under "+crypto" (AES and
// SHA-2 together), so the functions using them name that target; they emit
// no SHA instruction, so only the AES capability is asked for.

// The eleven round keys of AES-128; k[0] is the whitening key.
using roundKeys = uint8x16_t[11];

// One step of the AES-128 key expansion: the rotated, substituted word 3 of
// the previous round key with the round constant, XOR every prefix of its
// words. AESE with a zero key on a block whose four columns are all word 3
// is SubBytes alone, since ShiftRows only moves bytes between columns.
__attribute__((target("+crypto"))) inline uint8x16_t nextRoundKey(uint8x16_t key, uint32_t roundConstant) {
  const uint32x4_t words = vreinterpretq_u32_u8(key);
  const uint8x16_t spread = vreinterpretq_u8_u32(vdupq_laneq_u32(words, 3));
  const uint32_t substituted = vgetq_lane_u32(vreinterpretq_u32_u8(vaeseq_u8(spread, vdupq_n_u8(0))), 0);
  // RotWord on a little-endian word is a rotation right by one byte.
  const uint32_t assist = ((substituted >> 8) | (substituted << 24)) ^ roundConstant;
  uint32x4_t next = veorq_u32(words, vextq_u32(vdupq_n_u32(0), words, 3));
  next = veorq_u32(next, vextq_u32(vdupq_n_u32(0), next, 2));
  return vreinterpretq_u8_u32(veorq_u32(next, vdupq_n_u32(assist)));
}

__attribute__((target("+crypto"))) void expandKey(std::span<const uint8_t, 16> key, roundKeys& k) {
  static constexpr uint32_t kRoundConstants[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};
  k[0] = vld1q_u8(key.data());
#pragma GCC unroll 10
  for (int round = 0; round < 10; ++round) k[round + 1] = nextRoundKey(k[round], kRoundConstants[round]);
}

// AESE adds its round key before substituting, so a block enters with its
// first round key and leaves without the last: these give
// E(a XOR first XOR k[0]) XOR k[10]. With first = k[0] that is E(a) short of
// its last key; carrying the MAC chain short of k[10] lets the next
// plaintext block and both end keys meet in the first round key, off the
// chain.
__attribute__((target("+crypto"))) inline uint8x16_t roundsOne(const roundKeys& k, uint8x16_t a, uint8x16_t first) {
  a = vaesmcq_u8(vaeseq_u8(a, first));
#pragma GCC unroll 8
  for (int round = 1; round < 9; ++round) a = vaesmcq_u8(vaeseq_u8(a, k[round]));
  return vaeseq_u8(a, k[9]);
}

// The same on two independent blocks, round by round, so that each issues
// while the other's previous round is still in flight.
__attribute__((target("+crypto"))) inline void roundsTwo(const roundKeys& k, uint8x16_t& a, uint8x16_t firstA,
                                                         uint8x16_t& b, uint8x16_t firstB) {
  a = vaesmcq_u8(vaeseq_u8(a, firstA));
  b = vaesmcq_u8(vaeseq_u8(b, firstB));
#pragma GCC unroll 8
  for (int round = 1; round < 9; ++round) {
    a = vaesmcq_u8(vaeseq_u8(a, k[round]));
    b = vaesmcq_u8(vaeseq_u8(b, k[round]));
  }
  a = vaeseq_u8(a, k[9]);
  b = vaeseq_u8(b, k[9]);
}

// A_counter from A_0, whose word 3 holds the nonce's last byte and three zero
// bytes. Counters stay below 2^24, so the byte-swapped counter leaves that
// nonce byte alone.
__attribute__((target("+crypto"))) inline uint8x16_t counterBlock(uint8x16_t a0, uint32_t word3, uint32_t counter) {
  return vreinterpretq_u8_u32(vsetq_lane_u32(word3 | __builtin_bswap32(counter), vreinterpretq_u32_u8(a0), 3));
}

// The MAC chain is carried as (MAC so far) XOR k[10]; each step takes the
// next plaintext block XOR k[0] XOR k[10] as its first round key, and is then
// ten AES rounds and nothing else. The counter blocks run one ahead of the
// chain, so that when opening, the plaintext block the chain needs at its
// first round is ready.
template <bool opening>
__attribute__((target("+crypto"))) block16 fused(std::span<const uint8_t, 16> key,
                                                 std::span<const uint8_t, 12> nonce, std::span<const uint8_t> in,
                                                 uint8_t* out) {
  roundKeys k;
  expandKey(key, k);
  const uint8x16_t firstAndLast = veorq_u8(k[0], k[10]);

  uint8_t first[16] = {0x3A};
  std::memcpy(first + 1, nonce.data(), nonce.size());
  first[13] = static_cast<uint8_t>(in.size() >> 16);
  first[14] = static_cast<uint8_t>(in.size() >> 8);
  first[15] = static_cast<uint8_t>(in.size());
  uint8_t zeroth[16] = {0x02};
  std::memcpy(zeroth + 1, nonce.data(), nonce.size());
  const uint8x16_t a0 = vld1q_u8(zeroth);
  const uint32_t word3 = vgetq_lane_u32(vreinterpretq_u32_u8(a0), 3);

  // stream is E(A_i) for the block at hand; s0, which masks the tag, stays
  // short of k[10] as the chain does, so that the two meet in one XOR.
  uint8x16_t chain = vld1q_u8(first);
  uint8x16_t stream = counterBlock(a0, word3, 1);
  roundsTwo(k, chain, k[0], stream, k[0]);
  stream = veorq_u8(stream, k[10]);
  const uint8x16_t s0 = roundsOne(k, a0, k[0]);

  const size_t whole = in.size() / 16;
  for (size_t i = 0; i < whole; ++i) {
    const uint8x16_t data = vld1q_u8(in.data() + 16 * i);
    const uint8x16_t result = veorq_u8(data, stream);
    vst1q_u8(out + 16 * i, result);
    const uint8x16_t plain = opening ? result : data;
    stream = counterBlock(a0, word3, static_cast<uint32_t>(i + 2));
    roundsTwo(k, chain, veorq_u8(firstAndLast, plain), stream, k[0]);
    stream = veorq_u8(stream, k[10]);
  }

  const size_t rest = in.size() % 16;
  if (rest != 0) {
    // The short last piece: its key stream is the front of stream, and the
    // MAC takes its plaintext filled up with zero bytes.
    uint8_t piece[16] = {};
    std::memcpy(piece, in.data() + 16 * whole, rest);
    const uint8x16_t data = vld1q_u8(piece);
    vst1q_u8(piece, veorq_u8(data, stream));
    std::memcpy(out + 16 * whole, piece, rest);
    std::memset(piece + rest, 0, sizeof piece - rest);
    const uint8x16_t plain = opening ? vld1q_u8(piece) : data;
    chain = roundsOne(k, chain, veorq_u8(firstAndLast, plain));
    OPENSSL_cleanse(piece, sizeof piece);
  }

  block16 tag;
  vst1q_u8(tag.data(), veorq_u8(chain, s0));
  OPENSSL_cleanse(&k, sizeof k);
  return tag;
}

}  // namespace

block16 ccmAESNI(std::span<const uint8_t, 16> key, std::span<const uint8_t, 12> nonce, std::span<const uint8_t> in,
                 uint8_t* out, bool opening) {
  return opening ? fused<true>(key, nonce, in, out) : fused<false>(key, nonce, in, out);
}

#endif

}  // namespace brindlecap
