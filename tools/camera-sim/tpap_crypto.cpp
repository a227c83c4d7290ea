// The camera's TPAP cryptography on OpenSSL's EVP, EC and KDF interfaces and
// libcrypt, never on the driver's code.
#include "tpap_crypto.h"

#include <crypt.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>

namespace camsim::tpap {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every early return below. Big numbers
// and points use the clearing variants, which wipe the memory before freeing it, because they hold
// secret scalars and shared points.
struct bnFree { void operator()(BIGNUM* p) const { BN_clear_free(p); } };
struct bnCtxFree { void operator()(BN_CTX* p) const { BN_CTX_free(p); } };
struct groupFree { void operator()(EC_GROUP* p) const { EC_GROUP_free(p); } };
struct pointFree { void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); } };
struct cipherFree { void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); } };
struct kdfFree { void operator()(EVP_KDF* p) const { EVP_KDF_free(p); } };
struct kdfCtxFree { void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); } };
using bnPtr = std::unique_ptr<BIGNUM, bnFree>;
using bnCtxPtr = std::unique_ptr<BN_CTX, bnCtxFree>;
using groupPtr = std::unique_ptr<EC_GROUP, groupFree>;
using pointPtr = std::unique_ptr<EC_POINT, pointFree>;

// The SPAKE2+ points of RFC 9383 for P-256.
const char* const kPointM = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
// Both constants are compressed encodings: the first byte gives the parity of y (02 even, 03 odd)
// and the other 32 bytes are x, so hexPoint leaves it to OpenSSL to recover y.
const char* const kPointN = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";

// Writes the high nibble first, so the byte 0x3a becomes "3a", or "3A" when upper is set.
std::string hexOf(const unsigned char* data, size_t n, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

// An empty string means that the digest failed; otherwise the length is twice the digest size.
std::string digestHex(const EVP_MD* md, std::string_view text, bool upper) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (EVP_Digest(text.data(), text.size(), out, &n, md, nullptr) != 1) return {};
  return hexOf(out, n, upper);
}

bytes sha256(const bytes& data) {
  bytes out(32);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

bytes hmacSHA256(const bytes& key, const bytes& data) {
  bytes out(32);
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &n);
  return out;
}

// HKDF-SHA256 through EVP_KDF; an empty salt is left out, which OpenSSL
// treats as the RFC's string of zero bytes.
bytes hkdf(const bytes& ikm, std::string_view salt, std::string_view info, size_t length) {
  std::unique_ptr<EVP_KDF, kdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) return {};
  std::unique_ptr<EVP_KDF_CTX, kdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) return {};
  // The parameter constructor takes a non-const char pointer, hence a local array instead of a
  // literal. The size 0 passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // The parameters only point at the digest name, ikm, salt and info, so all of these must stay
  // alive until EVP_KDF_derive has run. The closing end entry is how OpenSSL finds the end of the
  // list.
  std::vector<OSSL_PARAM> params;
  params.push_back(OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0));
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()));
  if (!salt.empty())
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()));
  params.push_back(OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()));
  params.push_back(OSSL_PARAM_construct_end());
  bytes out(length);
  // No mode is set, so OpenSSL does extract and expand in one call. The size of out decides how
  // many bytes are derived, and failure gives an empty result that callers can tell by its size.
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()) != 1) return {};
  return out;
}

groupPtr curve() { return groupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)); }

// EC_POINT_oct2point also checks that the coordinates satisfy the curve equation, so a non-null
// result is a point of the group. It accepts compressed input too; a caller that wants a single
// form has to check that first.
pointPtr decodePoint(const EC_GROUP* group, const bytes& encoded, BN_CTX* ctx) {
  pointPtr p(EC_POINT_new(group));
  if (!p || EC_POINT_oct2point(group, p.get(), encoded.data(), encoded.size(), ctx) != 1) return nullptr;
  return p;
}

pointPtr hexPoint(const EC_GROUP* group, const char* hex, BN_CTX* ctx) {
  long n = 0;
  unsigned char* raw = OPENSSL_hexstr2buf(hex, &n);
  if (raw == nullptr) return nullptr;
  // OpenSSL allocated raw, so it is copied into a vector and released at once, before decoding can
  // fail.
  bytes encoded(raw, raw + n);
  OPENSSL_free(raw);
  return decodePoint(group, encoded, ctx);
}

// Uncompressed, with the point at infinity as 0x04 and 64 zero bytes as the
// prover writes it.
bytes encodePoint(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx,
                  point_conversion_form_t form = POINT_CONVERSION_UNCOMPRESSED) {
  // OpenSSL would encode infinity as a single zero byte, which would change the length of a
  // transcript chunk.
  if (EC_POINT_is_at_infinity(group, p)) {
    bytes infinity(65, 0);
    infinity[0] = 4;
    return infinity;
  }
  // The buffer fits the longest form, 65 bytes; the resize cuts it to what was written, 33 bytes
  // for a compressed point.
  bytes out(65);
  size_t n = EC_POINT_point2oct(group, p, form, out.data(), out.size(), ctx);
  out.resize(n);
  return out;
}

// Keeps leading zeros, so the value 5 becomes 31 zero bytes and then 05. The value must fit in 32
// bytes, which holds for scalars reduced modulo the P-256 order.
bytes paddedScalar(const BIGNUM* v) {
  bytes out(32);
  BN_bn2binpad(v, out.data(), 32);
  return out;
}

// Prefixes the chunk with its length as 8 little-endian bytes: a 65-byte point starts with 41 and
// seven 00 bytes, and an empty chunk adds just eight 00 bytes. The prefixes keep chunk boundaries
// unambiguous in the hash.
void appendChunk(bytes& tt, const bytes& chunk) {
  uint64_t n = chunk.size();
  for (int i = 0; i < 8; ++i) tt.push_back(static_cast<uint8_t>(n >> (8 * i)));
  tt.insert(tt.end(), chunk.begin(), chunk.end());
}

}  // namespace

std::string lowerSHA1Hex(std::string_view text) { return digestHex(EVP_sha1(), text, false); }

std::optional<std::string> sha256CryptText(std::string_view key, std::string_view setting) {
  std::string full(setting);
  if (full.rfind("$5$", 0) != 0) full = "$5$" + full;
  // crypt_data is too large to put on the stack lightly, and crypt_r expects it zeroed before its
  // first use.
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // crypt_r needs a terminated string, which a string_view does not promise. A key with a zero
  // byte inside is read only up to that byte.
  const std::string k(key);
  const char* out = crypt_r(k.c_str(), full.c_str(), data.get());
  // libcrypt may report failure by a null pointer or by a text starting with '*', so both are
  // refused. The result lies inside data and is copied before that is freed.
  if (out == nullptr || out[0] != '$') return std::nullopt;
  return std::string(out);
}

std::optional<verifierState> newVerifier(std::string_view credential, const bytes& salt, int iterations) {
  bytes derived(80);
  if (PKCS5_PBKDF2_HMAC(credential.data(), static_cast<int>(credential.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(), 80, derived.data()) != 1)
    return std::nullopt;
  auto state = verifierFromDerived(derived);
  // The 80 bytes are equivalent to the password scalars, so they are wiped once the state has been
  // built, whether or not that succeeded.
  OPENSSL_cleanse(derived.data(), derived.size());
  return state;
}

std::optional<verifierState> verifierFromDerived(const bytes& derived) {
  if (derived.size() != 80) return std::nullopt;
  bnCtxPtr ctx(BN_CTX_new());
  groupPtr group = curve();
  if (!ctx || !group) return std::nullopt;
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  // The first 40 bytes give w0 and the last 40 give w1. Each half is 64 bits longer than the group
  // order, which makes the bias from the reduction below negligible.
  bnPtr w0(BN_bin2bn(derived.data(), 40, nullptr)), w1(BN_bin2bn(derived.data() + 40, 40, nullptr));
  bnPtr y(BN_new());
  if (!w0 || !w1 || !y) return std::nullopt;
  if (BN_nnmod(w0.get(), w0.get(), order, ctx.get()) != 1 || BN_nnmod(w1.get(), w1.get(), order, ctx.get()) != 1)
    return std::nullopt;
  // BN_rand_range yields 0 to order-1; drawing again on zero leaves y in 1 to order-1.
  do {
    if (BN_rand_range(y.get(), order) != 1) return std::nullopt;
  } while (BN_is_zero(y.get()));
  return verifierFromScalars(paddedScalar(w0.get()), paddedScalar(w1.get()), paddedScalar(y.get()));
}

std::optional<verifierState> verifierFromScalars(const bytes& w0, const bytes& w1, const bytes& y) {
  bnCtxPtr ctx(BN_CTX_new());
  groupPtr group = curve();
  if (!ctx || !group) return std::nullopt;
  bnPtr w0n(BN_bin2bn(w0.data(), static_cast<int>(w0.size()), nullptr));
  bnPtr yn(BN_bin2bn(y.data(), static_cast<int>(y.size()), nullptr));
  // N is multiplied by w0 and the generator by y in the single EC_POINT_mul below. w1 plays no
  // part in the share and is only stored for finishVerifier.
  pointPtr pointN = hexPoint(group.get(), kPointN, ctx.get());
  pointPtr shareY(EC_POINT_new(group.get()));
  if (!w0n || !yn || !pointN || !shareY ||
      EC_POINT_mul(group.get(), shareY.get(), yn.get(), pointN.get(), w0n.get(), ctx.get()) != 1)
    return std::nullopt;
  verifierState state;
  state.w0 = w0;
  state.w1 = w1;
  state.y = y;
  state.shareY = encodePoint(group.get(), shareY.get(), ctx.get());
  state.shareYCompressed = encodePoint(group.get(), shareY.get(), ctx.get(), POINT_CONVERSION_COMPRESSED);
  return state;
}

// Strips the password mask from the prover's share, hashes the exchange into a main key and
// derives confirmation and session keys from it. A wrong userConfirm still gives an outcome, with
// confirmed false and the keys filled in, so the caller must check that flag before using them.
std::optional<verifierOutcome> finishVerifier(const verifierState& state, const bytes& shareX,
                                              const bytes& userConfirm, const bytes& userRandom,
                                              const bytes& devRandom) {
  bnCtxPtr ctx(BN_CTX_new());
  groupPtr group = curve();
  if (!ctx || !group) return std::nullopt;
  const EC_GROUP* g = group.get();
  pointPtr pointM = hexPoint(g, kPointM, ctx.get()), pointN = hexPoint(g, kPointN, ctx.get());
  // Only the uncompressed form is a valid prover share.
  if (shareX.size() != 65 || shareX[0] != 4) return std::nullopt;
  pointPtr x = decodePoint(g, shareX, ctx.get());
  if (!pointM || !pointN || !x || EC_POINT_is_at_infinity(g, x.get())) return std::nullopt;

  // Exactly 32 bytes are read from each scalar, so the state must hold the padded form.
  bnPtr w0(BN_bin2bn(state.w0.data(), 32, nullptr)), w1(BN_bin2bn(state.w1.data(), 32, nullptr));
  bnPtr y(BN_bin2bn(state.y.data(), 32, nullptr));
  // t holds w0*M, then its negative, then X - w0*M. For a prover that sent X = x*G + w0*M this
  // leaves x*G, so z becomes x*y*G, which the prover can also compute from Y.
  pointPtr t(EC_POINT_new(g)), z(EC_POINT_new(g)), l(EC_POINT_new(g)), v(EC_POINT_new(g));
  if (!w0 || !w1 || !y || !t || !z || !l || !v) return std::nullopt;
  // Z = y*(X - w0*M), V = y*L with L = w1*G.
  if (EC_POINT_mul(g, t.get(), nullptr, pointM.get(), w0.get(), ctx.get()) != 1 ||
      EC_POINT_invert(g, t.get(), ctx.get()) != 1 || EC_POINT_add(g, t.get(), x.get(), t.get(), ctx.get()) != 1 ||
      EC_POINT_mul(g, z.get(), nullptr, t.get(), y.get(), ctx.get()) != 1 ||
      EC_POINT_mul(g, l.get(), w1.get(), nullptr, nullptr, ctx.get()) != 1 ||
      EC_POINT_mul(g, v.get(), nullptr, l.get(), y.get(), ctx.get()) != 1)
    return std::nullopt;

  // The two randoms follow the label without length prefixes, user first. Both sides must join
  // them in this order or their keys differ.
  bytes context = {'P', 'A', 'K', 'E', ' ', 'V', '1'};
  context.insert(context.end(), userRandom.begin(), userRandom.end());
  context.insert(context.end(), devRandom.begin(), devRandom.end());
  bytes tt;
  appendChunk(tt, sha256(context));
  // These two empty chunks stand in the places of the prover and verifier identities. They still
  // add 16 zero bytes to the transcript, so they cannot be dropped.
  appendChunk(tt, {});
  appendChunk(tt, {});
  // M and N enter the transcript uncompressed, although the constants are stored compressed.
  appendChunk(tt, encodePoint(g, pointM.get(), ctx.get()));
  appendChunk(tt, encodePoint(g, pointN.get(), ctx.get()));
  appendChunk(tt, shareX);
  appendChunk(tt, state.shareY);
  appendChunk(tt, encodePoint(g, z.get(), ctx.get()));
  appendChunk(tt, encodePoint(g, v.get(), ctx.get()));
  appendChunk(tt, state.w0);
  const bytes mainKey = sha256(tt);
  const bytes confirmKeys = hkdf(mainKey, "", "ConfirmationKeys", 64);
  const bytes sharedKey = hkdf(mainKey, "", "SharedKey", 32);
  if (confirmKeys.size() != 64 || sharedKey.size() != 32) return std::nullopt;
  // The first half of the 64 bytes keys the prover's confirmation and the second half the
  // camera's, so neither side can echo the other's value back.
  const bytes confirmP(confirmKeys.begin(), confirmKeys.begin() + 32);
  const bytes confirmV(confirmKeys.begin() + 32, confirmKeys.end());

  verifierOutcome outcome;
  const bytes expected = hmacSHA256(confirmP, state.shareY);
  // CRYPTO_memcmp reads the full length from both buffers, so the sizes are compared first. Its
  // running time does not depend on where the bytes differ.
  outcome.confirmed = userConfirm.size() == expected.size() &&
                      CRYPTO_memcmp(userConfirm.data(), expected.data(), expected.size()) == 0;
  outcome.devConfirm = hmacSHA256(confirmV, shareX);
  outcome.sessionKey = hkdf(sharedKey, "tp-kdf-salt-aes128-key", "tp-kdf-info-aes128-key", 32);
  // HKDF output of a shorter length is a prefix of the longer one, so cutting 32 bytes to 16
  // equals asking for 16.
  outcome.sessionKey.resize(16);
  outcome.nonceBase = hkdf(sharedKey, "tp-kdf-salt-aes128-iv", "tp-kdf-info-aes128-iv", 32);
  outcome.nonceBase.resize(12);
  return outcome;
}

std::optional<bytes> ccmSeal(const bytes& key, const bytes& nonce, const bytes& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, cipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != 16 || nonce.size() != 12) return std::nullopt;
  int n = 0;
  // OpenSSL reads a null output pointer as "set the length", so an empty
  // plaintext goes through a dummy buffer.
  uint8_t dummy = 0;
  bytes out(plain.size() + 16);
  uint8_t* dst = plain.empty() ? &dummy : out.data();
  const uint8_t* src = plain.empty() ? &dummy : plain.data();
  // CCM needs this order: cipher, nonce and tag lengths, key and nonce, total plaintext length,
  // then all the data in one update. The tag can be read only after that and goes right behind the
  // ciphertext, so 20 bytes of plaintext give 36.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), dst, &n, src, static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), dst, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, out.data() + plain.size()) != 1)
    return std::nullopt;
  return out;
}

std::optional<bytes> ccmOpen(const bytes& key, const bytes& nonce, const bytes& sealed) {
  std::unique_ptr<EVP_CIPHER_CTX, cipherFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || key.size() != 16 || nonce.size() != 12 || sealed.size() < 16) return std::nullopt;
  const size_t n = sealed.size() - 16;
  // The last 16 bytes are the tag, which must be handed to OpenSSL before decryption. In CCM the
  // data update itself checks it, so a result of zero or less there means refusal, and no final
  // call follows.
  bytes tag(sealed.end() - 16, sealed.end());
  uint8_t dummy = 0;
  bytes out(n);
  uint8_t* dst = n == 0 ? &dummy : out.data();
  const uint8_t* src = n == 0 ? &dummy : sealed.data();
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(n)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), dst, &len, src, static_cast<int>(n)) <= 0)
    return std::nullopt;
  return out;
}

std::string base64Text(const bytes& data) {
  // Each started group of 3 bytes takes 4 characters, plus one for the terminator EVP_EncodeBlock
  // writes: 5 bytes need 9. It returns 8, and the resize drops the terminator.
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
  out.resize(n);
  return out;
}

bytes randomData(size_t n) {
  bytes out(n);
  if (n > 0) RAND_bytes(out.data(), static_cast<int>(n));
  return out;
}

}  // namespace camsim::tpap
