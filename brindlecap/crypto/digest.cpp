// Digests through OpenSSL's one-shot EVP interface.
#include "brindlecap/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "brindlecap/bytes.h"

namespace brindlecap {
namespace {

std::string hexDigits(std::span<const uint8_t> data, const char* alphabet) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(alphabet[b >> 4]);
    out.push_back(alphabet[b & 0x0f]);
  }
  return out;
}

std::string digestHex(const EVP_MD* md, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // One-shot digests of in-memory data fail only on allocation failure, in
  // which case an empty digest text (matching nothing) is the safe answer.
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return {};
  std::string hex = hexUpper({out, len});
  // The text is often the password: its raw digest stays on the stack.
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

}  // namespace

std::string hexUpper(std::span<const uint8_t> data) { return hexDigits(data, "0123456789ABCDEF"); }
std::string hexLower(std::span<const uint8_t> data) { return hexDigits(data, "0123456789abcdef"); }

std::string upperMD5(std::string_view text) { return digestHex(EVP_md5(), text); }
std::string upperSHA256(std::string_view text) { return digestHex(EVP_sha256(), text); }

std::array<uint8_t, 32> sha256Bytes(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

}  // namespace brindlecap
