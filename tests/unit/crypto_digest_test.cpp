// The digests against the examples of their standards, the one hex spelling,
// and the failure of a digest OpenSSL cannot fetch.
#include "brindlecap/crypto/digest.h"

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/hex.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlecap {
namespace {

using namespace std::string_view_literals;

// Compares the digest functions with published values, then checks exact input lengths, failure
// when OpenSSL offers no algorithm, and the hex writer. The table drives the first test: a null
// field means that the row has no value for that algorithm and skips it. For the fields that are
// set, inputs from tampered must give another digest. SHA-256 is also reached a second way,
// through sha256Bytes and hexText, so the raw bytes and the finished text have to agree.
struct digestCase {
  std::string_view text;
  const char* md5;     // RFC 1321, appendix A.5
  const char* sha1;    // FIPS 180-2 appendix A
  const char* sha256;  // FIPS 180-2 appendix B and the NIST example values
};

// The values are spelled in the case the functions return, upper for MD5 and SHA-256 and lower for
// SHA-1, so they compare directly.
const digestCase kCases[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", nullptr, nullptr},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B", nullptr, nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
};

// One byte flipped and one byte added: each must change the digest.
std::vector<std::string> tampered(std::string_view text) {
  // From abc come acc, where the middle byte 0x62 turns into 0x63, and abca. Empty text has no
  // byte to flip and gives only a.
  std::vector<std::string> out;
  if (!text.empty()) {
    std::string flipped(text);
    flipped[flipped.size() / 2] ^= 0x01;
    out.push_back(flipped);
  }
  out.push_back(std::string(text) + "a");
  return out;
}

std::string lowered(std::string s) {
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string sha256Hex(std::string_view text) {
  auto raw = sha256Bytes(byteView(text));
  // A failure comes back as text that cannot equal a hex digest, so the caller's comparison fails
  // and shows the reason.
  if (!raw) return "failed: " + raw.error().message;
  return hexText(raw->view(), hexCase::upper);
}

TEST(digest, matchesTheStandardExamples) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << '"');
    if (c.md5 != nullptr) {
      EXPECT_EQ(upperMD5(c.text).value(), c.md5);
      EXPECT_EQ(lowerMD5(c.text).value(), lowered(c.md5));
      for (const auto& t : tampered(c.text)) EXPECT_NE(upperMD5(t).value(), c.md5) << t;
    }
    if (c.sha1 != nullptr) {
      EXPECT_EQ(lowerSHA1(c.text).value(), c.sha1);
      for (const auto& t : tampered(c.text)) EXPECT_NE(lowerSHA1(t).value(), c.sha1) << t;
    }
    if (c.sha256 != nullptr) {
      EXPECT_EQ(upperSHA256(c.text).value(), c.sha256);
      EXPECT_EQ(sha256Hex(c.text), c.sha256);
      for (const auto& t : tampered(c.text)) EXPECT_NE(upperSHA256(t).value(), c.sha256) << t;
    }
  }
}

TEST(digest, digestsExactlyTheBytesGivenNulIncluded) {
  // The sv suffix keeps all 4 bytes; built from a plain pointer, the view would end at the NUL and
  // equal ab.
  const std::string_view withNul = "ab\0c"sv;
  EXPECT_NE(upperSHA256(withNul).value(), upperSHA256("ab").value());
  EXPECT_EQ(upperSHA256(withNul).value(), sha256Hex(withNul));
  EXPECT_NE(upperMD5(withNul).value(), upperMD5("ab").value());
  EXPECT_NE(lowerSHA1(withNul).value(), lowerSHA1("ab").value());
}

// A digest OpenSSL cannot fetch is an error with OpenSSL's text, never an
// empty or stale digest.
TEST(digest, failsWithOpenSSLsTextWhenNoProviderHasTheAlgorithm) {
  // This object has to outlive the digest calls below, which are expected to fail while it is
  // active.
  testing::withoutAlgorithms none;
  ASSERT_TRUE(none.active()) << testing::opensslErrors();
  const std::string expected = "unsupported";
  struct row {
    const char* name;
    result<secretText> digest;
  };
  // The digests are computed while this array is initialised; the loop afterwards only inspects
  // the stored results.
  const row rows[] = {
      {"upperMD5", upperMD5("abc")},
      {"upperSHA256", upperSHA256("abc")},
      {"lowerMD5", lowerMD5("abc")},
      {"lowerSHA1", lowerSHA1("abc")},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_FALSE(r.digest);
    EXPECT_EQ(r.digest.error().message, expected);
    EXPECT_FALSE(r.digest.error().protocol);
  }
  auto raw = sha256Bytes(byteView("abc"));
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, expected);
}

TEST(hex, writesHighHalfFirstInTheRequestedCase) {
  // 0x0f shows that a leading zero is kept, and 0xa5 would come out as 5A if the halves were
  // swapped.
  const bytes data = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hexText(data, hexCase::upper), "000FA5FF");
  EXPECT_EQ(hexText(data, hexCase::lower), "000fa5ff");
  EXPECT_EQ(hexText({}, hexCase::upper), "");
  // appendHex must add to what the string already holds, so the percent sign has to survive.
  std::string out = "%";
  appendHex(out, std::span(data).first(2), hexCase::upper);
  EXPECT_EQ(out, "%000F");
}

}  // namespace
}  // namespace brindlecap
