// CCM around AES, with the channel's fixed parameters: two bulk paths, one
// over OpenSSL's CBC and CTR modes for any CPU and one fused loop on the AES
// instructions where the CPU has them. The tests hold both to the mode's
// block-by-block definition, which the product itself never needs.
#include "brindlecap/crypto/ccm.h"

#include "brindlecap/crypto/ccm_aesni.h"
#include "brindlecap/crypto/ccm_detail.h"
#include "brindlecap/crypto/cpu.h"
#include "brindlecap/crypto/ssl_ptr.h"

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
// Below that cap the last data counter is 2^20, so OpenSSL's CTR mode, which
// carries into the bytes above the 24-bit field, and the fused loop, which
// writes the counter byte-swapped into the last four bytes, make the same
// counter blocks as placeLow24.
static_assert((kMaxMessage - 1) / 16 + 1 < (size_t{1} << 24));
// The portable MAC's CBC output passes through a buffer of this size, of
// which only the last block is kept; it keeps memory flat whatever the frame.
constexpr size_t kMacPiece = 4096;

const char* const kNoCipher = "cannot make the AES cipher";
const char* const kBadInput = "invalid CCM input";
const char* const kBadResponse = "invalid CCM response";
const char* const kAuthFailure = "camera response failed CCM authentication";

// AES in the two modes the portable path uses, for one key size.
struct aesModes {
  const EVP_CIPHER* cbc;
  const EVP_CIPHER* ctr;
};

result<aesModes> aesModesFor(size_t keySize) {
  if (keySize == 16) return aesModes{EVP_aes_128_cbc(), EVP_aes_128_ctr()};
  if (keySize == 24) return aesModes{EVP_aes_192_cbc(), EVP_aes_192_ctr()};
  if (keySize == 32) return aesModes{EVP_aes_256_cbc(), EVP_aes_256_ctr()};
  return failWith("invalid AES key size " + std::to_string(keySize));
}

// An encryption context holding the key schedule, padding off; the IV, where
// the mode has one, is set later. EVP_CIPHER_CTX_free cleanses the schedule.
result<sslPtr<EVP_CIPHER_CTX>> keyedContext(const EVP_CIPHER* cipher, std::span<const uint8_t> key) {
  ERR_clear_error();
  sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return failWith(sslErrorText(kNoCipher));
  if (EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    return failWith(sslErrorText(kNoCipher));
  }
  return ctx;
}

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

block16 firstBlock(std::span<const uint8_t> nonce, size_t length) {
  block16 first{};
  first[0] = 0x3A;
  placeNonce(first, nonce);
  placeLow24(first, static_cast<uint32_t>(length));
  return first;
}

block16 counterBlock(std::span<const uint8_t> nonce, uint32_t counter) {
  block16 a{};
  a[0] = 0x02;
  placeNonce(a, nonce);
  placeLow24(a, counter);
  return a;
}

// The portable bulk path: the CBC-MAC as one CBC encryption with a zero IV
// (its last output block is the MAC), and the key stream from OpenSSL's CTR
// mode started at A_0, whose first block masks the tag. The CBC pass is bound
// by the latency of one AES encryption per block and alone takes about as
// long as one loop over both, which is why CPUs with AES instructions take
// the fused path instead.

// Encrypts n bytes (a multiple of 16 for CBC) from in to out.
result<void> update(EVP_CIPHER_CTX* ctx, uint8_t* out, const uint8_t* in, size_t n) {
  int written = 0;
  if (EVP_EncryptUpdate(ctx, out, &written, in, static_cast<int>(n)) != 1 || written != static_cast<int>(n)) {
    return failWith(sslErrorText(kNoCipher));
  }
  return {};
}

// E(A_0): the tag mask. The stream then stands at counter 1.
result<block16> startStream(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> nonce) {
  ERR_clear_error();
  const block16 a0 = counterBlock(nonce, 0);
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, a0.data()) != 1) return failWith(sslErrorText(kNoCipher));
  block16 s0{};
  auto done = update(ctx, s0.data(), s0.data(), s0.size());
  if (!done) return std::unexpected(done.error());
  return s0;
}

// The masked tag of plain; the CBC context is fresh (zero IV).
result<block16> bulkTag(EVP_CIPHER_CTX* ctx, std::span<const uint8_t> nonce, std::span<const uint8_t> plain,
                        const block16& s0) {
  ERR_clear_error();
  alignas(16) std::array<uint8_t, kMacPiece> out;
  block16 piece = firstBlock(nonce, plain.size());
  auto done = update(ctx, out.data(), piece.data(), piece.size());
  size_t last = 0;  // where the newest output block starts
  const size_t whole = plain.size() / 16 * 16;
  for (size_t offset = 0; done && offset < whole; offset += kMacPiece) {
    const size_t n = std::min(kMacPiece, whole - offset);
    done = update(ctx, out.data(), plain.data() + offset, n);
    last = n - 16;
  }
  if (done && whole < plain.size()) {
    piece.fill(0);
    std::memcpy(piece.data(), plain.data() + whole, plain.size() - whole);
    done = update(ctx, out.data(), piece.data(), piece.size());
    last = 0;
  }
  block16 tag;
  for (size_t i = 0; i < tag.size(); ++i) tag[i] = out[last + i] ^ s0[i];
  OPENSSL_cleanse(out.data(), out.size());
  OPENSSL_cleanse(piece.data(), piece.size());
  if (!done) {
    OPENSSL_cleanse(tag.data(), tag.size());
    return std::unexpected(done.error());
  }
  return tag;
}

// in XOR the key stream into out, and the masked tag of the plaintext: in
// when sealing, out when opening.
result<block16> portablePass(const aesModes& modes, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> in, uint8_t* out, bool opening) {
  auto mac = keyedContext(modes.cbc, key);
  if (!mac) return std::unexpected(mac.error());
  auto stream = keyedContext(modes.ctr, key);
  if (!stream) return std::unexpected(stream.error());
  auto s0 = startStream(stream->get(), nonce);
  if (!s0) return std::unexpected(s0.error());
  auto done = in.empty() ? result<void>{} : update(stream->get(), out, in.data(), in.size());
  result<block16> tag = done ? bulkTag(mac->get(), nonce, opening ? std::span<const uint8_t>(out, in.size()) : in, *s0)
                             : std::unexpected(done.error());
  OPENSSL_cleanse(s0->data(), s0->size());
  return tag;
}

// The two bulk paths. The fused one takes only 16-byte keys, the channel's;
// longer keys go the portable way on every CPU.
enum class bulkPath { fused, portable };

bulkPath pathForThisCPU() { return thisCPU().aes ? bulkPath::fused : bulkPath::portable; }

result<block16> bulkPass(bulkPath path, const aesModes& modes, std::span<const uint8_t> key,
                         std::span<const uint8_t> nonce, std::span<const uint8_t> in, uint8_t* out, bool opening) {
  if (path == bulkPath::fused && key.size() == 16) {
    return ccmAESNI(key.first<16>(), nonce.first<kNonceSize>(), in, out, opening);
  }
  return portablePass(modes, key, nonce, in, out, opening);
}

result<ccmSealed> sealBulk(bulkPath path, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                           std::span<const uint8_t> plain) {
  auto modes = aesModesFor(key.size());
  if (!modes) return std::unexpected(modes.error());
  if (nonce.size() != kNonceSize || plain.size() >= kMaxMessage) return failWith(kBadInput);

  ccmSealed sealed{bytes(plain.size()), {}};
  auto tag = bulkPass(path, *modes, key, nonce, plain, sealed.ciphertext.data(), false);
  if (!tag) return std::unexpected(tag.error());
  sealed.tag = *tag;
  return sealed;
}

result<bytes> openBulk(bulkPath path, std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                       std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  auto modes = aesModesFor(key.size());
  if (!modes) return std::unexpected(modes.error());
  // No genuine message reaches 2^24 bytes; a longer one would run the 24-bit
  // counter into the tag mask's counter 0 and a truncated length into B0.
  if (nonce.size() != kNonceSize || tag.size() != kTagSize || ciphertext.size() >= kMaxMessage) {
    return failWith(kBadResponse);
  }

  bytes plain(ciphertext.size());
  auto expected = bulkPass(path, *modes, key, nonce, ciphertext, plain.data(), true);
  bool authentic = expected && CRYPTO_memcmp(expected->data(), tag.data(), kTagSize) == 0;
  if (expected) OPENSSL_cleanse(expected->data(), expected->size());
  if (!authentic) {
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    if (!expected) return std::unexpected(expected.error());
    return failWith(kAuthFailure);
  }
  return plain;
}

}  // namespace

result<ccmSealed> ccmEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                             std::span<const uint8_t> plain) {
  return sealBulk(pathForThisCPU(), key, nonce, plain);
}

result<bytes> ccmDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                         std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  return openBulk(pathForThisCPU(), key, nonce, ciphertext, tag);
}

namespace detail {

bool ccmFusedAvailable() { return thisCPU().aes; }

result<ccmSealed> ccmEncryptFused(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                  std::span<const uint8_t> plain) {
  return sealBulk(bulkPath::fused, key, nonce, plain);
}

result<bytes> ccmDecryptFused(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                              std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  return openBulk(bulkPath::fused, key, nonce, ciphertext, tag);
}

result<ccmSealed> ccmEncryptPortable(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                     std::span<const uint8_t> plain) {
  return sealBulk(bulkPath::portable, key, nonce, plain);
}

result<bytes> ccmDecryptPortable(std::span<const uint8_t> key, std::span<const uint8_t> nonce,
                                 std::span<const uint8_t> ciphertext, std::span<const uint8_t> tag) {
  return openBulk(bulkPath::portable, key, nonce, ciphertext, tag);
}

}  // namespace detail
}  // namespace brindlecap
