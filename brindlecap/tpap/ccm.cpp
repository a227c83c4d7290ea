// CCM around AES, with the channel's fixed parameters: the bulk path that
// callers use and the block-by-block definition it must agree with.
#include "brindlecap/tpap/ccm.h"

#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/tpap/ccm_detail.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace brindlecap {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The 3-byte length field caps a message below 2^24 bytes.
constexpr size_t kMaxMessage = size_t{1} << 24;

const char* const kNoCipher = "cannot make the AES cipher";
const char* const kBadInput = "invalid CCM input";
const char* const kBadResponse = "invalid CCM response";
const char* const kAuthFailure = "camera response failed CCM authentication";

// AES for one key size: the block cipher of the block path and the CCM mode
// of the bulk path.
struct aesModes {
  const EVP_CIPHER* ecb;
  const EVP_CIPHER* ccm;
};

result<aesModes> aesModesFor(size_t keySize) {
  if (keySize == 16) return aesModes{EVP_aes_128_ecb(), EVP_aes_128_ccm()};
  if (keySize == 24) return aesModes{EVP_aes_192_ecb(), EVP_aes_192_ccm()};
  if (keySize == 32) return aesModes{EVP_aes_256_ecb(), EVP_aes_256_ccm()};
  return failWith("invalid AES key size " + std::to_string(keySize));
}

// AES through an EVP ECB context with padding off, one block per call. This
// measures about six times faster per block than OpenSSL's AES_encrypt,
// which does not use the CPU's AES instructions, and is free of its
// table-lookup timing.
class aesBlock final : public cipherBlock {
 public:
  explicit aesBlock(sslPtr<EVP_CIPHER_CTX> ctx) : ctx_(std::move(ctx)) {}

  void Encrypt(uint8_t* dst, const uint8_t* src) const override {
    int written = 0;
    // An ECB context that accepted its key encrypts whole blocks without
    // failing; there is nothing the mode could do with a failure here.
    EVP_EncryptUpdate(ctx_.get(), dst, &written, src, 16);
  }

 private:
  // The context holds the key schedule; EVP_CIPHER_CTX_free cleanses it.
  sslPtr<EVP_CIPHER_CTX> ctx_;
};

// The nonce into bytes 1 to 12 of a B0 or counter block. The public helpers
// take any span, so a short nonce is zero-filled rather than over-read.
void placeNonce(block16& block, std::span<const uint8_t> nonce) {
  std::memcpy(block.data() + 1, nonce.data(), std::min(nonce.size(), kNonceSize));
}

void placeLow24(block16& block, uint32_t value) {
  block[13] = static_cast<uint8_t>(value >> 16);
  block[14] = static_cast<uint8_t>(value >> 8);
  block[15] = static_cast<uint8_t>(value);
}

// The block path: one cipherBlock call per 16 bytes, twice over.

// in XOR the counter-mode key stream (counters 1, 2, 3 ...) into out.
void applyKeyStream(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> in,
                    uint8_t* out) {
  uint32_t counter = 1;
  block16 stream{};
  for (size_t offset = 0; offset < in.size(); offset += 16, ++counter) {
    stream = ccmCounterBlock(block, nonce, counter);
    size_t n = std::min<size_t>(16, in.size() - offset);
    for (size_t i = 0; i < n; ++i) out[offset + i] = in[offset + i] ^ stream[i];
  }
  OPENSSL_cleanse(stream.data(), stream.size());
}

block16 maskedTag(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  block16 tag = ccmMAC(block, nonce, plain);
  block16 s0 = ccmCounterBlock(block, nonce, 0);
  for (size_t i = 0; i < tag.size(); ++i) tag[i] ^= s0[i];
  OPENSSL_cleanse(s0.data(), s0.size());
  return tag;
}

// The bulk path: OpenSSL's own CCM, which runs the CBC-MAC chain and the
// counter-mode key stream interleaved in one pass. Separate CBC and CTR passes
// cannot reach its speed: the CBC pass alone already takes as long, since both
// are bound by the latency of one AES encryption per block.

// A CCM context for one message of the given length, keyed, with the nonce,
// the tag length (and for decryption the expected tag) set.
result<sslPtr<EVP_CIPHER_CTX>> ccmContext(const EVP_CIPHER* cipher, bool encrypt, std::span<const uint8_t> key,
                                          std::span<const uint8_t> nonce, size_t length,
                                          std::span<const uint8_t> expectedTag) {
  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failWith(sslErrorText(kNoCipher));
  // The expected tag is only read; OpenSSL's control call takes it unconst.
  void* tag = encrypt ? nullptr : const_cast<uint8_t*>(expectedTag.data());
  int ignored = 0;
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag) != 1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1 ||
      EVP_CipherUpdate(ctx.get(), nullptr, &ignored, nullptr, static_cast<int>(length)) != 1) {
    return failWith(sslErrorText(kNoCipher));
  }
  return ctx;
}

// The one data call. Neither pointer may be null, not even for an empty
// message: some OpenSSL 3.0 releases (3.0.19 among them) take a null input as
// the final call and then neither make nor check a tag.
bool ccmData(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> in, uint8_t* out) {
  static const uint8_t kNoInput = 0;
  uint8_t noOutput = 0;
  int written = 0;
  return EVP_CipherUpdate(ctx, in.empty() ? &noOutput : out, &written, in.empty() ? &kNoInput : in.data(),
                          static_cast<int>(in.size())) == 1 &&
         written == static_cast<int>(in.size());
}

}  // namespace

result<std::unique_ptr<cipherBlock>> newAESCipher(std::span<const uint8_t> key) {
  auto modes = aesModesFor(key.size());
  if (!modes) return std::unexpected(modes.error());
  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failWith(sslErrorText(kNoCipher));
  if (EVP_EncryptInit_ex(ctx.get(), modes->ecb, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return failWith(sslErrorText(kNoCipher));
  }
  return std::make_unique<aesBlock>(std::move(ctx));
}

result<ccmSealed> ccmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plain) {
  auto modes = aesModesFor(key.size());
  if (!modes) return std::unexpected(modes.error());
  if (nonce.size() != kNonceSize || plain.size() >= kMaxMessage) return failWith(kBadInput);

  auto ctx = ccmContext(modes->ccm, true, key, nonce, plain.size(), {});
  if (!ctx) return std::unexpected(ctx.error());
  ccmSealed sealed{bytes(plain.size()), {}};
  if (!ccmData(ctx->get(), plain, sealed.ciphertext.data()) ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed.tag.data()) != 1) {
    return failWith(sslErrorText(kNoCipher));
  }
  return sealed;
}

result<bytes> ccmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  auto modes = aesModesFor(key.size());
  if (!modes) return std::unexpected(modes.error());
  // No genuine message reaches 2^24 bytes; a longer one would run the 24-bit
  // counter into the tag mask's counter 0 and a truncated length into B0.
  if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() >= kMaxMessage) {
    return failWith(kBadResponse);
  }

  auto ctx = ccmContext(modes->ccm, false, key, nonce, ciphertext.size(), tag);
  if (!ctx) return std::unexpected(ctx.error());
  // The data call decrypts, recomputes the tag and compares it with the
  // expected one by CRYPTO_memcmp; it fails when they differ.
  bytes plain(ciphertext.size());
  if (!ccmData(ctx->get(), ciphertext, plain.data())) {
    ERR_clear_error();
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return failWith(kAuthFailure);
  }
  return plain;
}

namespace detail {

result<ccmSealed> ccmEncryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> plain) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  if (nonce.size() != kNonceSize || plain.size() >= kMaxMessage) return failWith(kBadInput);

  ccmSealed sealed;
  sealed.tag = maskedTag(**block, nonce, plain);
  sealed.ciphertext.resize(plain.size());
  applyKeyStream(**block, nonce, plain, sealed.ciphertext.data());
  return sealed;
}

result<bytes> ccmDecryptByBlocks(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                 std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  auto block = newAESCipher(key);
  if (!block) return std::unexpected(block.error());
  if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() >= kMaxMessage) {
    return failWith(kBadResponse);
  }

  bytes plain(ciphertext.size());
  applyKeyStream(**block, nonce, ciphertext, plain.data());
  block16 expected = maskedTag(**block, nonce, plain);
  bool authentic = CRYPTO_memcmp(expected.data(), tag.data(), kTagSize) == 0;
  OPENSSL_cleanse(expected.data(), expected.size());
  if (!authentic) {
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    return failWith(kAuthFailure);
  }
  return plain;
}

}  // namespace detail

block16 ccmMAC(const cipherBlock& block, std::span<const uint8_t> nonce, std::span<const uint8_t> plain) {
  block16 first{};
  first[0] = 0x3A;
  placeNonce(first, nonce);
  placeLow24(first, static_cast<uint32_t>(plain.size()));
  block16 state{};
  ccmMACBlock(block, state, first);
  size_t whole = plain.size() / 16 * 16;
  block16 piece;
  for (size_t offset = 0; offset < whole; offset += 16) {
    std::memcpy(piece.data(), plain.data() + offset, 16);
    ccmMACBlock(block, state, piece);
  }
  if (whole < plain.size()) {
    piece.fill(0);
    std::memcpy(piece.data(), plain.data() + whole, plain.size() - whole);
    ccmMACBlock(block, state, piece);
  }
  OPENSSL_cleanse(piece.data(), piece.size());
  return state;
}

void ccmMACBlock(const cipherBlock& block, block16& state, const block16& value) {
  for (size_t i = 0; i < state.size(); ++i) state[i] ^= value[i];
  block.Encrypt(state.data(), state.data());
}

block16 ccmCounterBlock(const cipherBlock& block, std::span<const uint8_t> nonce, uint32_t counter) {
  block16 a{};
  a[0] = 0x02;
  placeNonce(a, nonce);
  placeLow24(a, counter);
  block.Encrypt(a.data(), a.data());
  return a;
}

}  // namespace brindlecap
