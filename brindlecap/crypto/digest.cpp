// Digests through OpenSSL's one-shot EVP interface.
#include "brindlecap/crypto/digest.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/crypto/ssl_ptr.h"

#include <openssl/evp.h>

namespace brindlecap {
namespace {

// The digest md of the bytes.
result<secretBytes> digestOf(const EVP_MD* md, const char* fallback, std::span<const uint8_t> data) {
  // Empties this thread's OpenSSL error queue first, so that an entry left by an earlier call is
  // not still queued when a failure here is reported.
  ERR_clear_error();
  secretBytes out;
  // EVP_Digest is not told how much room it has, so the buffer starts at the largest digest size
  // of any algorithm.
  out.resize(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md, nullptr) != 1)
    return failWith(sslErrorText(fallback));
  // Cuts the buffer to the bytes actually written, for example 16 for MD5 or 20 for SHA-1.
  out.resize(length);
  return out;
}

// Hashes through digestOf, then spells the raw digest; an error is passed on unchanged before any
// digit is written.
result<secretText> hexDigest(const EVP_MD* md, const char* fallback, std::string_view text, hexCase letters) {
  auto raw = digestOf(md, fallback, byteView(text));
  if (!raw) return std::unexpected(raw.error());
  secretText out;
  // Two digits per byte: a 32-byte SHA-256 digest reserves 64.
  out.reserve(2 * raw->size());
  appendHex(out, raw->view(), letters);
  return out;
}

constexpr char kMD5Failed[] = "MD5 failed";
constexpr char kSHA1Failed[] = "SHA-1 failed";
constexpr char kSHA256Failed[] = "SHA-256 failed";

}  // namespace

result<secretText> upperMD5(std::string_view text) { return hexDigest(EVP_md5(), kMD5Failed, text, hexCase::upper); }

result<secretText> upperSHA256(std::string_view text) {
  return hexDigest(EVP_sha256(), kSHA256Failed, text, hexCase::upper);
}

result<secretText> lowerMD5(std::string_view text) { return hexDigest(EVP_md5(), kMD5Failed, text, hexCase::lower); }

result<secretText> lowerSHA1(std::string_view text) { return hexDigest(EVP_sha1(), kSHA1Failed, text, hexCase::lower); }

result<secretBytes> sha256Bytes(std::span<const uint8_t> data) { return digestOf(EVP_sha256(), kSHA256Failed, data); }

}  // namespace brindlecap
