// The TPAP frame below the network: nonces, request frames and the judging
// of answer frames, checked against OpenSSL's own AES-128-CCM.
#include "brindlecap/protocol/tpap_frame_detail.h"

#include "brindlecap/json/writer.h"
#include "tests/support/case_tables.h"
#include "tests/support/ccm_oracle.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using testing::opensslCCMOpen;
using testing::opensslCCMSeal;

const bytes kKey = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xa9, 0xba, 0xcb, 0xdc, 0xed, 0xfe, 0x0f};
// Bytes 8 to 11 are non-zero so that a nonce that kept them would show.
const bytes kTPAPNonce = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xee, 0xee, 0xee, 0xee};

bytes expectedNonce(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3) {
  return {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, s0, s1, s2, s3};
}

// An answer frame as the camera makes it: its own sequence bytes, then
// OpenSSL's ciphertext and tag under the nonce built from them.
bytes cameraFrame(uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, const std::string& plain) {
  bytes frame = {s0, s1, s2, s3};
  const bytes sealed = opensslCCMSeal(kKey, expectedNonce(s0, s1, s2, s3), byteView(plain));
  frame.insert(frame.end(), sealed.begin(), sealed.end());
  return frame;
}

TEST(ccmNonceTest, takesEightBaseBytesAndTheSequenceBigEndian) {
  struct testCase {
    uint32_t sequence;
    bytes want;
  };
  const testCase cases[] = {
      {5, expectedNonce(0, 0, 0, 5)},
      {0, expectedNonce(0, 0, 0, 0)},
      {0xffffffff, expectedNonce(0xff, 0xff, 0xff, 0xff)},
      {0x01020304, expectedNonce(1, 2, 3, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    const auto nonce = ccmNonce(kTPAPNonce, c.sequence);
    EXPECT_EQ(bytes(nonce.begin(), nonce.end()), c.want);
  }
}

TEST(ccmNonceTest, shortBaseLeavesZeros) {
  const bytes base = {1, 2, 3};
  const auto nonce = ccmNonce(base, 9);
  EXPECT_EQ(bytes(nonce.begin(), nonce.end()), (bytes{1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 9}));
}

// The request frame carries the low 32 bits of the session's 64-bit counter
// and is what OpenSSL decrypts under the matching nonce.
TEST(sealTPAPFrameTest, framesTheSequenceAndCiphertext) {
  struct testCase {
    int64_t sequence;
    bytes head;
    std::string plain;
  };
  const testCase cases[] = {
      {5, {0, 0, 0, 5}, R"({"method":"multipleRequest"})"},
      {-1, {0xff, 0xff, 0xff, 0xff}, "{}"},
      {0, {0, 0, 0, 0}, ""},
      {(int64_t{1} << 32) + 7, {0, 0, 0, 7}, std::string(1000, 'x')},
      {INT64_MIN, {0, 0, 0, 0}, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    auto frame = sealTPAPFrame(kKey, kTPAPNonce, c.sequence, byteView(c.plain));
    ASSERT_TRUE(frame) << frame.error().message;
    ASSERT_EQ(frame->size(), c.plain.size() + 20);
    EXPECT_EQ(bytes(frame->begin(), frame->begin() + 4), c.head);
    const std::span<const uint8_t> sealed = std::span<const uint8_t>(*frame).subspan(4);
    auto opened = opensslCCMOpen(kKey, expectedNonce(c.head[0], c.head[1], c.head[2], c.head[3]),
                                 sealed.first(sealed.size() - 16), sealed.last(16));
    ASSERT_TRUE(opened);
    EXPECT_EQ(std::string(opened->begin(), opened->end()), c.plain);
  }
}

TEST(sealTPAPFrameTest, refusesAKeyOfTheWrongSize) {
  const bytes shortKey(15, 1);
  auto frame = sealTPAPFrame(shortKey, kTPAPNonce, 1, byteView("{}"));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message, "invalid AES key size 15");
}

struct answerCase {
  const char* name;
  bytes answer;
  std::string wantError;        // empty: success
  std::optional<int64_t> wantCode;  // the camera's code carried by the error
};

bytes textBytes(std::string_view s) { return bytes(s.begin(), s.end()); }

bytes flipped(bytes b, size_t bit) {
  b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
  return b;
}

const std::string kAnswer = R"({"error_code":0,"result":{"responses":[]}})";

std::vector<answerCase> answerCases() {
  const bytes good = cameraFrame(0, 0, 0, 9, kAnswer);
  const size_t bits = good.size() * 8;
  const bytes braced = cameraFrame('{', 0, 0, 1, kAnswer);
  std::vector<answerCase> cases = {
      {"empty", {}, "camera returned a short TPAP response", std::nullopt},
      {"plainEmptyObject", textBytes("{}"), "camera returned error 0: TPAP request refused", 0},
      {"plainWithCode", textBytes(R"({"error_code":-40401.9})"), "camera returned error -40401: TPAP request refused",
       -40401},
      {"plainBroken", textBytes("{"), "camera returned invalid JSON", std::nullopt},
      {"nineteen", bytes(19, 0x41), "camera returned a short TPAP response", std::nullopt},
      {"twentyEmptyPlaintext", cameraFrame(0, 0, 0, 9, ""), "camera returned invalid JSON", std::nullopt},
      {"authentic", good, "", std::nullopt},
      {"ownSequenceOfTheAnswer", cameraFrame(0x12, 0x34, 0x56, 0x78, kAnswer), "", std::nullopt},
      {"noErrorCode", cameraFrame(0, 0, 0, 1, R"({"result":{}})"), "", std::nullopt},
      {"decryptedErrorCode", cameraFrame(0, 0, 0, 1, R"({"error_code":-1})"), "camera returned error -1", -1},
      {"decryptedNotAnObject", cameraFrame(0, 0, 0, 1, "[1]"), "camera returned invalid JSON", std::nullopt},
      // A frame whose sequence begins with 0x7B starts like a plain refusal;
      // it is a frame when it is no JSON and its tag is authentic, and a
      // broken refusal otherwise.
      {"sequenceStartsWithBrace", braced, "", std::nullopt},
      {"sequenceStartsWithBraceLastBytes", cameraFrame('{', 0xff, 0xff, 0xff, kAnswer), "", std::nullopt},
      {"braceFrameErrorCode", cameraFrame('{', 0, 0, 1, R"({"error_code":-1})"), "camera returned error -1", -1},
      {"braceFrameEmptyPlaintext", cameraFrame('{', 0, 0, 1, ""), "camera returned invalid JSON", std::nullopt},
      {"braceFrameFlipCiphertext", flipped(braced, 32), "camera returned invalid JSON", std::nullopt},
      {"braceFrameFlipTag", flipped(braced, braced.size() * 8 - 1), "camera returned invalid JSON", std::nullopt},
      {"braceNineteen", textBytes("{\"error_code\":-4040"), "camera returned invalid JSON", std::nullopt},
      {"braceTwentyNotAFrame", textBytes("{\"error_code\":-40401"), "camera returned invalid JSON", std::nullopt},
      // JSON is the refusal even at frame length, so such an answer is never
      // decrypted.
      {"plainRefusalAtFrameLength", textBytes(R"({"error_code":-40401,"result":{"stok":"0123456789ab"}})"),
       "camera returned error -40401: TPAP request refused", -40401},
      {"flipSequence", flipped(good, 31), "camera response failed CCM authentication", std::nullopt},
      {"flipCiphertext", flipped(good, 32), "camera response failed CCM authentication", std::nullopt},
      {"flipTag", flipped(good, bits - 1), "camera response failed CCM authentication", std::nullopt},
  };
  return cases;
}

void PrintTo(const answerCase& c, std::ostream* os) { *os << c.name; }

class openTPAPAnswerTest : public ::testing::TestWithParam<answerCase> {};

TEST_P(openTPAPAnswerTest, judgesTheAnswer) {
  const auto& c = GetParam();
  auto opened = openTPAPAnswer(kKey, kTPAPNonce, c.answer);
  if (c.wantError.empty()) {
    ASSERT_TRUE(opened) << opened.error().message;
    return;
  }
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, c.wantError);
  ASSERT_EQ(opened.error().protocol.has_value(), c.wantCode.has_value());
  if (c.wantCode) {
    EXPECT_EQ(opened.error().protocol->Code, *c.wantCode);
  }
}

INSTANTIATE_TEST_SUITE_P(answers, openTPAPAnswerTest, ::testing::ValuesIn(answerCases()),
                         testing::caseName);

// Every single bit of a genuine answer is covered by the tag, the sequence
// bytes included. A frame that still begins with "{" after the flip fails as
// the broken refusal it then looks like.
TEST(openTPAPAnswerTest, anyFlippedBitFailsAuthentication) {
  const std::string want = R"({"error_code":0,"result":{"responses":[]}})";
  for (const uint8_t first : {uint8_t{0}, uint8_t{'{'}}) {
    SCOPED_TRACE(int{first});
    const bytes good = cameraFrame(first, 0, 0, 3, kAnswer);
    auto opened = openTPAPAnswer(kKey, kTPAPNonce, good);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(json::write(json::writtenFromFlatForm({*opened, 0})), want);
    for (size_t bit = 0; bit < good.size() * 8; ++bit) {
      SCOPED_TRACE(bit);
      const bytes forged = flipped(good, bit);
      auto tampered = openTPAPAnswer(kKey, kTPAPNonce, forged);
      ASSERT_FALSE(tampered);
      EXPECT_EQ(tampered.error().message, forged[0] == '{' ? "camera returned invalid JSON"
                                                           : "camera response failed CCM authentication");
    }
  }
}

}  // namespace
}  // namespace brindlecap
