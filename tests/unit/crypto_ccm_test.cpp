// AES-CCM (12-byte nonce, 16-byte tag, no associated data) against the
// Wycheproof vectors, against OpenSSL's EVP_aes_*_ccm and against its own
// error table.
#include "brindlecap/crypto/ccm.h"

#include "brindlecap/crypto/ccm_detail.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "tests/support/case_tables.h"
#include "tests/support/ccm_blocks.h"
#include "tests/support/ccm_oracle.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace brindlecap {
namespace {

using testing::caseText;
using testing::ccmCounterBlock;
using testing::ccmMAC;
using testing::ccmMACBlock;
using testing::cipherBlock;
using testing::newAESCipher;
using testing::opensslCCMSeal;
using testing::hexBytes;
using testing::patternBytes;
using testing::vectorCases;

// Holds the CCM functions to known answers, to OpenSSL as an oracle and to fixed error texts. In
// the first half the public pair is called directly, and expectRefused checks its refusals. The
// ccmBlocks tests go a level lower: they build single blocks by hand and compare them with AES-ECB
// from EVP. The ccmPaths tests take their functions from kPaths, so one test body covers several
// implementations, and they share kErrorCases with ccmErrors so that each path must check in the
// same order. Random inputs come from generators with fixed seeds.
const char* const kAuthFailure = "camera response failed CCM authentication";

// The vector file and OpenSSL both give the ciphertext with the tag behind it, while ccmSealed
// keeps the two apart. Joining them in that order lets one comparison cover both: 5 bytes of
// ciphertext become 21.
bytes joined(const ccmSealed& sealed) {
  bytes out = sealed.ciphertext;
  out.insert(out.end(), sealed.tag.begin(), sealed.tag.end());
  return out;
}

// Decryption must refuse with exactly this text and hand back nothing.
void expectRefused(const bytes& key, const bytes& nonce, const bytes& ciphertext, const bytes& tag,
                   const std::string& text) {
  // A failed ASSERT here returns from this helper only, so the calling test carries on with its
  // next input. The assertion has to come before error() is read, since a successful result holds
  // no error.
  auto opened = ccmDecrypt(key, nonce, ciphertext, tag);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message, text);
  // The refusal carries its text alone; the protocol field must stay unset.
  EXPECT_FALSE(opened.error().protocol.has_value());
}

TEST(ccm, reproducesWycheproofVectors) {
  boost::json::array cases = vectorCases("aes128_ccm_n12_t16.json");
  // The fixed count makes a shortened vector file fail here, where the loop alone would pass on
  // fewer cases or on none.
  ASSERT_EQ(cases.size(), 32u);
  int valid = 0;
  int invalid = 0;
  for (const boost::json::value& item : cases) {
    SCOPED_TRACE("tcId " + std::to_string(item.at("tcId").to_number<int>()));
    bytes key = hexBytes(caseText(item, "key_hex"));
    bytes nonce = hexBytes(caseText(item, "nonce_hex"));
    bytes plain = hexBytes(caseText(item, "plaintext_hex"));
    bytes ciphertext = hexBytes(caseText(item, "ciphertext_hex"));
    bytes tag = hexBytes(caseText(item, "tag_hex"));
    // Neither function under test takes associated data, so a vector that has some could not be
    // reproduced.
    ASSERT_EQ(hexBytes(caseText(item, "aad_hex")).size(), 0u);

    // Anything not spelled valid lands here, and the totals after the loop catch a case sorted the
    // wrong way. These vectors must fail authentication, not the length check, which has another
    // text.
    if (caseText(item, "result") != "valid") {
      ++invalid;
      expectRefused(key, nonce, ciphertext, tag, kAuthFailure);
      continue;
    }
    ++valid;
    auto sealed = ccmEncrypt(key, nonce, plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    EXPECT_EQ(joined(*sealed), hexBytes(caseText(item, "ciphertext_and_tag_hex")));
    auto opened = ccmDecrypt(key, nonce, ciphertext, tag);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    EXPECT_EQ(*opened, plain);

    // Tampered: one byte flipped in each input, one byte added to each.
    for (size_t at : {size_t{0}, ciphertext.size() / 2, ciphertext.size() - 1}) {
      // For an empty ciphertext size() - 1 wraps to the largest size_t, so the loop has to end
      // before at is used as an index. With a single byte the three positions are all 0, which
      // merely repeats the check on a new copy.
      if (ciphertext.empty()) break;
      bytes changed = ciphertext;
      changed[at] ^= 0x01;
      expectRefused(key, nonce, changed, tag, kAuthFailure);
    }
    for (size_t at : {size_t{0}, size_t{15}}) {
      bytes changed = tag;
      // Position 15 is the last tag byte, which a comparison over fewer than 16 bytes would miss.
      changed[at] ^= 0x80;
      expectRefused(key, nonce, ciphertext, changed, kAuthFailure);
    }
    bytes otherNonce = nonce;
    // The nonce keeps its 12 bytes, so the length check passes and the refusal has to come from
    // authentication.
    otherNonce[11] ^= 0x01;
    expectRefused(key, otherNonce, ciphertext, tag, kAuthFailure);
    bytes otherKey = key;
    otherKey[0] ^= 0x01;
    expectRefused(otherKey, nonce, ciphertext, tag, kAuthFailure);

    bytes longer = ciphertext;
    // A ciphertext one byte longer still has an allowed length, so it fails authentication. The
    // tag and nonce have fixed lengths, so the same change to them is refused with the length
    // text.
    longer.push_back(0x00);
    expectRefused(key, nonce, longer, tag, kAuthFailure);
    bytes longerTag = tag;
    longerTag.push_back(0x00);
    expectRefused(key, nonce, ciphertext, longerTag, "invalid CCM response");
    bytes longerNonce = nonce;
    longerNonce.push_back(0x00);
    expectRefused(key, longerNonce, ciphertext, tag, "invalid CCM response");
  }
  // The two totals add up to the 32 cases asserted at the top.
  EXPECT_EQ(valid, 14);
  EXPECT_EQ(invalid, 18);
}

TEST(ccm, matchesOpenSSLAcrossLengthsAndKeySizes) {
  std::mt19937 random(20240611);
  // These lengths lie on and beside multiples of the 16-byte block: 15, 16 and 17 end just short
  // of a block, exactly on it and one byte into the next.
  std::vector<size_t> lengths = {0, 1, 15, 16, 17, 31, 32, 33, 1000, 4096};
  for (int i = 0; i < 6; ++i) lengths.push_back(random() % 70000);
  for (size_t keySize : {16, 24, 32}) {
    for (size_t length : lengths) {
      SCOPED_TRACE("key " + std::to_string(keySize) + ", length " + std::to_string(length));
      bytes key = patternBytes(keySize, static_cast<uint8_t>(random()));
      bytes nonce = patternBytes(12, static_cast<uint8_t>(random()));
      bytes plain = patternBytes(length, static_cast<uint8_t>(random()));
      bytes expected = opensslCCMSeal(key, nonce, plain);
      // The oracle appends a 16-byte tag. Checking its size first tells an oracle that failed
      // apart from a wrong result of ccmEncrypt.
      ASSERT_EQ(expected.size(), length + 16);
      auto sealed = ccmEncrypt(key, nonce, plain);
      ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
      EXPECT_EQ(joined(*sealed), expected);
      auto opened = ccmDecrypt(key, nonce, sealed->ciphertext, sealed->tag);
      ASSERT_TRUE(opened.has_value()) << opened.error().message;
      EXPECT_EQ(*opened, plain);
    }
  }
}

// The largest message the 3-byte length field holds goes through; one byte
// more is refused before anything is computed.
TEST(ccm, lengthFieldBounds) {
  bytes key = patternBytes(16, 1);
  bytes nonce = patternBytes(12, 2);
  // The nonce takes 12 of the 15 bytes that follow the flags, which leaves 3 for the length: at
  // most 2^24 - 1 = 16777215 bytes.
  bytes plain = patternBytes((size_t{1} << 24) - 1, 3);
  auto sealed = ccmEncrypt(key, nonce, plain);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
  EXPECT_EQ(joined(*sealed), opensslCCMSeal(key, nonce, plain));
  auto opened = ccmDecrypt(key, nonce, sealed->ciphertext, sealed->tag);
  ASSERT_TRUE(opened.has_value()) << opened.error().message;
  EXPECT_TRUE(*opened == plain);

  // Now the length is 2^24, or 0x1000000, which needs a fourth byte.
  plain.push_back(0x00);
  auto refused = ccmEncrypt(key, nonce, plain);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "invalid CCM input");
  // Key, nonce and tag have valid sizes here, so the ciphertext length is the one thing left to
  // refuse. The expected text is that of the length check, not of authentication.
  expectRefused(key, nonce, plain, bytes(16, 0), "invalid CCM response");
}

// A row gives sizes, not contents. Encryption takes no tag, so a row whose only wrong size is the
// tag has a null encryptError; decryptError is set in each row, since none of them may open.
struct errorCase {
  const char* name;
  size_t key, nonce, tag;
  const char* encryptError;  // nullptr: succeeds
  const char* decryptError;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const errorCase& c, std::ostream* os) { *os << c.name; }

class ccmErrors : public ::testing::TestWithParam<errorCase> {};

// The key is judged first (by making the cipher), then the lengths.
const errorCase kErrorCases[] = {
    {"emptyKey", 0, 12, 16, "invalid AES key size 0", "invalid AES key size 0"},
    {"key15", 15, 12, 16, "invalid AES key size 15", "invalid AES key size 15"},
    {"key17", 17, 12, 16, "invalid AES key size 17", "invalid AES key size 17"},
    {"key15BeforeNonce11", 15, 11, 16, "invalid AES key size 15", "invalid AES key size 15"},
    {"key33BeforeTag15", 33, 12, 15, "invalid AES key size 33", "invalid AES key size 33"},
    {"nonce11", 16, 11, 16, "invalid CCM input", "invalid CCM response"},
    {"nonce13", 16, 13, 16, "invalid CCM input", "invalid CCM response"},
    {"emptyNonce", 16, 0, 16, "invalid CCM input", "invalid CCM response"},
    {"tag15", 16, 12, 15, nullptr, "invalid CCM response"},
    {"tag17", 16, 12, 17, nullptr, "invalid CCM response"},
    {"emptyTag", 16, 12, 0, nullptr, "invalid CCM response"},
};

TEST_P(ccmErrors, reportsTheFirstFailingCheck) {
  const errorCase& c = GetParam();
  bytes key = patternBytes(c.key, 5);
  bytes nonce = patternBytes(c.nonce, 6);
  // 40 bytes is an allowed length, so the message itself is never the reason for a refusal.
  bytes plain = patternBytes(40, 7);
  auto sealed = ccmEncrypt(key, nonce, plain);
  if (c.encryptError == nullptr) {
    EXPECT_TRUE(sealed.has_value());
  } else {
    ASSERT_FALSE(sealed.has_value());
    EXPECT_EQ(sealed.error().message, c.encryptError);
  }
  // The plaintext stands in as ciphertext. It need not be authentic, because each row has to be
  // refused before the tag is compared.
  expectRefused(key, nonce, plain, patternBytes(c.tag, 8), c.decryptError);
}

// Inside this namespace testing means brindlecap::testing, so GoogleTest's own names need the
// leading colons. The last argument names each instance, and GoogleTest requires those names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, ccmErrors, ::testing::ValuesIn(kErrorCases),
                         testing::caseName);

// AES-128 in ECB through EVP, independent of the cipher under test.
block16 referenceAES(const bytes& key, const block16& in) {
  // The cipher is fixed to AES-128, so key must hold 16 bytes. One full block comes straight out
  // of the update call, with no final call. If any step fails the test is marked as failed, and
  // the block returned then means nothing.
  block16 out{};
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, in.data(), 16) != 1) {
    ADD_FAILURE() << "EVP AES-128-ECB failed";
  }
  return out;
}

// Each test gets a new cipher over the same key and nonce. The key has 16 bytes because
// referenceAES handles AES-128 only.
class ccmBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = newAESCipher(key);
    // A fatal failure in SetUp keeps the test body from running, so the tests may dereference
    // cipher unchecked.
    ASSERT_TRUE(made.has_value());
    cipher = std::move(*made);
  }
  bytes key = patternBytes(16, 0x21);
  bytes nonce = patternBytes(12, 0x42);
  std::unique_ptr<cipherBlock> cipher;
};

// An empty message is B0 alone: flags 0x3A, the nonce, a zero length; its
// tag is E(B0) XOR E(A_0).
TEST_F(ccmBlocks, emptyMessageTagIsB0MaskedByA0) {
  block16 b0{};
  // The flags combine the tag size and the width of the length field: (16 - 2) / 2 = 7 shifted
  // left by 3 is 56, plus 3 - 1 = 2, gives 58 or 0x3A. The bit for associated data stays clear.
  b0[0] = 0x3A;
  std::copy(nonce.begin(), nonce.end(), b0.begin() + 1);
  block16 a0{};
  // A counter block carries only the width of the length field in its flags, 3 - 1 = 2. Bytes 13
  // to 15 stay zero for counter 0.
  a0[0] = 0x02;
  std::copy(nonce.begin(), nonce.end(), a0.begin() + 1);
  block16 eb0 = referenceAES(key, b0);
  block16 ea0 = referenceAES(key, a0);
  EXPECT_EQ(ccmMAC(*cipher, nonce, {}), eb0);
  EXPECT_EQ(ccmCounterBlock(*cipher, nonce, 0), ea0);

  auto sealed = ccmEncrypt(key, nonce, {});
  ASSERT_TRUE(sealed.has_value());
  EXPECT_TRUE(sealed->ciphertext.empty());
  block16 tag;
  // The tag is rebuilt from the two reference blocks alone, so the public function is compared
  // with a value that used none of its code.
  for (int i = 0; i < 16; ++i) tag[i] = eb0[i] ^ ea0[i];
  EXPECT_EQ(sealed->tag, tag);
  auto opened = ccmDecrypt(key, nonce, {}, sealed->tag);
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->empty());
}

// The length goes into bytes 13 to 15 of B0, and only the low 24 bits of a
// counter enter its block.
TEST_F(ccmBlocks, lengthAndCounterFields) {
  block16 b0{};
  b0[0] = 0x3A;
  std::copy(nonce.begin(), nonce.end(), b0.begin() + 1);
  // Stands for a length of 0x010203 = 66051, high byte first. No message of that size is needed,
  // because only this one block is run.
  b0[13] = 0x01;
  b0[14] = 0x02;
  b0[15] = 0x03;
  block16 state{};
  // The state starts at zero, so XORing the block into it changes nothing and the result is the
  // plain encryption of b0.
  ccmMACBlock(*cipher, state, b0);
  EXPECT_EQ(state, referenceAES(key, b0));

  block16 a{};
  a[0] = 0x02;
  std::copy(nonce.begin(), nonce.end(), a.begin() + 1);
  // Of counter 0x9ABCDEF0 the bytes BC, DE and F0 remain. The top byte 9A must be dropped; written
  // out, it would overwrite byte 12, the last byte of the nonce.
  a[13] = 0xBC;
  a[14] = 0xDE;
  a[15] = 0xF0;
  EXPECT_EQ(ccmCounterBlock(*cipher, nonce, 0x9ABCDEF0u), referenceAES(key, a));
}

// dst and src of one Encrypt may be the same buffer.
TEST_F(ccmBlocks, encryptsInPlace) {
  block16 in{};
  // Multiples of 17 run from 0x00 to 0xFF, so the 16 bytes all differ and a misplaced one shows.
  for (int i = 0; i < 16; ++i) in[i] = static_cast<uint8_t>(i * 17);
  block16 apart{};
  cipher->Encrypt(apart.data(), in.data());
  block16 same = in;
  cipher->Encrypt(same.data(), same.data());
  EXPECT_EQ(apart, same);
  EXPECT_EQ(apart, referenceAES(key, in));
}

// Every way the module computes its two operations, beside OpenSSL's
// EVP_aes_*_ccm as the oracle: the public functions, the fused loop on the
// AES instructions, AES-NI or ARMv8's (skipped on a CPU without them), the
// portable path, which these run on every machine even where the public
// functions never take it, and the block-by-block definition.

// OpenSSL's output split as ccmEncrypt gives it.
ccmSealed opensslSealed(std::span<const uint8_t> key, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  const bytes joined = opensslCCMSeal(key, nonce, plain);
  ccmSealed out;
  // A result shorter than a tag means the oracle failed. Returning here keeps the iterator
  // arithmetic below from reaching in front of the buffer.
  if (joined.size() < out.tag.size()) return out;
  out.ciphertext.assign(joined.begin(), joined.end() - static_cast<std::ptrdiff_t>(out.tag.size()));
  std::copy(joined.end() - static_cast<std::ptrdiff_t>(out.tag.size()), joined.end(), out.tag.begin());
  return out;
}

// Takes one draw for each byte and keeps its low 8 bits, so the data depends on the seed and on
// how much was drawn before.
bytes randomBytes(std::mt19937& random, size_t n) {
  bytes out(n);
  for (uint8_t& b : out) b = static_cast<uint8_t>(random());
  return out;
}

// Both pointers have the signatures of the public functions, so a test can call any path without
// knowing which it has. needsAES marks a path that cannot run without the CPU's AES instructions.
struct ccmPath {
  const char* name;
  result<ccmSealed> (*seal)(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> plain);
  result<bytes> (*open)(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                        std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag);
  bool needsAES;
};

void PrintTo(const ccmPath& path, std::ostream* out) { *out << path.name; }

const ccmPath kPaths[] = {
    {"public", ccmEncrypt, ccmDecrypt, false},
    {"fused", detail::ccmEncryptFused, detail::ccmDecryptFused, true},
    {"portable", detail::ccmEncryptPortable, detail::ccmDecryptPortable, false},
    {"byBlocks", testing::ccmEncryptByBlocks, testing::ccmDecryptByBlocks, false},
};

class ccmPaths : public ::testing::TestWithParam<ccmPath> {
 protected:
  void SetUp() override {
    // The fused functions are called directly, so this check must come first on a CPU without the
    // instructions. A skip in SetUp also skips the test body.
    if (GetParam().needsAES && !detail::ccmFusedAvailable()) GTEST_SKIP() << "this CPU has no AES instructions";
  }

  // The path seals plain exactly as OpenSSL does and opens OpenSSL's output.
  void expectAgreesWithOpenSSL(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                               std::span<const uint8_t> plain) {
    const ccmSealed expected = opensslSealed(key, nonce, plain);
    auto sealed = GetParam().seal(key, nonce, plain);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
    EXPECT_TRUE(sealed->ciphertext == expected.ciphertext);
    EXPECT_EQ(sealed->tag, expected.tag);
    // Opens the oracle's output instead of the path's own, so a mistake made alike in sealing and
    // opening cannot cancel out.
    auto opened = GetParam().open(key, nonce, expected.ciphertext, expected.tag);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    // With four iterators std::equal compares the lengths too, so a shortened plaintext does not
    // pass.
    EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
  }
};

// Every length from 0 to 4200 bytes, with each key size. The plaintext starts
// 1 to 15 bytes into its buffer, as data inside a frame does.
TEST_P(ccmPaths, agreesWithOpenSSLAtEveryLength) {
  std::mt19937 random(715);
  // The start is at most 15 and the length at most 4200, so 4215 bytes suffice. Length 4199, for
  // example, starts at 1 + 14 = 15 and ends at 4214.
  const bytes data = randomBytes(random, 4200 + 16);
  for (size_t keySize : {16, 24, 32}) {
    for (size_t length = 0; length <= 4200; ++length) {
      SCOPED_TRACE("key " + std::to_string(keySize) + ", length " + std::to_string(length));
      const bytes key = randomBytes(random, keySize);
      const bytes nonce = randomBytes(random, 12);
      expectAgreesWithOpenSSL(key, nonce, std::span(data).subspan(1 + length % 15, length));
      // An ASSERT in the helper returns only from the helper, so the loop has to look for itself.
      // Stopping at the first bad length avoids thousands of similar reports.
      if (HasFailure()) return;
    }
  }
}

// Frames around the largest answer, random ones up to past 3 MiB and the
// longest message the length field holds, whose counters reach 2^20, with the
// channel's 16-byte key; and one large frame with each longer key.
TEST_P(ccmPaths, agreesWithOpenSSLOnLargeFrames) {
  std::mt19937 random(716);
  const size_t twoMiB = size_t{2} << 20;
  // 2 MiB is a whole number of blocks; one byte less leaves the last block partial, and 17 more
  // adds a full block and a single byte.
  std::vector<std::pair<size_t, size_t>> frames = {{16, twoMiB},       {16, twoMiB - 1},
                                                   {16, twoMiB + 17},  {16, (size_t{1} << 24) - 1},
                                                   {24, twoMiB + 17},  {32, twoMiB + 17}};
  for (int i = 0; i < 4; ++i) frames.emplace_back(16, 4200 + random() % (size_t{3} << 20));
  for (const auto& [keySize, length] : frames) {
    SCOPED_TRACE("key " + std::to_string(keySize) + ", length " + std::to_string(length));
    expectAgreesWithOpenSSL(randomBytes(random, keySize), randomBytes(random, 12), randomBytes(random, length));
  }
}

// A frame changed anywhere is refused with the one text, and nothing else
// comes back.
TEST_P(ccmPaths, refusesTamperedFrames) {
  // A change works on copies of nonce, ciphertext and tag. The entries below leave the nonce at 12
  // bytes and the tag at 16, so the length checks pass and the refusal has to come from
  // authentication.
  struct tampering {
    const char* name;
    std::function<void(bytes& nonce, bytes& ciphertext, bytes& tag)> change;
  };
  const tampering kTamperings[] = {
      {"first ciphertext bit", [](bytes&, bytes& c, bytes&) { if (!c.empty()) c.front() ^= 0x01; }},
      {"last ciphertext bit", [](bytes&, bytes& c, bytes&) { if (!c.empty()) c.back() ^= 0x80; }},
      {"ciphertext byte added", [](bytes&, bytes& c, bytes&) { c.push_back(0x00); }},
      {"ciphertext byte dropped", [](bytes&, bytes& c, bytes&) { if (!c.empty()) c.pop_back(); }},
      {"first tag bit", [](bytes&, bytes&, bytes& t) { t.front() ^= 0x01; }},
      {"last tag bit", [](bytes&, bytes&, bytes& t) { t.back() ^= 0x80; }},
      {"zero tag", [](bytes&, bytes&, bytes& t) { t.assign(16, 0x00); }},
      {"nonce bit", [](bytes& n, bytes&, bytes&) { n[11] ^= 0x01; }},
  };
  std::mt19937 random(717);
  for (size_t keySize : {16, 32}) {
    const bytes key = randomBytes(random, keySize);
    for (size_t length : {0, 1, 15, 16, 17, 4095, 4096, 4097, 70000}) {
      const bytes nonce = randomBytes(random, 12);
      const ccmSealed sealed = opensslSealed(key, nonce, randomBytes(random, length));
      for (const tampering& t : kTamperings) {
        bytes n = nonce;
        bytes c = sealed.ciphertext;
        bytes tag(sealed.tag.begin(), sealed.tag.end());
        t.change(n, c, tag);
        // With length 0, flipping a bit or dropping a byte of the ciphertext changes nothing. The
        // frame is then still genuine and would rightly open, so it is passed over.
        if (n == nonce && c == sealed.ciphertext && std::equal(tag.begin(), tag.end(), sealed.tag.begin())) {
          continue;
        }
        SCOPED_TRACE(std::string(t.name) + ", key " + std::to_string(keySize) + ", length " +
                     std::to_string(length));
        auto opened = GetParam().open(key, n, c, tag);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().message, kAuthFailure);
      }
    }
  }
}

// The key is judged first, then the lengths, with the same texts on every
// path.
TEST_P(ccmPaths, reportsTheFirstFailingCheck) {
  // The test parameter is already the path, so the rows are walked in a loop and the trace names
  // the one that failed.
  for (const errorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    const bytes key = patternBytes(c.key, 5);
    const bytes nonce = patternBytes(c.nonce, 6);
    const bytes plain = patternBytes(40, 7);
    auto sealed = GetParam().seal(key, nonce, plain);
    if (c.encryptError == nullptr) {
      EXPECT_TRUE(sealed.has_value());
    } else {
      ASSERT_FALSE(sealed.has_value());
      EXPECT_EQ(sealed.error().message, c.encryptError);
    }
    auto opened = GetParam().open(key, nonce, plain, patternBytes(c.tag, 8));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().message, c.decryptError);
  }
}

INSTANTIATE_TEST_SUITE_P(each, ccmPaths, ::testing::ValuesIn(kPaths),
                         testing::caseName);

}  // namespace
}  // namespace brindlecap
