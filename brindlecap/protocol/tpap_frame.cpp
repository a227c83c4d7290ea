// The TPAP channel: AES-128-CCM frames posted to the token path.
#include "brindlecap/protocol/tpap_frame_detail.h"

#include "brindlecap/crypto/ccm.h"
#include "brindlecap/crypto/hmac.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/exchange.h"

#include <algorithm>
#include <string>

namespace brindlecap {
namespace {

constexpr size_t kSequenceBytes = 4;
constexpr size_t kTagBytes = 16;
constexpr char kRepeatedAnswer[] = "camera repeated a TPAP answer";

void putSequence(uint8_t* out, uint32_t sequence) {
  out[0] = static_cast<uint8_t>(sequence >> 24);
  out[1] = static_cast<uint8_t>(sequence >> 16);
  out[2] = static_cast<uint8_t>(sequence >> 8);
  out[3] = static_cast<uint8_t>(sequence);
}

// The plaintext of an answer frame of at least 20 bytes. The answer's nonce
// carries the answer's own sequence bytes; the tag alone vouches for them.
result<bytes> openFrame(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce,
                        std::span<const uint8_t> answer) {
  const uint32_t sequence = (uint32_t{answer[0]} << 24) | (uint32_t{answer[1]} << 16) |
                            (uint32_t{answer[2]} << 8) | uint32_t{answer[3]};
  const auto ciphertext = answer.subspan(kSequenceBytes, answer.size() - kSequenceBytes - kTagBytes);
  const auto tag = answer.last(kTagBytes);
  return ccmDecrypt(key, ccmNonce(tpapNonce, sequence), ciphertext, tag);
}

result<json::answer> readAnswer(std::span<const uint8_t> plain) {
  auto decoded = decodeObject(plain);
  if (!decoded) return std::unexpected(decoded.error());
  if (const int64_t code = errorCode(*decoded); code != 0) return failWith(protocolError{code, ""});
  return decoded;
}

// An answer as read, and whether it was a frame whose tag is authentic.
struct openedAnswer {
  result<json::answer> answer;
  bool authentic = false;
};

openedAnswer openAnswer(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce,
                        std::span<const uint8_t> answer) {
  if (answer.empty()) return {failWith("camera returned a short TPAP response")};
  // The camera refuses a frame it cannot use with plain JSON instead of a
  // frame; even a zero code there means the command was not carried out.
  if (answer.front() == '{') {
    auto refusal = decodeObject(answer);
    if (refusal) return {failWith(protocolError{errorCode(*refusal), "TPAP request refused"})};
    // A genuine frame begins with "{" too whenever its sequence begins with
    // 0x7B (about one random start in 256). Only an authentic tag makes it a
    // frame; anything else is the broken refusal it looks like.
    if (answer.size() < kSequenceBytes + kTagBytes) return {std::unexpected(refusal.error())};
    auto plain = openFrame(key, tpapNonce, answer);
    if (!plain) return {std::unexpected(refusal.error())};
    return {readAnswer(*plain), true};
  }
  if (answer.size() < kSequenceBytes + kTagBytes) return {failWith("camera returned a short TPAP response")};
  auto plain = openFrame(key, tpapNonce, answer);
  if (!plain) return {std::unexpected(plain.error())};
  return {readAnswer(*plain), true};
}

std::array<uint8_t, 32> frameDigest(std::span<const uint8_t> frame) {
  SHA256_CTX state;
  sha256Start(state);
  sha256Feed(state, frame);
  std::array<uint8_t, 32> digest{};
  sha256Finish(state, digest);
  return digest;
}

}  // namespace

std::array<uint8_t, 12> ccmNonce(std::span<const uint8_t> base, uint32_t sequence) {
  std::array<uint8_t, 12> nonce{};
  std::copy_n(base.begin(), std::min<size_t>(base.size(), 8), nonce.begin());
  putSequence(nonce.data() + 8, sequence);
  return nonce;
}

result<bytes> sealTPAPFrame(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce, int64_t sequence,
                            std::span<const uint8_t> plain) {
  // Only the low 32 bits reach the wire, so -1 is written FF FF FF FF.
  const auto wire = static_cast<uint32_t>(sequence);
  auto sealed = ccmEncrypt(key, ccmNonce(tpapNonce, wire), plain);
  if (!sealed) return std::unexpected(sealed.error());
  bytes frame(kSequenceBytes);
  putSequence(frame.data(), wire);
  frame.reserve(kSequenceBytes + sealed->ciphertext.size() + kTagBytes);
  frame.insert(frame.end(), sealed->ciphertext.begin(), sealed->ciphertext.end());
  frame.insert(frame.end(), sealed->tag.begin(), sealed->tag.end());
  return frame;
}

result<json::answer> openTPAPAnswer(std::span<const uint8_t> key, std::span<const uint8_t> tpapNonce,
                                    std::span<const uint8_t> answer) {
  return openAnswer(key, tpapNonce, answer).answer;
}

namespace detail {

result<json::answer> executeTPAP(const httpsClient& http, tpapChannel& channel, const json::object& envelope) {
  const std::string text = json::write(envelope);
  const int64_t sequence = spendSequence(channel.sequence);
  auto frame = sealTPAPFrame(channel.key.view(), channel.tpapNonce.view(), sequence, byteView(text));
  if (!frame) return std::unexpected(frame.error());

  auto answer = postRaw(http, commandPath(channel.stok), "application/octet-stream", *frame);
  if (!answer) return std::unexpected(answer.error());
  // The sequence of an answer is whatever the camera chose, so it cannot
  // tell a replayed answer from a fresh one; the whole frame can.
  const std::array<uint8_t, 32> digest = frameDigest(*answer);
  if (std::find(channel.answered.begin(), channel.answered.end(), digest) != channel.answered.end())
    return failWith(kRepeatedAnswer);
  auto opened = openAnswer(channel.key.view(), channel.tpapNonce.view(), *answer);
  if (opened.authentic) channel.answered.push_back(digest);
  return std::move(opened.answer);
}

}  // namespace detail

}  // namespace brindlecap
