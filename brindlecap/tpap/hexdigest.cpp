// Lower-case hex digests through OpenSSL's one-shot EVP interface.
#include "brindlecap/tpap/hexdigest.h"

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace brindlecap {
namespace {

std::string lowerDigest(const EVP_MD* md, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A one-shot digest of bytes in memory fails only when allocation fails;
  // the empty text then matches no credential.
  if (EVP_Digest(text.data(), text.size(), out, &len, md, nullptr) != 1) return {};
  std::string hex = hexLower({out, len});
  // The text is often the password: its raw digest stays on the stack.
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

}  // namespace

std::string lowerMD5(std::string_view text) { return lowerDigest(EVP_md5(), text); }
std::string lowerSHA1(std::string_view text) { return lowerDigest(EVP_sha1(), text); }

}  // namespace brindlecap
