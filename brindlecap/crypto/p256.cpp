// P-256 through OpenSSL's EC interface: points cross our interface as affine
// coordinates and are turned into EC_POINTs for each operation.
#include "brindlecap/crypto/p256.h"

#include "brindlecap/crypto/p256_detail.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>

#include <string>

namespace brindlecap {
namespace {

constexpr std::string_view kMText = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f";
constexpr std::string_view kNText = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49";
constexpr char kArithmeticFailed[] = "P-256 arithmetic failed";
constexpr char kInvalidPoint[] = "camera returned an invalid SPAKE2+ point";
constexpr char kCurveUnavailable[] = "P-256 curve unavailable";

// The built-in point texts are read with OpenSSL's own hexadecimal reader,
// which keeps the crypto unit free of the text unit above it.
[[nodiscard]] result<bytes> hexDecode(std::string_view hex) {
  const std::string terminated(hex);
  bytes out(hex.size() / 2);
  size_t length = 0;
  // No separator: the texts are plain pairs of digits.
  if (OPENSSL_hexstr2buf_ex(out.data(), out.size(), &length, terminated.c_str(), '\0') != 1) {
    ERR_clear_error();
    return failWith("invalid hexadecimal text");
  }
  out.resize(length);
  return out;
}

[[nodiscard]] std::unexpected<failure> arithmeticFailure() { return failWith(sslErrorText(kArithmeticFailed)); }

[[nodiscard]] bool isZero(const sslPtr<BIGNUM>& v) { return !v || BN_is_zero(v.get()); }

[[nodiscard]] bool isInfinity(const curvePoint& p) { return isZero(p.x) && isZero(p.y); }

[[nodiscard]] result<curvePoint> infinity() {
  curvePoint out{sslPtr<BIGNUM>(BN_new()), sslPtr<BIGNUM>(BN_new())};
  if (!out.x || !out.y) return arithmeticFailure();
  return out;
}

[[nodiscard]] result<sslPtr<EC_POINT>> ecPointOf(const EC_GROUP* group, const curvePoint& p, BN_CTX* ctx) {
  sslPtr<EC_POINT> out(EC_POINT_new(group));
  if (!out) return arithmeticFailure();
  if (isInfinity(p)) {
    if (EC_POINT_set_to_infinity(group, out.get()) != 1) return arithmeticFailure();
    return out;
  }
  sslPtr<BIGNUM> zero;
  if (!p.x || !p.y) {
    zero.reset(BN_new());
    if (!zero) return arithmeticFailure();
  }
  const BIGNUM* x = p.x ? p.x.get() : zero.get();
  const BIGNUM* y = p.y ? p.y.get() : zero.get();
  // OpenSSL refuses coordinates off the curve here.
  if (EC_POINT_set_affine_coordinates(group, out.get(), x, y, ctx) != 1) return arithmeticFailure();
  return out;
}

[[nodiscard]] result<curvePoint> curvePointOf(const EC_GROUP* group, const EC_POINT* p, BN_CTX* ctx) {
  auto out = infinity();
  if (!out) return out;
  if (EC_POINT_is_at_infinity(group, p) == 1) return out;
  if (EC_POINT_get_affine_coordinates(group, p, out->x.get(), out->y.get(), ctx) != 1) return arithmeticFailure();
  return out;
}

[[nodiscard]] result<sslPtr<BIGNUM>> scalarNumber(std::span<const uint8_t> scalar) {
  sslPtr<BIGNUM> k(BN_new());
  if (!k) return arithmeticFailure();
  BN_set_flags(k.get(), BN_FLG_CONSTTIME);
  if (BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), k.get()) == nullptr) return arithmeticFailure();
  return k;
}

// Runs one EC_POINT_mul with either the generator or one point, never both:
// only those forms take OpenSSL's constant-time ladders in every EC method.
[[nodiscard]] result<curvePoint> multiply(std::span<const uint8_t> scalar, const curvePoint* point) {
  auto group = p256();
  if (!group) return std::unexpected(group.error());
  ERR_clear_error();
  sslPtr<BN_CTX> ctx(BN_CTX_new());
  if (!ctx) return arithmeticFailure();
  auto k = scalarNumber(scalar);
  if (!k) return std::unexpected(k.error());
  sslPtr<EC_POINT> product(EC_POINT_new(*group));
  if (!product) return arithmeticFailure();
  if (point == nullptr) {
    if (EC_POINT_mul(*group, product.get(), k->get(), nullptr, nullptr, ctx.get()) != 1) return arithmeticFailure();
  } else {
    auto ecPoint = ecPointOf(*group, *point, ctx.get());
    if (!ecPoint) return std::unexpected(ecPoint.error());
    if (EC_POINT_mul(*group, product.get(), nullptr, ecPoint->get(), k->get(), ctx.get()) != 1)
      return arithmeticFailure();
  }
  return curvePointOf(*group, product.get(), ctx.get());
}

}  // namespace

result<const EC_GROUP*> p256() {
  static const sslPtr<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  if (!group) return failWith(kCurveUnavailable);
  return group.get();
}

result<const BIGNUM*> p256Order() {
  static const sslPtr<BIGNUM> order = [] {
    auto group = p256();
    return sslPtr<BIGNUM>(group ? BN_dup(EC_GROUP_get0_order(*group)) : nullptr);
  }();
  if (!order) return failWith(kCurveUnavailable);
  return order.get();
}

result<const curvePoint*> spakeM() {
  static const result<curvePoint> m = detail::compressedPointFromHex(kMText);
  if (!m) return std::unexpected(m.error());
  return &*m;
}

result<const curvePoint*> spakeN() {
  static const result<curvePoint> n = detail::compressedPointFromHex(kNText);
  if (!n) return std::unexpected(n.error());
  return &*n;
}

result<curvePoint> decodePoint(std::span<const uint8_t> encoded) {
  // The prefixes are checked here rather than left to OpenSSL, which would
  // also take the hybrid forms 0x06/0x07 and a lone 0x00 for infinity.
  const bool compressed = encoded.size() == 33;
  const bool wellFormed = compressed ? encoded[0] == 0x02 || encoded[0] == 0x03
                                     : encoded.size() == 65 && encoded[0] == 0x04;
  if (!wellFormed) return failWith(kInvalidPoint);
  auto group = p256();
  if (!group) return std::unexpected(group.error());
  ERR_clear_error();
  sslPtr<BN_CTX> ctx(BN_CTX_new());
  sslPtr<EC_POINT> point(EC_POINT_new(*group));
  if (!ctx || !point) return arithmeticFailure();
  // oct2point refuses coordinates at or above p, compressed x values with no
  // point, and uncompressed points off the curve; the two checks after it
  // say so outright instead of trusting that.
  if (EC_POINT_oct2point(*group, point.get(), encoded.data(), encoded.size(), ctx.get()) != 1 ||
      EC_POINT_is_at_infinity(*group, point.get()) == 1 || EC_POINT_is_on_curve(*group, point.get(), ctx.get()) != 1) {
    ERR_clear_error();
    return failWith(kInvalidPoint);
  }
  return curvePointOf(*group, point.get(), ctx.get());
}

secretBytes encodePoint(const curvePoint& point) {
  secretBytes out;
  out.resize(65);
  out.data()[0] = 0x04;
  // A coordinate that does not fit (never one of a valid point) is left zero.
  if (!isZero(point.x)) BN_bn2binpad(point.x.get(), out.data() + 1, 32);
  if (!isZero(point.y)) BN_bn2binpad(point.y.get(), out.data() + 33, 32);
  return out;
}

result<curvePoint> pointAdd(const curvePoint& first, const curvePoint& second) {
  auto group = p256();
  if (!group) return std::unexpected(group.error());
  ERR_clear_error();
  sslPtr<BN_CTX> ctx(BN_CTX_new());
  if (!ctx) return arithmeticFailure();
  auto a = ecPointOf(*group, first, ctx.get());
  if (!a) return std::unexpected(a.error());
  auto b = ecPointOf(*group, second, ctx.get());
  if (!b) return std::unexpected(b.error());
  sslPtr<EC_POINT> sum(EC_POINT_new(*group));
  if (!sum) return arithmeticFailure();
  if (EC_POINT_add(*group, sum.get(), a->get(), b->get(), ctx.get()) != 1) return arithmeticFailure();
  return curvePointOf(*group, sum.get(), ctx.get());
}

result<curvePoint> pointMultiply(std::span<const uint8_t> scalar, const curvePoint& point) {
  return multiply(scalar, &point);
}

result<curvePoint> pointBaseMultiply(std::span<const uint8_t> scalar) { return multiply(scalar, nullptr); }

result<curvePoint> pointNegate(const curvePoint& point) {
  auto group = p256();
  if (!group) return std::unexpected(group.error());
  ERR_clear_error();
  sslPtr<BN_CTX> ctx(BN_CTX_new());
  auto out = infinity();
  if (!out) return out;
  if (!ctx) return arithmeticFailure();
  if (!isZero(point.x) && BN_copy(out->x.get(), point.x.get()) == nullptr) return arithmeticFailure();
  const BIGNUM* prime = EC_GROUP_get0_field(*group);
  if (!isZero(point.y) && BN_mod_sub(out->y.get(), prime, point.y.get(), prime, ctx.get()) != 1)
    return arithmeticFailure();
  return out;
}

namespace detail {

result<curvePoint> compressedPointFromHex(std::string_view text) {
  auto encoded = hexDecode(text);
  if (!encoded) return std::unexpected(encoded.error());
  if (encoded->size() != 33) return failWith("invalid SPAKE2+ point");
  auto point = decodePoint(*encoded);
  if (!point) return failWith("invalid SPAKE2+ point");
  return point;
}

}  // namespace detail
}  // namespace brindlecap
