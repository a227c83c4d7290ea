// PKCS#7 padding and AES-128-CBC: padding table, unpadding errors, the
// SP 800-38A vector and round trips.
#include "brindlecap/crypto/cbc.h"

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/cbc_detail.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace brindlecap {
namespace {

using detail::padPKCS7;
using detail::unpadPKCS7;
using testing::hexBytes;

// Checks the padding helpers alone first, then encryptCBC and decryptCBC, which are expected to
// give the same padding errors. Accepted input is compared with a published vector, with OpenSSL's
// own padding and by round trips. Refused input is compared by its exact error text, so a change
// of wording in the code under test breaks these tests. Most tests run a table or a list of
// lengths in one loop, with SCOPED_TRACE naming the row that failed.
struct padCase {
  size_t length;
  size_t paddedSize;
};

TEST(padPKCS7, appendsOneToSixteenBytesOfTheirOwnValue) {
  const padCase cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {32, 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const bytes data(c.length, 0xAB);
    const bytes padded = padPKCS7(data, 16);
    // Must hold before the next line, which reads c.length bytes from padded.
    ASSERT_EQ(padded.size(), c.paddedSize);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), padded.begin()));
    // Length 15 leaves one byte of value 1. Length 16 is already a whole block and still gets 32 -
    // 16 = 16 bytes of value 16, so the last byte tells the padding's length in either case.
    const auto pad = static_cast<uint8_t>(c.paddedSize - c.length);
    for (size_t i = c.length; i < padded.size(); ++i) EXPECT_EQ(padded[i], pad) << "at " << i;

    auto back = unpadPKCS7(padded, 16);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, data);
  }
}

struct unpadCase {
  const char* name;
  bytes data;
  const char* error;
};

// Builds data that ends in the given tail, with 0x41 in front: block({2, 3, 3}) is thirteen bytes
// of 0x41, then 2, 3, 3. The tail must not be longer than size, or the unsigned subtraction wraps.
bytes block(std::initializer_list<uint8_t> tail, size_t size = 16) {
  bytes out(size - tail.size(), 0x41);
  out.insert(out.end(), tail);
  return out;
}

TEST(unpadPKCS7, refusesMalformedInputWithItsText) {
  // The rows of 15 and 17 bytes end in 1, a valid padding of one byte, so only their length can be
  // at fault. In the row with pad 3 the last byte claims three bytes of 3, but the third from the
  // end is 2. A value of 32 is refused even when 32 such bytes are there, because padding never
  // exceeds one block.
  const unpadCase cases[] = {
      {"empty", {}, "invalid encrypted response length"},
      {"fifteen bytes", bytes(15, 1), "invalid encrypted response length"},
      {"seventeen bytes", bytes(17, 1), "invalid encrypted response length"},
      {"last byte 0", block({0}), "invalid encrypted response padding"},
      {"last byte 17", block({17}), "invalid encrypted response padding"},
      {"last byte 255", block({255}), "invalid encrypted response padding"},
      {"pad 3 with one byte off", block({2, 3, 3}), "invalid encrypted response padding"},
      {"pad 16 with first byte off", block({15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}),
       "invalid encrypted response padding"},
      {"pad 32 over two blocks", bytes(32, 32), "invalid encrypted response padding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = unpadPKCS7(c.data, 16);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_FALSE(r.error().protocol);
  }
}

TEST(unpadPKCS7, acceptsAWholeBlockOfPadding) {
  bytes data = block({1, 2, 3});
  // Sixteen bytes of value 16 form the second block. All of it must go, and the first block must
  // stay although it ends in 3, since padding is removed only once.
  data.insert(data.end(), 16, 16);
  auto r = unpadPKCS7(data, 16);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, block({1, 2, 3}));
}

// NIST SP 800-38A, appendix F.2.1 (CBC-AES128.Encrypt) and F.2.2 (Decrypt).
const char* const kKey = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const kIV = "000102030405060708090a0b0c0d0e0f";
const char* const kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
const char* const kCipher =
    "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
    "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7";

// The SP 800-38A ciphertext followed by the block that a whole block of
// PKCS#7 padding encrypts to, computed independently with EVP's own padding.
bytes referenceWithPadding(const bytes& key, const bytes& iv, const bytes& plain) {
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // Padding adds at most one block, so 16 spare bytes are enough.
  bytes out(plain.size() + 16);
  int n = 0;
  int tail = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
  // The final call writes the padded block right after the n bytes already there. For the 64-byte
  // plaintext n is 64 and tail is 16.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail), 1);
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

TEST(cbc, matchesTheSP80038AVector) {
  const bytes key = hexBytes(kKey), iv = hexBytes(kIV), plain = hexBytes(kPlain), cipher = hexBytes(kCipher);
  auto sealed = encryptCBC(plain, key, iv);
  ASSERT_TRUE(sealed) << sealed.error().message;
  // The plaintext fills four blocks, so padding adds a fifth: 64 + 16 = 80.
  ASSERT_EQ(sealed->size(), 80u);
  // The published vector has no padding, so it covers only the first 64 bytes. The next line
  // checks the last block as well.
  EXPECT_EQ(bytes(sealed->begin(), sealed->begin() + 64), cipher);
  EXPECT_EQ(*sealed, referenceWithPadding(key, iv, plain));

  auto opened = decryptCBC(*sealed, key, iv);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, plain);
}

TEST(cbc, tamperedVectorFails) {
  const bytes key = hexBytes(kKey), iv = hexBytes(kIV);
  auto sealed = encryptCBC(hexBytes(kPlain), key, iv);
  ASSERT_TRUE(sealed);

  // CBC carries no tag; a flipped byte in the last block scrambles the
  // padding, and one byte more breaks the block length.
  bytes flipped = *sealed;
  // Decrypting the changed block garbles all of it, its padding included. Key, IV and plaintext
  // are fixed, so the outcome is the same on each run.
  flipped.back() ^= 0x01;
  auto a = decryptCBC(flipped, key, iv);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "invalid encrypted response padding");

  bytes longer = *sealed;
  // 81 bytes are no whole number of blocks, so the length error comes in place of a padding error.
  longer.push_back(0);
  auto b = decryptCBC(longer, key, iv);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "invalid encrypted response length");
}

TEST(cbc, roundTripsEveryLengthAroundTheBlockSize) {
  const bytes key = hexBytes(kKey), iv = hexBytes(kIV);
  for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 1000}) {
    SCOPED_TRACE("length " + std::to_string(n));
    bytes plain(n);
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7 + 3);
    auto sealed = encryptCBC(plain, key, iv);
    ASSERT_TRUE(sealed);
    // There is at least one byte of padding, so n = 15 gives 16 and n = 16 gives 32.
    EXPECT_EQ(sealed->size(), (n / 16 + 1) * 16);
    auto opened = decryptCBC(*sealed, key, iv);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(*opened, plain);
  }
}

TEST(cbc, refusesKeysAndIVsNotOfSixteenBytes) {
  const bytes good(16, 1), short15(15, 1), long17(17, 1), none;
  // One whole block, so that the length is acceptable and the key or IV error is the one reported.
  const bytes cipher(16, 0);
  struct keyCase {
    const char* name;
    // Key and IV are references to the locals above, which must outlive the table.
    const bytes& key;
    const bytes& iv;
    const char* error;
  };
  const keyCase cases[] = {
      {"key 15", short15, good, "invalid key length"},  {"key 17", long17, good, "invalid key length"},
      {"key empty", none, good, "invalid key length"},  {"iv 15", good, short15, "invalid iv length"},
      {"iv 17", good, long17, "invalid iv length"},     {"iv empty", good, none, "invalid iv length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = encryptCBC(bytes(5, 2), c.key, c.iv);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, c.error);
    auto d = decryptCBC(cipher, c.key, c.iv);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().message, c.error);
  }
}

TEST(cbc, decryptRefusesLengthsThatAreNotWholeBlocks) {
  const bytes key = hexBytes(kKey), iv = hexBytes(kIV);
  // Zero is a multiple of 16 but is refused too, since even an empty plaintext encrypts to one
  // block.
  for (size_t n : {0, 1, 15, 17, 47}) {
    SCOPED_TRACE("length " + std::to_string(n));
    auto r = decryptCBC(bytes(n, 0x5A), key, iv);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "invalid encrypted response length");
  }
}

}  // namespace
}  // namespace brindlecap
