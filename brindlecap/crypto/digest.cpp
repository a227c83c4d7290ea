// Digests through OpenSSL's one-shot EVP interface.
#include "brindlecap/crypto/digest.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/crypto/ssl_ptr.h"

#include <openssl/evp.h>

namespace brindlecap {
namespace {

// The digest md of the bytes; its buffer wipes itself, since the bytes are
// often the password.
result<secretBytes> digestOf(const EVP_MD* md, const char* fallback, std::span<const uint8_t> data) {
  ERR_clear_error();
  secretBytes out;
  out.resize(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
    return failWith(sslErrorText(fallback));
  out.resize(length);
  return out;
}

result<std::string> hexDigest(const EVP_MD* md, const char* fallback, std::string_view text, hexCase letters) {
  auto raw = digestOf(md, fallback, byteView(text));
  if (!raw) return std::unexpected(raw.error());
  return hexText(raw->view(), letters);
}

constexpr char kMD5Failed[] = "MD5 failed";
constexpr char kSHA1Failed[] = "SHA-1 failed";
constexpr char kSHA256Failed[] = "SHA-256 failed";

}  // namespace

result<std::string> upperMD5(std::string_view text) { return hexDigest(EVP_md5(), kMD5Failed, text, hexCase::upper); }

result<std::string> upperSHA256(std::string_view text) {
  return hexDigest(EVP_sha256(), kSHA256Failed, text, hexCase::upper);
}

result<std::string> lowerMD5(std::string_view text) { return hexDigest(EVP_md5(), kMD5Failed, text, hexCase::lower); }

result<std::string> lowerSHA1(std::string_view text) { return hexDigest(EVP_sha1(), kSHA1Failed, text, hexCase::lower); }

result<secretBytes> sha256Bytes(std::span<const uint8_t> data) { return digestOf(EVP_sha256(), kSHA256Failed, data); }

}  // namespace brindlecap
