// Three PBKDF2 chains interleaved round by round on the ARMv8 SHA-256
// instructions.
#include "brindlecap/crypto/sha256_lanes.h"

#include "brindlecap/crypto/sha256_lanes_constants.h"

#include <openssl/crypto.h>

#if defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace brindlecap {
#if defined(__aarch64__)

namespace {

using sha256lanes::kPadding;
using sha256lanes::kPaddingRound;
using sha256lanes::kRound;

// A chaining state as the round instructions take it: A..D in one register
// and E..H in the other, A in lane 0, which is also how the words lie in
// memory, and how a digest's words are the next block's message words 0..7.
struct state {
  uint32x4_t abcd;
  uint32x4_t efgh;
};

// g++ 12's arm_neon.h declares the SHA-256 intrinsics under "+crypto" (AES
// and SHA-2 together), so the functions using them name that target; they
// emit no AES instruction, so only the SHA-2 capability is asked for.

// One compression from the start state on each lane, whose message is the
// lane's eight words followed by the fixed padding; the lane's words are
// replaced by the resulting digest. The lanes advance four rounds each in
// turn, so each round instruction has two others' worth of independent work
// beside it.
__attribute__((target("+crypto"))) inline void compressLanes(const state& start, state (&words)[kSha256Lanes]) {
  state work[kSha256Lanes];
  uint32x4_t schedule[kSha256Lanes][4];
  const uint32x4_t padLow = vld1q_u32(kPadding);
  const uint32x4_t padHigh = vld1q_u32(kPadding + 4);
#pragma GCC unroll 3
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    work[lane] = start;
    schedule[lane][0] = words[lane].abcd;
    schedule[lane][1] = words[lane].efgh;
    schedule[lane][2] = padLow;
    schedule[lane][3] = padHigh;
  }
#pragma GCC unroll 16
  for (int quad = 0; quad < 16; ++quad) {
    const uint32x4_t constants = vld1q_u32(kRound + 4 * quad);
#pragma GCC unroll 3
    for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
      uint32x4_t (&w)[4] = schedule[lane];
      if (quad >= 4) {
        // Words 4q..4q+3 from those 16, 15, 7 and 2 places back; w[quad % 4]
        // holds the oldest four.
        w[quad % 4] = vsha256su1q_u32(vsha256su0q_u32(w[quad % 4], w[(quad + 1) % 4]), w[(quad + 2) % 4],
                                      w[(quad + 3) % 4]);
      }
      const uint32x4_t message =
          (quad == 2 || quad == 3) ? vld1q_u32(kPaddingRound + 4 * (quad - 2)) : vaddq_u32(w[quad % 4], constants);
      // Four rounds: the first instruction gives the new A..D, the second
      // the new E..H, which it computes from the old A..D.
      const uint32x4_t abcd = work[lane].abcd;
      work[lane].abcd = vsha256hq_u32(abcd, work[lane].efgh, message);
      work[lane].efgh = vsha256h2q_u32(work[lane].efgh, abcd, message);
    }
  }
#pragma GCC unroll 3
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    words[lane].abcd = vaddq_u32(work[lane].abcd, start.abcd);
    words[lane].efgh = vaddq_u32(work[lane].efgh, start.efgh);
  }
}

__attribute__((target("+crypto"))) void roundsWithInstructions(const hmacSHA256Key& key, uint32_t (&lanes)[kSha256Lanes][8],
                                                   int64_t rounds) {
  state inner{vld1q_u32(key.inner.h), vld1q_u32(key.inner.h + 4)};
  state outer{vld1q_u32(key.outer.h), vld1q_u32(key.outer.h + 4)};
  state u[kSha256Lanes];
  state sum[kSha256Lanes];
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    u[lane] = sum[lane] = state{vld1q_u32(lanes[lane]), vld1q_u32(lanes[lane] + 4)};
  }
  for (int64_t round = 0; round < rounds; ++round) {
    compressLanes(inner, u);
    compressLanes(outer, u);
#pragma GCC unroll 3
    for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
      sum[lane].abcd = veorq_u32(sum[lane].abcd, u[lane].abcd);
      sum[lane].efgh = veorq_u32(sum[lane].efgh, u[lane].efgh);
    }
  }
  for (size_t lane = 0; lane < kSha256Lanes; ++lane) {
    vst1q_u32(lanes[lane], sum[lane].abcd);
    vst1q_u32(lanes[lane] + 4, sum[lane].efgh);
  }
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(sum, sizeof sum);
}

}  // namespace

void pbkdf2RoundsOnLanes(const hmacSHA256Key& key, uint32_t (&lanes)[kSha256Lanes][8], int64_t rounds) {
  roundsWithInstructions(key, lanes, rounds);
}

#endif

}  // namespace brindlecap
