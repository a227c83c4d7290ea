// The answer side of the TPAP channel: openTPAPAnswer on any bytes, on frames
// sealed from any plaintext (and the same frames with one bit flipped), and
// ccmDecrypt with nonces and tags of any length; each time every other way
// the CCM module can compute a frame must give exactly what the public
// functions give.
#include "brindlecap/crypto/ccm.h"
#include "brindlecap/crypto/ccm_detail.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/tpap_frame_detail.h"
#include "fuzz/check.h"
#include "tests/support/ccm_blocks.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace brindlecap;
using fuzzing::check;

const uint8_t kKey[16] = {0xc0, 0xc1, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7,
                          0xc8, 0xc9, 0xca, 0xcb, 0xcc, 0xcd, 0xce, 0xcf};
const uint8_t kTPAPNonce[12] = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xab};

struct ccmPath {
  result<ccmSealed> (*seal)(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                            std::span<const uint8_t> plain);
  result<bytes> (*open)(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                        std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag);
};

// The portable and block-by-block paths, and the fused one where this CPU has
// AES instructions: whichever of them the public functions take, all must agree.
std::vector<ccmPath> otherPaths() {
  std::vector<ccmPath> paths = {{detail::ccmEncryptPortable, detail::ccmDecryptPortable},
                                {testing::ccmEncryptByBlocks, testing::ccmDecryptByBlocks}};
  if (detail::ccmFusedAvailable()) paths.push_back({detail::ccmEncryptFused, detail::ccmDecryptFused});
  return paths;
}

const std::vector<ccmPath> kOtherPaths = otherPaths();

bool knownAnswerError(const failure& f) {
  if (f.protocol) {
    return f.message == f.protocol->message() &&
           (f.protocol->Text == "TPAP request refused" || (f.protocol->Text.empty() && f.protocol->Code != 0));
  }
  return f.message == "camera returned a short TPAP response" || f.message == "camera returned invalid JSON" ||
         f.message == "camera response failed CCM authentication";
}

}  // namespace

// Input: a mode byte, then
//   0  the answer body
//   1  4 bytes of sequence, 2 bytes of a bit position, then the plaintext
//   2  a nonce length byte, a tag length byte, then nonce, tag and ciphertext
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto opened = openTPAPAnswer(kKey, kTPAPNonce, rest);
      if (!opened) check(knownAnswerError(opened.error()), "TPAP answer error text");
      if (opened) check(errorCode(*opened) == 0, "TPAP answer accepted with a code");
      return 0;
    }
    case 1: {
      if (rest.size() < 6) return -1;
      const int64_t sequence =
          static_cast<int64_t>(rest[0]) << 24 | rest[1] << 16 | rest[2] << 8 | static_cast<int64_t>(rest[3]);
      const size_t bit = static_cast<size_t>(rest[4]) << 8 | rest[5];
      std::span<const uint8_t> plain = rest.subspan(6);
      auto frame = sealTPAPFrame(kKey, kTPAPNonce, sequence, plain);
      check(frame.has_value(), "sealTPAPFrame failed");
      check(frame->size() == plain.size() + 20, "frame length");
      for (const ccmPath& path : kOtherPaths) {
        auto other = path.seal(std::span<const uint8_t>(kKey), ccmNonce(kTPAPNonce, static_cast<uint32_t>(sequence)), plain);
        check(other.has_value() &&
                  std::equal(frame->begin() + 4, frame->end() - 16, other->ciphertext.begin(),
                             other->ciphertext.end()) &&
                  std::equal(frame->end() - 16, frame->end(), other->tag.begin()),
              "CCM paths seal differently");
      }
      auto opened = openTPAPAnswer(kKey, kTPAPNonce, *frame);
      // A frame is judged by its plaintext whatever its first byte, unless
      // the whole frame happens to be JSON: that is the plain refusal.
      if ((*frame)[0] == '{' && decodeObject(*frame)) {
        check(!opened && opened.error().protocol && opened.error().protocol->Text == "TPAP request refused",
              "JSON frame not taken for the refusal");
      } else {
        auto direct = decodeObject(plain);
        if (!direct) {
          check(!opened && opened.error().message == direct.error().message, "sealed plaintext judged otherwise");
        } else if (errorCode(*direct) != 0) {
          check(!opened && opened.error().protocol && opened.error().protocol->Code == errorCode(*direct),
                "inner code lost");
        } else {
          check(opened.has_value() && json::write(json::writtenFromFlatForm({*opened, 0})) ==
                                          json::write(json::writtenFromFlatForm({*direct, 0})),
                "sealed plaintext judged otherwise");
        }
      }
      // One flipped bit anywhere must not pass as an authentic answer.
      bytes tampered = *frame;
      tampered[(bit / 8) % tampered.size()] ^= static_cast<uint8_t>(1u << (bit % 8));
      auto forged = openTPAPAnswer(kKey, kTPAPNonce, tampered);
      if (tampered[0] != '{') {
        check(!forged && forged.error().message == "camera response failed CCM authentication",
              "tampered frame accepted");
      } else if (!decodeObject(tampered)) {
        check(!forged && forged.error().message == "camera returned invalid JSON", "tampered frame accepted");
      }
      return 0;
    }
    default: {
      if (rest.size() < 2) return -1;
      const size_t nonceLength = rest[0] % 20, tagLength = rest[1] % 20;
      std::span<const uint8_t> body = rest.subspan(2);
      if (body.size() < nonceLength + tagLength) return -1;
      auto nonce = body.first(nonceLength);
      auto tag = body.subspan(nonceLength, tagLength);
      auto cipher = body.subspan(nonceLength + tagLength);
      auto plain = ccmDecrypt(kKey, nonce, cipher, tag);
      for (const ccmPath& path : kOtherPaths) {
        auto other = path.open(std::span<const uint8_t>(kKey), nonce, cipher, tag);
        check(plain.has_value() == other.has_value() &&
                  (plain ? *plain == *other : plain.error().message == other.error().message),
              "CCM paths open differently");
      }
      if (nonceLength != 12 || tagLength != 16) {
        check(!plain && plain.error().message == "invalid CCM response", "CCM length check");
        return 0;
      }
      if (plain) {
        // Only an authentic tag passes: resealing gives the same tag back.
        auto sealed = ccmEncrypt(kKey, nonce, *plain);
        check(sealed.has_value() && std::equal(sealed->tag.begin(), sealed->tag.end(), tag.begin(), tag.end()) &&
                  sealed->ciphertext.size() == cipher.size(),
              "CCM accepted a tag it does not produce");
      } else {
        check(plain.error().message == "camera response failed CCM authentication", "CCM error text");
      }
      return 0;
    }
  }
}
