// Lower-case hex digests, spelt by the one digest helper of the crypto unit.
#include "brindlecap/tpap/hexdigest.h"

#include "brindlecap/crypto/digest.h"

#include <openssl/evp.h>

namespace brindlecap {

std::string lowerMD5(std::string_view text) { return hexDigest(EVP_md5(), text, hexCase::lower); }
std::string lowerSHA1(std::string_view text) { return hexDigest(EVP_sha1(), text, hexCase::lower); }

}  // namespace brindlecap
