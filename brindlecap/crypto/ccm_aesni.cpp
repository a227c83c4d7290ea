// CCM's two passes over the data fused into one loop of AES-NI rounds.
#include "brindlecap/crypto/ccm_aesni.h"

#include <openssl/crypto.h>

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brindlecap {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The eleven round keys of AES-128; k[0] is the whitening key.
using roundKeys = __m128i[11];

// One step of the AES-128 key expansion: the rotated, substituted word 3 of
// the previous round key with the round constant, XOR every prefix of its
// words.
template <int roundConstant>
__attribute__((target("aes,sse4.1"))) inline __m128i nextRoundKey(__m128i key) {
  const __m128i assist = _mm_shuffle_epi32(_mm_aeskeygenassist_si128(key, roundConstant), 0xFF);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 8));
  return _mm_xor_si128(key, assist);
}

__attribute__((target("aes,sse4.1"))) void expandKey(std::span<const uint8_t, 16> key, roundKeys& k) {
  k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
  k[1] = nextRoundKey<0x01>(k[0]);
  k[2] = nextRoundKey<0x02>(k[1]);
  k[3] = nextRoundKey<0x04>(k[2]);
  k[4] = nextRoundKey<0x08>(k[3]);
  k[5] = nextRoundKey<0x10>(k[4]);
  k[6] = nextRoundKey<0x20>(k[5]);
  k[7] = nextRoundKey<0x40>(k[6]);
  k[8] = nextRoundKey<0x80>(k[7]);
  k[9] = nextRoundKey<0x1B>(k[8]);
  k[10] = nextRoundKey<0x36>(k[9]);
}

// Rounds 1 to 10 on a block already XORed with k[0], the last round with the
// given key: E(x) XOR (last XOR k[10]) for the whitened x. Folding a XOR into
// the last round key keeps it off the MAC chain.
__attribute__((target("aes,sse4.1"))) inline __m128i roundsOne(const roundKeys& k, __m128i a, __m128i last) {
#pragma GCC unroll 9
  for (int round = 1; round < 10; ++round) a = _mm_aesenc_si128(a, k[round]);
  return _mm_aesenclast_si128(a, last);
}

// The same on two independent blocks, round by round, so that each issues
// while the other's previous round is still in flight.
__attribute__((target("aes,sse4.1"))) inline void roundsTwo(const roundKeys& k, __m128i& a, __m128i lastA,
                                                            __m128i& b, __m128i lastB) {
#pragma GCC unroll 9
  for (int round = 1; round < 10; ++round) {
    a = _mm_aesenc_si128(a, k[round]);
    b = _mm_aesenc_si128(b, k[round]);
  }
  a = _mm_aesenclast_si128(a, lastA);
  b = _mm_aesenclast_si128(b, lastB);
}

// A_counter from A_0, whose word 3 holds the nonce's last byte and three zero
// bytes. Counters stay below 2^24, so the byte-swapped counter leaves that
// nonce byte alone.
__attribute__((target("aes,sse4.1"))) inline __m128i counterBlock(__m128i a0, uint32_t word3, uint32_t counter) {
  return _mm_insert_epi32(a0, static_cast<int>(word3 | __builtin_bswap32(counter)), 3);
}

// The MAC chain is carried whitened: w = (MAC so far XOR next plaintext
// block) XOR k[0], which is what the last round with the key k[10] XOR k[0]
// XOR that block gives directly. Each chain step is then ten AES rounds and
// nothing else. The counter blocks run one ahead of the chain, so that when
// opening, the plaintext block the chain needs at its last round is ready.
template <bool opening>
__attribute__((target("aes,sse4.1"))) block16 fused(std::span<const uint8_t, 16> key,
                                                    std::span<const uint8_t, 12> nonce,
                                                    std::span<const uint8_t> in, uint8_t* out) {
  alignas(16) roundKeys k;
  expandKey(key, k);
  const __m128i lastAndFirst = _mm_xor_si128(k[10], k[0]);

  alignas(16) uint8_t first[16] = {0x3A};
  std::memcpy(first + 1, nonce.data(), nonce.size());
  first[13] = static_cast<uint8_t>(in.size() >> 16);
  first[14] = static_cast<uint8_t>(in.size() >> 8);
  first[15] = static_cast<uint8_t>(in.size());
  alignas(16) uint8_t zeroth[16] = {0x02};
  std::memcpy(zeroth + 1, nonce.data(), nonce.size());
  const __m128i a0 = _mm_load_si128(reinterpret_cast<const __m128i*>(zeroth));
  const auto word3 = static_cast<uint32_t>(_mm_extract_epi32(a0, 3));

  // s0 masks the tag; stream is E(A_i) for the block at hand.
  __m128i s0 = _mm_xor_si128(a0, k[0]);
  __m128i stream = _mm_xor_si128(counterBlock(a0, word3, 1), k[0]);
  roundsTwo(k, s0, k[10], stream, k[10]);
  __m128i chain = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(first)), k[0]);

  const size_t whole = in.size() / 16;
  for (size_t i = 0; i < whole; ++i) {
    const __m128i data = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + 16 * i));
    const __m128i result = _mm_xor_si128(data, stream);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), result);
    const __m128i plain = opening ? result : data;
    stream = _mm_xor_si128(counterBlock(a0, word3, static_cast<uint32_t>(i + 2)), k[0]);
    roundsTwo(k, chain, _mm_xor_si128(lastAndFirst, plain), stream, k[10]);
  }

  const size_t rest = in.size() % 16;
  if (rest != 0) {
    // The short last piece: its key stream is the front of stream, and the
    // MAC takes its plaintext filled up with zero bytes.
    alignas(16) uint8_t piece[16] = {};
    std::memcpy(piece, in.data() + 16 * whole, rest);
    const __m128i data = _mm_load_si128(reinterpret_cast<const __m128i*>(piece));
    _mm_store_si128(reinterpret_cast<__m128i*>(piece), _mm_xor_si128(data, stream));
    std::memcpy(out + 16 * whole, piece, rest);
    std::memset(piece + rest, 0, sizeof piece - rest);
    const __m128i plain = opening ? _mm_load_si128(reinterpret_cast<const __m128i*>(piece)) : data;
    chain = roundsOne(k, chain, _mm_xor_si128(lastAndFirst, plain));
    OPENSSL_cleanse(piece, sizeof piece);
  }

  block16 tag;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tag.data()), roundsOne(k, chain, _mm_xor_si128(k[10], s0)));
  OPENSSL_cleanse(&k, sizeof k);
  return tag;
}

}  // namespace

block16 ccmAESNI(std::span<const uint8_t, 16> key, std::span<const uint8_t, 12> nonce, std::span<const uint8_t> in,
                 uint8_t* out, bool opening) {
  return opening ? fused<true>(key, nonce, in, out) : fused<false>(key, nonce, in, out);
}

#elif !defined(__aarch64__)

block16 ccmAESNI(std::span<const uint8_t, 16>, std::span<const uint8_t, 12>, std::span<const uint8_t>, uint8_t*,
                 bool) {
  return {};
}

#endif

}  // namespace brindlecap
