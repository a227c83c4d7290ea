// The answer side of the secure channel, in the order the channel judges an
// answer: the outer object and its code, the base64 "response", AES-CBC with
// its padding, then the inner object and its code. The channel keeps these
// steps inline, so the harness runs the same building blocks in the same
// order, with a fixed session key and IV.
#include "brindlecap/crypto/base64.h"
#include "brindlecap/crypto/cbc.h"
#include "brindlecap/crypto/cbc_detail.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace brindlecap;
using fuzzing::check;

const uint8_t kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                          0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const uint8_t kIV[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                         0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

std::span<const uint8_t> asSpan(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The whole answer as the writer writes it.
std::string written(const json::answer& answer) { return json::write(json::writtenFromFlatForm({answer, 0})); }

// The channel's judgement of one answer body.
result<json::answer> judge(std::span<const uint8_t> body) {
  auto answer = decodeObject(body);
  if (!answer) return std::unexpected(answer.error());
  if (const int64_t code = errorCode(*answer); code != 0) return failWith(protocolError{code, ""});
  auto cipher = base64Decode(memberText(resultObject(*answer), "response"));
  if (!cipher) return failWith("camera returned invalid encrypted data");
  auto plain = decryptCBC(*cipher, kKey, kIV);
  if (!plain) return std::unexpected(plain.error());
  auto inner = decodeObject(*plain);
  if (!inner) return std::unexpected(inner.error());
  if (const int64_t code = errorCode(*inner); code != 0) return failWith(protocolError{code, ""});
  return inner;
}

bool knownError(const failure& f) {
  if (f.protocol) return f.protocol->Text.empty() && f.protocol->Code != 0 && f.message == f.protocol->message();
  return f.message == "camera returned invalid JSON" || f.message == "camera returned invalid encrypted data" ||
         f.message == "invalid encrypted response length" || f.message == "invalid encrypted response padding";
}

}  // namespace

// Input: a mode byte, then the bytes the mode reads.
//   0  the whole answer body as the camera sent it
//   1  the ciphertext, as if it had arrived in base64
//   2  the plaintext of an answer, encrypted and wrapped as a camera would
//   3  a base64 text
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  std::span<const uint8_t> rest(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto judged = judge(rest);
      if (!judged) check(knownError(judged.error()), "secure answer error text");
      return 0;
    }
    case 1: {
      auto plain = decryptCBC(rest, kKey, kIV);
      if (!plain) {
        check(knownError(plain.error()), "decryptCBC error text");
        check(rest.empty() || rest.size() % 16 != 0 ||
                  plain.error().message == "invalid encrypted response padding",
              "length error for a whole number of blocks");
        return 0;
      }
      check(plain->size() < rest.size() && rest.size() - plain->size() <= 16, "unpadded length out of range");
      auto inner = decodeObject(*plain);
      if (!inner) check(knownError(inner.error()), "decoded plaintext error text");
      return 0;
    }
    case 2: {
      // PKCS#7 round trip on its own, then the whole path of a well-made answer.
      bytes padded = detail::padPKCS7(rest, 16);
      check(padded.size() % 16 == 0 && padded.size() > rest.size(), "padding length");
      auto unpadded = detail::unpadPKCS7(padded, 16);
      check(unpadded.has_value() && std::equal(unpadded->begin(), unpadded->end(), rest.begin(), rest.end()),
            "unpad(pad(x)) != x");
      auto sealed = encryptCBC(rest, kKey, kIV);
      check(sealed.has_value(), "encryptCBC failed");
      const std::string body =
          json::write(json::object{{"error_code", 0}, {"result", json::object{{"response", base64Encode(*sealed)}}}});
      auto judged = judge(asSpan(body));
      auto direct = decodeObject(rest);
      if (!direct) {
        check(!judged && judged.error().message == direct.error().message, "wrapped plaintext judged otherwise");
        return 0;
      }
      if (errorCode(*direct) != 0) {
        check(!judged && judged.error().protocol && judged.error().protocol->Code == errorCode(*direct),
              "inner code lost");
        return 0;
      }
      check(judged.has_value() && written(*judged) == written(*direct), "wrapped plaintext judged otherwise");
      return 0;
    }
    default: {
      std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
      auto decoded = base64Decode(text);
      if (!decoded) {
        check(decoded.error().message == "illegal base64 data", "base64 error text");
        return 0;
      }
      check(decoded->size() <= text.size() * 3 / 4 + 3, "base64 output longer than its input allows");
      auto again = base64Decode(base64Encode(*decoded));
      check(again.has_value() && *again == *decoded, "base64 round trip");
      return 0;
    }
  }
}
