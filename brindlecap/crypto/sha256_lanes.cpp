// Three PBKDF2 chains interleaved round by round on the x86 SHA extensions.
#include "brindlecap/crypto/sha256_lanes.h"

#include "brindlecap/crypto/sha256_lanes_constants.h"

#include <openssl/crypto.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace brindlecap {

#if defined(__x86_64__) || defined(__i386__)
namespace {

using sha256lanes::kPadding;
using sha256lanes::kPaddingRound;
using sha256lanes::kRound;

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

#elif !defined(__aarch64__)

void pbkdf2RoundsOnLanes(const hmacSHA256Key&, uint32_t (&)[kSha256Lanes][8], int64_t) {}

#endif

}  // namespace brindlecap
