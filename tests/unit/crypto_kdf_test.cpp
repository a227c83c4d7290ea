// HKDF-SHA256 and PBKDF2-HMAC-SHA256 against the published vectors and
// against OpenSSL's own implementations.
#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/crypto/kdf.h"
#include "brindlecap/crypto/kdf_detail.h"
#include "tests/support/case_tables.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using testing::caseText;
using testing::copyOf;
using testing::hexBytes;
using testing::patternBytes;
using testing::vectorCases;

// The usual ways a vector is tampered with: one byte flipped, one byte added.
std::vector<bytes> tampered(const bytes& b) {
  std::vector<bytes> out;
  if (!b.empty()) {
    bytes flipped = b;
    flipped[flipped.size() / 2] ^= 0x01;
    out.push_back(flipped);
  }
  bytes longer = b;
  longer.push_back(0x5a);  // not zero: HMAC pads short keys with zeros
  out.push_back(longer);
  return out;
}

// OpenSSL's HKDF and PBKDF2; nothing, after a test failure with OpenSSL's
// error text, when OpenSSL fails.
bytes opensslHKDF(const bytes& ikm, const bytes& salt, const bytes& info, size_t length) {
  sslPtr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  sslPtr<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) {
    ADD_FAILURE() << "OpenSSL HKDF unavailable: " << testing::opensslErrors();
    return {};
  }
  char digest[] = "SHA256";
  // OpenSSL refuses an empty key, and takes an absent salt (not an empty
  // one) as the RFC's zero salt.
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(testing::inputPointer(info)),
                                        info.size()),
  };
  if (!salt.empty()) {
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()));
  }
  params.push_back(OSSL_PARAM_construct_end());
  bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) {
    ADD_FAILURE() << "OpenSSL HKDF failed: " << testing::opensslErrors();
    return {};
  }
  return out;
}

bytes opensslPBKDF2(const bytes& password, const bytes& salt, int iterations, size_t length) {
  bytes out(length);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(testing::inputPointer(password)),
                        static_cast<int>(password.size()), testing::inputPointer(salt), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    ADD_FAILURE() << "OpenSSL PBKDF2 failed: " << testing::opensslErrors();
    return {};
  }
  return out;
}

TEST(hkdfSHA256, reproducesRFC5869AppendixA) {
  boost::json::array cases = vectorCases("rfc5869_hkdf_sha256.json");
  ASSERT_EQ(cases.size(), 3u);
  for (const boost::json::value& item : cases) {
    SCOPED_TRACE(caseText(item, "id"));
    bytes ikm = hexBytes(caseText(item, "ikm_hex"));
    bytes salt = hexBytes(caseText(item, "salt_hex"));
    bytes info = hexBytes(caseText(item, "info_hex"));
    bytes okm = hexBytes(caseText(item, "okm_hex"));
    int64_t length = item.at("L").to_number<int64_t>();
    EXPECT_EQ(copyOf(hkdfSHA256(ikm, salt, info, length)), okm);
    for (const bytes& changed : tampered(ikm)) {
      EXPECT_NE(copyOf(hkdfSHA256(changed, salt, info, length)), okm);
    }
    for (const bytes& changed : tampered(info)) {
      EXPECT_NE(copyOf(hkdfSHA256(ikm, salt, changed, length)), okm);
    }
    // An empty salt stands for 32 zero bytes, so only non-empty salts can be
    // told apart by one added byte.
    if (!salt.empty()) {
      for (const bytes& changed : tampered(salt)) {
        EXPECT_NE(copyOf(hkdfSHA256(ikm, changed, info, length)), okm);
      }
    }
  }
}

TEST(hkdfSHA256, matchesOpenSSLAcrossShapes) {
  struct shape {
    size_t ikm, salt, info, length;
  };
  const shape shapes[] = {
      {1, 0, 0, 1},     {1, 1, 1, 31},    {32, 32, 0, 32},   {22, 13, 10, 33},  {64, 64, 64, 64},
      {65, 65, 65, 65}, {100, 0, 7, 200}, {16, 200, 300, 8160},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<size_t>{s.ikm, s.salt, s.info, s.length}));
    bytes ikm = patternBytes(s.ikm, 1);
    bytes salt = patternBytes(s.salt, 2);
    bytes info = patternBytes(s.info, 3);
    bytes expected = opensslHKDF(ikm, salt, info, s.length);
    ASSERT_EQ(expected.size(), s.length);
    EXPECT_EQ(copyOf(hkdfSHA256(ikm, salt, info, static_cast<int64_t>(s.length))), expected);
  }
}

TEST(hkdfSHA256, emptySaltIsThirtyTwoZeroBytes) {
  bytes ikm = patternBytes(22, 9);
  bytes info = patternBytes(5, 4);
  EXPECT_EQ(copyOf(hkdfSHA256(ikm, {}, info, 64)), copyOf(hkdfSHA256(ikm, bytes(32, 0), info, 64)));
}

TEST(hkdfSHA256, zeroOrNegativeLengthGivesNothing) {
  bytes ikm = patternBytes(22, 9);
  EXPECT_TRUE(hkdfSHA256(ikm, {}, {}, 0).empty());
  EXPECT_TRUE(hkdfSHA256(ikm, {}, {}, -5).empty());
}

// Beyond 255 blocks the 8-bit counter wraps to 0: block 256 is the HMAC of
// block 255, the info and a zero byte.
TEST(hkdfSHA256, counterWrapsAfter255Blocks) {
  bytes ikm = patternBytes(22, 9);
  bytes info = patternBytes(3, 5);
  secretBytes out = hkdfSHA256(ikm, {}, info, 257 * 32);
  ASSERT_EQ(out.size(), 257u * 32);
  EXPECT_EQ(bytes(out.data(), out.data() + 255 * 32), opensslHKDF(ikm, {}, info, 255 * 32));

  bytes zeroSalt(32, 0);
  uint8_t prk[32];
  unsigned int prkLen = 0;
  ASSERT_NE(HMAC(EVP_sha256(), zeroSalt.data(), 32, ikm.data(), ikm.size(), prk, &prkLen), nullptr);
  bytes message(out.data() + 254 * 32, out.data() + 255 * 32);
  message.insert(message.end(), info.begin(), info.end());
  message.push_back(0x00);
  uint8_t block[32];
  unsigned int blockLen = 0;
  ASSERT_NE(HMAC(EVP_sha256(), prk, 32, message.data(), message.size(), block, &blockLen), nullptr);
  EXPECT_EQ(bytes(out.data() + 255 * 32, out.data() + 256 * 32), bytes(block, block + 32));
}

// Every PBKDF2 test runs on each way of computing the blocks: as the driver
// calls it, forced onto one chain (the path of CPUs without SHA-256
// instructions, so it is covered on every machine), and interleaved where the
// CPU has them (x86's SHA extensions or ARMv8's SHA-256 instructions).
struct pbkdf2Path {
  const char* name;
  secretBytes (*derive)(std::span<const uint8_t>, std::span<const uint8_t>, int64_t, int64_t);
  bool (*available)();
};

bool always() { return true; }

void PrintTo(const pbkdf2Path& path, std::ostream* os) { *os << path.name; }

const pbkdf2Path kPbkdf2Paths[] = {
    {"driver", pbkdf2SHA256, always},
    {"oneChain", detail::pbkdf2SHA256OneChain, always},
    {"interleaved", detail::pbkdf2SHA256Interleaved, detail::pbkdf2InterleavedAvailable},
};

class pbkdf2SHA256Test : public ::testing::TestWithParam<pbkdf2Path> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << "this CPU lacks the SHA-256 instructions";
  }
  static bytes derive(const bytes& password, const bytes& salt, int64_t iterations, int64_t length) {
    return copyOf(GetParam().derive(password, salt, iterations, length));
  }
};

INSTANTIATE_TEST_SUITE_P(paths, pbkdf2SHA256Test, ::testing::ValuesIn(kPbkdf2Paths),
                         testing::caseName);

TEST_P(pbkdf2SHA256Test, reproducesRFC7914Section11) {
  boost::json::array cases = vectorCases("rfc7914_pbkdf2_sha256.json");
  ASSERT_EQ(cases.size(), 2u);
  for (const boost::json::value& item : cases) {
    SCOPED_TRACE(caseText(item, "id"));
    bytes password = hexBytes(caseText(item, "password_hex"));
    bytes salt = hexBytes(caseText(item, "salt_hex"));
    bytes dk = hexBytes(caseText(item, "dk_hex"));
    int64_t iterations = item.at("iterations").to_number<int64_t>();
    int64_t length = item.at("dkLen").to_number<int64_t>();
    EXPECT_EQ(derive(password, salt, iterations, length), dk);
    for (const bytes& changed : tampered(password)) {
      EXPECT_NE(derive(changed, salt, iterations, length), dk);
    }
    for (const bytes& changed : tampered(salt)) {
      EXPECT_NE(derive(password, changed, iterations, length), dk);
    }
    EXPECT_NE(derive(password, salt, iterations + 1, length), dk);
  }
}

TEST_P(pbkdf2SHA256Test, matchesOpenSSLAcrossShapes) {
  struct shape {
    size_t password, salt;
    int iterations;
    size_t length;
  };
  // Passwords around the 64-byte HMAC block (longer ones are hashed first),
  // salts that push the first block over a compression boundary, and lengths
  // that cut the last block.
  const shape shapes[] = {
      {0, 0, 1, 32},    {1, 1, 2, 1},     {8, 4, 3, 31},     {63, 55, 2, 33},  {64, 56, 17, 64},
      {65, 60, 100, 80}, {200, 64, 1000, 95}, {32, 16, 4096, 80}, {12, 120, 7, 160},
  };
  for (const shape& s : shapes) {
    SCOPED_TRACE(::testing::PrintToString(std::vector<size_t>{s.password, s.salt, size_t(s.iterations), s.length}));
    bytes password = patternBytes(s.password, 11);
    bytes salt = patternBytes(s.salt, 12);
    bytes expected = opensslPBKDF2(password, salt, s.iterations, s.length);
    ASSERT_EQ(expected.size(), s.length);
    EXPECT_EQ(derive(password, salt, s.iterations, static_cast<int64_t>(s.length)), expected);
  }
}

// Random passwords and salts on both sides of the HMAC block, every length
// from 1 to 200 bytes (one to seven blocks, so every fill of the last group
// of interleaved blocks), at the counts where a round loop starts (1, 2, 3),
// at 1000 and at a random count. Drawn from a fixed seed and checked against
// OpenSSL once for all paths.
struct randomCase {
  bytes password, salt;
  int iterations;
  bytes expected;
};

const std::vector<randomCase>& randomCases() {
  static const std::vector<randomCase> cases = [] {
    std::mt19937 draw(0x5eed17);
    auto randomBytes = [&draw](size_t maxSize) {
      bytes out(std::uniform_int_distribution<size_t>(0, maxSize)(draw));
      for (uint8_t& b : out) b = static_cast<uint8_t>(draw());
      return out;
    };
    std::vector<randomCase> out;
    for (size_t length = 1; length <= 200; ++length) {
      for (int iterations : {1, 2, 3, 1000, std::uniform_int_distribution<int>(4, 2000)(draw)}) {
        randomCase c{randomBytes(130), randomBytes(130), iterations, {}};
        c.expected = opensslPBKDF2(c.password, c.salt, iterations, length);
        out.push_back(std::move(c));
      }
    }
    return out;
  }();
  return cases;
}

TEST_P(pbkdf2SHA256Test, matchesOpenSSLOnRandomInputs) {
  for (const randomCase& c : randomCases()) {
    ASSERT_FALSE(c.expected.empty());
    EXPECT_EQ(derive(c.password, c.salt, c.iterations, static_cast<int64_t>(c.expected.size())), c.expected)
        << "password " << c.password.size() << " bytes, salt " << c.salt.size() << " bytes, " << c.iterations
        << " iterations, " << c.expected.size() << " bytes out";
  }
}

TEST_P(pbkdf2SHA256Test, countsBelowOneActAsOne) {
  bytes password = patternBytes(10, 1);
  bytes salt = patternBytes(16, 2);
  bytes once = derive(password, salt, 1, 80);
  ASSERT_EQ(once, opensslPBKDF2(password, salt, 1, 80));
  for (int64_t count : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(derive(password, salt, count, 80), once);
  }
}

TEST_P(pbkdf2SHA256Test, shortLengthsArePrefixes) {
  bytes password = patternBytes(10, 1);
  bytes salt = patternBytes(16, 2);
  bytes full = derive(password, salt, 50, 80);
  bytes sixtyFour = derive(password, salt, 50, 64);
  ASSERT_EQ(full.size(), 80u);
  EXPECT_EQ(bytes(full.begin(), full.begin() + 64), sixtyFour);
  EXPECT_TRUE(derive(password, salt, 50, 0).empty());
  EXPECT_TRUE(derive(password, salt, 50, -1).empty());
}

}  // namespace
}  // namespace brindlecap
