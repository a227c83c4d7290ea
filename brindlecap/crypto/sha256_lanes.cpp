// Three PBKDF2 chains interleaved round by round on the SHA extensions.
#include "brindlecap/crypto/sha256_lanes.h"

#include <openssl/crypto.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brindlecap {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// The SHA-256 round constants (FIPS 180-4, 4.2.2).
alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Every block of a PBKDF2 round is 32 message bytes after a 64-byte key
// block, so words 8 to 15 are always SHA-256's padding of a 96-byte message:
// 0x80, zeros, and the length of 768 bits.
alignas(16) constexpr uint32_t kPadding[8] = {0x80000000, 0, 0, 0, 0, 0, 0, 768};
// Those words with their round constants already added.
alignas(16) constexpr uint32_t kPaddingRound[8] = {
    kPadding[0] + kRound[8],  kPadding[1] + kRound[9],  kPadding[2] + kRound[10], kPadding[3] + kRound[11],
    kPadding[4] + kRound[12], kPadding[5] + kRound[13], kPadding[6] + kRound[14], kPadding[7] + kRound[15],
};

// A chaining state in the order the round instruction takes it: A, B, E, F
// in one register and C, D, G, H in the other, A and C in the top lanes.
struct roundForm {
  __m128i abef;
  __m128i cdgh;
};

__attribute__((target("sha,sse4.1"))) inline __m128i load(const uint32_t* words) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
}

// From the words A..H in order (A in lane 0), as two registers hold them
// after loading h[0..3] and h[4..7].
__attribute__((target("sha,sse4.1"))) inline roundForm toRoundForm(__m128i abcd, __m128i efgh) {
  __m128i cdab = _mm_shuffle_epi32(abcd, 0xB1);
  __m128i efghReversed = _mm_shuffle_epi32(efgh, 0x1B);
  return {_mm_alignr_epi8(cdab, efghReversed, 8), _mm_blend_epi16(efghReversed, cdab, 0xF0)};
}

// Back to the words A..D and E..H in order, which are also the message words
// 0..7 of the next block, since a digest's bytes are its big-endian words.
__attribute__((target("sha,sse4.1"))) inline void toWordForm(roundForm s, __m128i& abcd, __m128i& efgh) {
  __m128i feba = _mm_shuffle_epi32(s.abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(s.cdgh, 0xB1);
  abcd = _mm_blend_epi16(feba, dchg, 0xF0);
  efgh = _mm_alignr_epi8(dchg, feba, 8);
}

// One compression from the start state on each lane, whose message is the
// lane's eight words followed by the fixed padding; the lane's words are
// replaced by the resulting digest. The lanes advance four rounds each in
// turn, so each round instruction has two others' worth of independent work
// beside it.
__attribute__((target("sha,sse4.1"))) inline void compressLanes(const roundForm& start,
                                                                 __m128i (&words)[kSha256Lanes][2]) {
  roundForm state[kSha256Lanes];
  __m128i schedule[kSha256Lanes][4];
  const __m128i padLow = load(kPadding);
  const __m128i padHigh = load(kPadding + 4);
#pragma GCC unroll 3
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    state[lane] = start;
    schedule[lane][0] = words[lane][0];
    schedule[lane][1] = words[lane][1];
    schedule[lane][2] = padLow;
    schedule[lane][3] = padHigh;
  }
#pragma GCC unroll 16
  for (int quad = 0; quad < 16; ++quad) {
    const __m128i constants = load(kRound + 4 * quad);
#pragma GCC unroll 3
    for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
      __m128i (&w)[4] = schedule[lane];
      if (quad >= 4) {
        // Words 4q..4q+3 from those 16, 15, 7 and 2 places back; w[quad % 4]
        // holds the oldest four.
        __m128i sum = _mm_sha256msg1_epu32(w[quad % 4], w[(quad + 1) % 4]);
        sum = _mm_add_epi32(sum, _mm_alignr_epi8(w[(quad + 3) % 4], w[(quad + 2) % 4], 4));
        w[quad % 4] = _mm_sha256msg2_epu32(sum, w[(quad + 3) % 4]);
      }
      __m128i message;
      if (quad == 2 || quad == 3) {
        message = load(kPaddingRound + 4 * (quad - 2));
      } else {
        message = _mm_add_epi32(w[quad % 4], constants);
      }
      // Two rounds each. The first leaves the new A, B, E, F in cdgh, while
      // the old ones in abef are the new C, D, G, H; the second puts each
      // half back in its own register.
      state[lane].cdgh = _mm_sha256rnds2_epu32(state[lane].cdgh, state[lane].abef, message);
      state[lane].abef = _mm_sha256rnds2_epu32(state[lane].abef, state[lane].cdgh, _mm_shuffle_epi32(message, 0x0E));
    }
  }
#pragma GCC unroll 3
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    state[lane].abef = _mm_add_epi32(state[lane].abef, start.abef);
    state[lane].cdgh = _mm_add_epi32(state[lane].cdgh, start.cdgh);
    toWordForm(state[lane], words[lane][0], words[lane][1]);
  }
}

__attribute__((target("sha,sse4.1"))) void roundsWithExtensions(const hmacSHA256Key& key,
                                                                  uint32_t (&lanes)[kSha256Lanes][8], int64_t rounds) {
  roundForm inner = toRoundForm(load(key.inner.h), load(key.inner.h + 4));
  roundForm outer = toRoundForm(load(key.outer.h), load(key.outer.h + 4));
  __m128i u[kSha256Lanes][2];
  __m128i sum[kSha256Lanes][2];
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    u[lane][0] = sum[lane][0] = load(lanes[lane]);
    u[lane][1] = sum[lane][1] = load(lanes[lane] + 4);
  }
  for (int64_t round = 0; round < rounds; ++round) {
    compressLanes(inner, u);
    compressLanes(outer, u);
#pragma GCC unroll 3
    for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
      sum[lane][0] = _mm_xor_si128(sum[lane][0], u[lane][0]);
      sum[lane][1] = _mm_xor_si128(sum[lane][1], u[lane][1]);
    }
  }
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[lane]), sum[lane][0]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes[lane] + 4), sum[lane][1]);
  }
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(sum, sizeof sum);
}

}  // namespace

void pbkdf2RoundsOnLanes(const hmacSHA256Key& key, uint32_t (&lanes)[kSha256Lanes][8], int64_t rounds) {
  roundsWithExtensions(key, lanes, rounds);
}

#else

void pbkdf2RoundsOnLanes(const hmacSHA256Key&, uint32_t (&)[kSha256Lanes][8], int64_t) {}

#endif

}  // namespace brindlecap
