// HKDF-SHA256 and PBKDF2-HMAC-SHA256 on keyed SHA-256 states.
#include "brindlecap/crypto/kdf.h"

#include "brindlecap/crypto/cpu.h"
#include "brindlecap/crypto/kdf_detail.h"
#include "brindlecap/crypto/hmac.h"
#include "brindlecap/crypto/sha256_lanes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace brindlecap {
namespace {

uint32_t loadBigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A 32-byte message after a 64-byte key block, padded as SHA-256 pads it:
// 0x80, zeros, and the total of 96 bytes as a 64-bit bit count.
void padAfterKeyBlock(uint8_t* block) {
  std::memset(block + 32, 0, 32);
  block[32] = 0x80;
  block[62] = 0x03;  // 768 bits
}

void storeBigEndian(const uint32_t (&words)[8], uint8_t* out) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(words[i]);
  }
}

// The first U of block index: HMAC over the salt and the index as four
// big-endian bytes, as eight big-endian words.
void firstRound(const hmacSHA256Key& key, std::span<const uint8_t> salt, uint32_t index, uint32_t (&words)[8]) {
  const uint8_t indexBytes[4] = {static_cast<uint8_t>(index >> 24), static_cast<uint8_t>(index >> 16),
                                 static_cast<uint8_t>(index >> 8), static_cast<uint8_t>(index)};
  std::array<uint8_t, 32> first = hmacSHA256(key, {salt, indexBytes});
  for (int i = 0; i < 8; ++i) words[i] = loadBigEndian(first.data() + 4 * i);
  OPENSSL_cleanse(first.data(), first.size());
}

// The rounds after the first of one block, on one chain: sum holds the first
// U on entry and the block on return.
void oneChainRounds(const hmacSHA256Key& key, uint32_t (&sum)[8], int64_t rounds) {
  // Every round after the first is HMAC over a 32-byte U, so both of its
  // hashes are one compression of a fixed-layout block on a copy of a keyed
  // state: only the first 32 bytes of each block change.
  alignas(64) uint8_t innerBlock[64];
  alignas(64) uint8_t outerBlock[64];
  padAfterKeyBlock(innerBlock);
  padAfterKeyBlock(outerBlock);
  storeBigEndian(sum, innerBlock);
  SHA256_CTX work;
  for (int64_t round = 0; round < rounds; ++round) {
    std::memcpy(work.h, key.inner.h, sizeof work.h);
    sha256CompressBlock(work, innerBlock);
    sha256StoreWords(work, outerBlock);
    std::memcpy(work.h, key.outer.h, sizeof work.h);
    sha256CompressBlock(work, outerBlock);
    sha256StoreWords(work, innerBlock);
    for (int i = 0; i < 8; ++i) sum[i] ^= work.h[i];
  }
  OPENSSL_cleanse(innerBlock, sizeof innerBlock);
  OPENSSL_cleanse(outerBlock, sizeof outerBlock);
  OPENSSL_cleanse(&work, sizeof work);
}

// The blocks are independent, so the interleaved path takes them in groups
// of kSha256Lanes, and the one-chain path one at a time.
secretBytes pbkdf2(std::span<const uint8_t> password, std::span<const uint8_t> salt, int64_t iterations,
                   int64_t length, bool interleaved) {
  secretBytes out;
  if (length <= 0) return out;
  out.resize(static_cast<size_t>(length));
  if (iterations < 1) iterations = 1;

  hmacSHA256Key key(password);
  const size_t width = interleaved ? kSha256Lanes : 1;
  uint32_t lanes[kSha256Lanes][8];
  uint8_t block[32];
  uint32_t index = 1;
  for (size_t done = 0; done < out.size();) {
    const size_t blocks = std::min(width, (out.size() - done + sizeof block - 1) / sizeof block);
    for (size_t lane = 0; lane < blocks; ++lane) {
      firstRound(key, salt, index + static_cast<uint32_t>(lane), lanes[lane]);
    }
    if (interleaved) {
      // Lanes past the last block repeat it; their results are dropped.
      for (size_t lane = blocks; lane < width; ++lane) std::memcpy(lanes[lane], lanes[0], sizeof lanes[lane]);
      pbkdf2RoundsOnLanes(key, lanes, iterations - 1);
    } else {
      oneChainRounds(key, lanes[0], iterations - 1);
    }
    for (size_t lane = 0; lane < blocks; ++lane) {
      storeBigEndian(lanes[lane], block);
      const size_t take = std::min(sizeof block, out.size() - done);
      std::memcpy(out.data() + done, block, take);
      done += take;
    }
    index += static_cast<uint32_t>(blocks);
  }
  OPENSSL_cleanse(lanes, sizeof lanes);
  OPENSSL_cleanse(block, sizeof block);
  return out;
}

}  // namespace

secretBytes hkdfSHA256(std::span<const uint8_t> input, std::span<const uint8_t> salt, std::span<const uint8_t> info,
                       int64_t length) {
  static constexpr std::array<uint8_t, 32> kZeroSalt{};
  std::array<uint8_t, 32> prk = hmacSHA256(hmacSHA256Key(salt.empty() ? std::span<const uint8_t>(kZeroSalt) : salt), {input});
  hmacSHA256Key expandKey(prk);
  OPENSSL_cleanse(prk.data(), prk.size());

  secretBytes out;
  if (length <= 0) return out;
  out.resize(static_cast<size_t>(length));
  std::array<uint8_t, 32> previous{};
  size_t previousSize = 0;
  uint8_t counter = 1;
  for (size_t done = 0; done < out.size(); ++counter) {
    previous = hmacSHA256(expandKey, {std::span(previous.data(), previousSize), info, std::span(&counter, 1)});
    previousSize = previous.size();
    size_t take = std::min(previous.size(), out.size() - done);
    std::memcpy(out.data() + done, previous.data(), take);
    done += take;
  }
  OPENSSL_cleanse(previous.data(), previous.size());
  return out;
}

secretBytes pbkdf2SHA256(std::span<const uint8_t> password, std::span<const uint8_t> salt, int64_t iterations,
                         int64_t length) {
  return pbkdf2(password, salt, iterations, length, thisCPU().shaLanes);
}

namespace detail {

bool pbkdf2InterleavedAvailable() { return thisCPU().shaLanes; }

secretBytes pbkdf2SHA256OneChain(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                 int64_t iterations, int64_t length) {
  return pbkdf2(password, salt, iterations, length, false);
}

secretBytes pbkdf2SHA256Interleaved(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                    int64_t iterations, int64_t length) {
  return pbkdf2(password, salt, iterations, length, true);
}

}  // namespace detail

}  // namespace brindlecap
