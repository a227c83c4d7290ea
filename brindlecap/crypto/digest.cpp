// Digests through OpenSSL's one-shot EVP interface.
#include "brindlecap/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace brindlecap {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";
constexpr char kLowerDigits[] = "0123456789abcdef";

std::string hexOf(std::span<const uint8_t> data, const char* digits) {
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace

std::string upperHex(std::span<const uint8_t> data) { return hexOf(data, kUpperDigits); }
std::string lowerHex(std::span<const uint8_t> data) { return hexOf(data, kLowerDigits); }

std::string hexDigest(const EVP_MD* md, std::string_view text, hexCase letters) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return {};
  std::string hex = hexOf({out, len}, letters == hexCase::upper ? kUpperDigits : kLowerDigits);
  // The text is often the password: its raw digest stays on the stack.
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

std::string upperMD5(std::string_view text) { return hexDigest(EVP_md5(), text, hexCase::upper); }
std::string upperSHA256(std::string_view text) { return hexDigest(EVP_sha256(), text, hexCase::upper); }

std::array<uint8_t, 32> sha256Bytes(std::span<const uint8_t> data) {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

}  // namespace brindlecap
