// The hex digest helpers against the examples of their standards.
#include "brindlecap/crypto/digest.h"

#include "brindlecap/bytes.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace brindlecap {
namespace {

using namespace std::string_view_literals;

struct digestCase {
  std::string_view text;
  const char* md5;     // RFC 1321, appendix A.5
  const char* sha256;  // FIPS 180-2 appendix B and the NIST example values
};

const digestCase kCases[] = {
    {"", "D41D8CD98F00B204E9800998ECF8427E", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
    {"abc", "900150983CD24FB0D6963F7D28E17F72",
     "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
    {"message digest", "F96B697D7CB7938D525A2F31AAF161D0", nullptr},
    {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B", nullptr},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
     "248D6A61D20638B8E5C026930C3E6039A33CE45964FF2167F6ECEDD419DB06C1"},
};

// One byte flipped and one byte added: each must change the digest.
std::vector<std::string> tampered(std::string_view text) {
  std::vector<std::string> out;
  if (!text.empty()) {
    std::string flipped(text);
    flipped[flipped.size() / 2] ^= 0x01;
    out.push_back(flipped);
  }
  out.push_back(std::string(text) + "a");
  return out;
}

TEST(digest, matchesTheStandardExamples) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << '"' << c.text << '"');
    if (c.md5 != nullptr) {
      EXPECT_EQ(upperMD5(c.text), c.md5);
      for (const auto& t : tampered(c.text)) EXPECT_NE(upperMD5(t), c.md5) << t;
    }
    if (c.sha256 != nullptr) {
      EXPECT_EQ(upperSHA256(c.text), c.sha256);
      EXPECT_EQ(upperHex(sha256Bytes(byteView(c.text))), c.sha256);
      for (const auto& t : tampered(c.text)) EXPECT_NE(upperSHA256(t), c.sha256) << t;
    }
  }
}

TEST(digest, digestsExactlyTheBytesGivenNulIncluded) {
  const std::string_view withNul = "ab\0c"sv;
  EXPECT_NE(upperSHA256(withNul), upperSHA256("ab"));
  EXPECT_EQ(upperSHA256(withNul), upperHex(sha256Bytes(byteView(withNul))));
  EXPECT_NE(upperMD5(withNul), upperMD5("ab"));
}

TEST(hex, writesHighHalfFirstInTheRequestedCase) {
  const bytes data = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(upperHex(data), "000FA5FF");
  EXPECT_EQ(lowerHex(data), "000fa5ff");
  EXPECT_EQ(upperHex({}), "");
}

}  // namespace
}  // namespace brindlecap
