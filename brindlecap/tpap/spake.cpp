// The SPAKE2+ prover of the TPAP login: RFC 9383's key schedule over the
// camera's registration result.
#include "brindlecap/tpap/spake.h"

#include "brindlecap/crypto/digest.h"
#include "brindlecap/crypto/hmac.h"
#include "brindlecap/crypto/kdf.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/tpap/spake_detail.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <string>

namespace brindlecap {
namespace {

using detail::paddedScalar;

// The first bytes of the context hash.
constexpr std::string_view kContextTag = "PAKE V1";
constexpr char kBadScalar[] = "invalid local SPAKE2+ scalar";
constexpr char kArithmeticFailed[] = "SPAKE2+ arithmetic failed";
constexpr char kRandomFailed[] = "random source failed";

// The big-endian bytes as a number modulo n, written back in 32 bytes.
[[nodiscard]] result<secretBytes> reducedScalar(std::span<const uint8_t> material) {
  auto order = p256Order();
  if (!order) return std::unexpected(order.error());
  // Errors left in OpenSSL's queue by earlier calls are dropped first, so that they cannot be
  // taken for the cause of a failure below.
  ERR_clear_error();
  sslPtr<BN_CTX> ctx(BN_CTX_new());
  sslPtr<BIGNUM> wide(BN_new());
  sslPtr<BIGNUM> reduced(BN_new());
  if (!ctx || !wide || !reduced) return failWith(sslErrorText(kArithmeticFailed));
  // The flags are set before the numbers hold anything, because both carry password-derived bits
  // and OpenSSL picks its constant-time code by them.
  BN_set_flags(wide.get(), BN_FLG_CONSTTIME);
  BN_set_flags(reduced.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(material.data(), static_cast<int>(material.size()), wide.get()) == nullptr ||
      BN_nnmod(reduced.get(), wide.get(), *order, ctx.get()) != 1)
    return failWith(sslErrorText(kArithmeticFailed));
  // The remainder is below n, which is below 2^256, so it fits in 32 bytes; a small one gains
  // leading zeros.
  return paddedScalar(reduced.get());
}

// Accepts 1 to n − 1 only: n itself compares equal and is refused, and empty input, which
// BN_bin2bn reads as zero, is refused too.
[[nodiscard]] result<void> checkScalar(std::span<const uint8_t> scalar) {
  auto order = p256Order();
  if (!order) return std::unexpected(order.error());
  ERR_clear_error();
  sslPtr<BIGNUM> k(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
  if (!k) return failWith(sslErrorText(kArithmeticFailed));
  if (scalar.empty() || BN_is_zero(k.get()) || BN_cmp(k.get(), *order) >= 0) return failWith(kBadScalar);
  return {};
}

// HMAC-SHA256 of data under key; the key's pads are wiped with it.
[[nodiscard]] std::array<uint8_t, 32> macSHA256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  return hmacSHA256(hmacSHA256Key(key), {data});
}

// For values that cross the wire anyway, such as X and Y, and so need no secretBytes.
[[nodiscard]] bytes publicCopy(const secretBytes& encoded) { return bytes(encoded.view().begin(), encoded.view().end()); }

}  // namespace

namespace detail {

secretBytes lengthPrefixed(std::initializer_list<std::span<const uint8_t>> chunks) {
  // The full size is set before any write, so the buffer never moves under the write pointer.
  // Chunks of 2 and 0 bytes take 10 + 8 = 18 bytes.
  size_t total = 0;
  for (const auto& chunk : chunks) total += 8 + chunk.size();
  secretBytes out;
  out.resize(total);
  uint8_t* at = out.data();
  for (const auto& chunk : chunks) {
    const uint64_t length = chunk.size();
    // A length of 300 (0x012C) is written as 2C 01 and six zero bytes. An empty chunk still leaves
    // eight zero bytes, so moving a byte from one chunk to its neighbour changes the result.
    for (int i = 0; i < 8; ++i) *at++ = static_cast<uint8_t>(length >> (8 * i));
    at = std::copy(chunk.begin(), chunk.end(), at);
  }
  return out;
}

result<secretBytes> paddedScalar(const BIGNUM* value) {
  secretBytes out;
  out.resize(32);
  // BN_bn2binpad fills with zeros on the left, so 1 becomes 31 zero bytes and 01; it returns -1
  // when the number needs more than 32 bytes.
  if (BN_bn2binpad(value, out.data(), 32) != 32) return failWith("SPAKE2+ scalar does not fit in 32 bytes");
  return out;
}

result<spakeTranscript> spakeTranscriptKeys(std::span<const uint8_t> context, std::span<const uint8_t> idProver,
                                            std::span<const uint8_t> idVerifier, std::span<const uint8_t> w0,
                                            std::span<const uint8_t> w1, std::span<const uint8_t> x,
                                            const curvePoint& Y) {
  auto M = spakeM();
  if (!M) return std::unexpected(M.error());
  auto N = spakeN();
  if (!N) return std::unexpected(N.error());
  // The transcript takes w0 at a fixed width, so a caller's shorter encoding must hash like the
  // padded one.
  sslPtr<BIGNUM> w0Number(BN_bin2bn(w0.data(), static_cast<int>(w0.size()), nullptr));
  if (!w0Number) return failWith(sslErrorText(kArithmeticFailed));
  auto w0Padded = paddedScalar(w0Number.get());
  if (!w0Padded) return std::unexpected(w0Padded.error());

  auto xG = pointBaseMultiply(x);
  if (!xG) return std::unexpected(xG.error());
  auto w0M = pointMultiply(w0, **M);
  if (!w0M) return std::unexpected(w0M.error());
  auto X = pointAdd(*xG, *w0M);
  if (!X) return std::unexpected(X.error());

  // Takes the camera's w0·N mask off its share by adding the negated point. If Y = y·G + w0·N,
  // then T = y·G, so Z = xy·G and V = w1·y·G, which the camera can reach from X and w1·G without
  // knowing x.
  auto w0N = pointMultiply(w0, **N);
  if (!w0N) return std::unexpected(w0N.error());
  auto minusW0N = pointNegate(*w0N);
  if (!minusW0N) return std::unexpected(minusW0N.error());
  auto T = pointAdd(Y, *minusW0N);
  if (!T) return std::unexpected(T.error());

  auto Z = pointMultiply(x, *T);
  if (!Z) return std::unexpected(Z.error());
  auto V = pointMultiply(w1, *T);
  if (!V) return std::unexpected(V.error());

  spakeTranscript out;
  out.shareP = publicCopy(encodePoint(*X));
  // Y is encoded afresh, so a share sent in the 33-byte compressed form enters the transcript and
  // the MAC as 65 bytes.
  out.shareV = publicCopy(encodePoint(Y));
  out.z = encodePoint(*Z);
  out.v = encodePoint(*V);
  // Both sides must hash these ten chunks in this order. The temporary encodings live until the
  // call returns, so their views stay valid. With a 32-byte context, empty identities and no point
  // at infinity, the result is 80 + 32 + 6·65 + 32 = 534 bytes.
  out.transcript = lengthPrefixed({context, idProver, idVerifier, encodePoint(**M).view(),
                                   encodePoint(**N).view(), out.shareP, out.shareV, out.z.view(), out.v.view(),
                                   w0Padded->view()});

  auto mainKey = sha256Bytes(out.transcript.view());
  if (!mainKey) return std::unexpected(mainKey.error());
  out.mainKey = std::move(*mainKey);
  // One 64-byte output is cut in half: the prover's confirmation key comes first, the camera's
  // second.
  const secretBytes confirmationKeys = hkdfSHA256(out.mainKey.view(), {}, byteView("ConfirmationKeys"), 64);
  out.confirmKeyP = secretBytes(confirmationKeys.view().first(32));
  out.confirmKeyV = secretBytes(confirmationKeys.view().subspan(32));
  out.sharedKey = hkdfSHA256(out.mainKey.view(), {}, byteView("SharedKey"), 32);

  // Each side's MAC covers the other side's share: Y here, X in verifyDeviceConfirm.
  const std::array<uint8_t, 32> confirm = macSHA256(out.confirmKeyP.view(), out.shareV);
  out.confirmP.assign(confirm.begin(), confirm.end());
  return out;
}

result<spakeClient> newSpakeClientWithScalar(const spakeRegistration& registration, std::span<const uint8_t> userRandom,
                                             std::string_view credential, std::span<const uint8_t> randomScalar) {
  // The costly derivation runs before the share is decoded, so a bad share
  // is refused only after it, in the order the exchange is defined.
  const secretBytes derived = pbkdf2SHA256(byteView(credential), registration.devSalt, registration.iterations, 80);
  // Each scalar takes 40 of the 80 bytes. Reducing 320 bits modulo the 256-bit n leaves a bias of
  // only about 2^-64.
  auto w0 = reducedScalar(derived.view().first(40));
  if (!w0) return std::unexpected(w0.error());
  auto w1 = reducedScalar(derived.view().subspan(40));
  if (!w1) return std::unexpected(w1.error());

  auto Y = decodePoint(registration.devShare);
  if (!Y) return std::unexpected(Y.error());
  // Checked after the share is decoded, so a bad share is reported ahead of a bad scalar.
  auto checked = checkScalar(randomScalar);
  if (!checked) return std::unexpected(checked.error());

  // The hash input is the seven tag bytes, the client's random value, then the camera's; another
  // order would give other keys.
  bytes contextInput(kContextTag.begin(), kContextTag.end());
  contextInput.insert(contextInput.end(), userRandom.begin(), userRandom.end());
  contextInput.insert(contextInput.end(), registration.devRandom.begin(), registration.devRandom.end());
  auto context = sha256Bytes(contextInput);
  if (!context) return std::unexpected(context.error());

  // The login has no identities, but the two empty ones still add their zero lengths to the
  // transcript.
  auto run = spakeTranscriptKeys(context->view(), {}, {}, w0->view(), w1->view(), randomScalar, *Y);
  if (!run) return std::unexpected(run.error());
  return spakeClient{std::move(run->shareP), std::move(run->confirmP), std::move(run->confirmKeyV),
                     std::move(run->sharedKey)};
}

}  // namespace detail

result<spakeClient> newSpakeClient(const spakeRegistration& registration, std::span<const uint8_t> userRandom,
                                   std::string_view credential) {
  auto order = p256Order();
  if (!order) return std::unexpected(order.error());
  ERR_clear_error();
  // A copy is decremented because the order belongs to p256Order and is used again by later steps.
  sslPtr<BIGNUM> bound(BN_dup(*order));
  sslPtr<BIGNUM> x(BN_new());
  if (!bound || !x || BN_sub_word(bound.get(), 1) != 1) return failWith(sslErrorText(kRandomFailed));
  // Uniform below n − 1, then moved up by one: uniform from 1 to n − 1.
  if (BN_priv_rand_range(x.get(), bound.get()) != 1 || BN_add_word(x.get(), 1) != 1)
    return failWith(sslErrorText(kRandomFailed));
  auto scalar = paddedScalar(x.get());
  if (!scalar) return std::unexpected(scalar.error());
  return detail::newSpakeClientWithScalar(registration, userRandom, credential, scalar->view());
}

bool spakeClient::verifyDeviceConfirm(std::span<const uint8_t> confirm) const {
  const std::array<uint8_t, 32> expected = macSHA256(deviceKey.view(), share);
  // The length test must come first, since CRYPTO_memcmp reads 32 bytes from both sides.
  return confirm.size() == expected.size() && CRYPTO_memcmp(confirm.data(), expected.data(), expected.size()) == 0;
}

// Works from sharedKey alone, so repeated calls give the same pair. Until verifyDeviceConfirm
// returns true, nothing shows that the camera holds the same keys.
spakeClient::sessionKeys spakeClient::sessionKeyAndNonce() const {
  const secretBytes key =
      hkdfSHA256(sharedKey.view(), byteView("tp-kdf-salt-aes128-key"), byteView("tp-kdf-info-aes128-key"), 32);
  const secretBytes nonce =
      hkdfSHA256(sharedKey.view(), byteView("tp-kdf-salt-aes128-iv"), byteView("tp-kdf-info-aes128-iv"), 32);
  // HKDF output is a stream, so the first 16 and 12 bytes are what shorter requests would have
  // given.
  return {secretBytes(key.view().first(16)), secretBytes(nonce.view().first(12))};
}

}  // namespace brindlecap
