// The P-256 group, the SPAKE2+ points M and N, and the point arithmetic the
// SPAKE2+ prover is written in.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/failure.h"

#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace brindlecap {

// An affine point of P-256. Both coordinates are non-negative and below the
// field prime; the point at infinity is (0, 0), which is not on the curve.
// Null coordinates read as zero. The numbers are cleared when freed, since
// several of the points (Z, V) are secrets.
struct curvePoint {
  sslPtr<BIGNUM> x;
  sslPtr<BIGNUM> y;
};

// The NIST P-256 group, made on first use and never changed. Fails with
// "P-256 curve unavailable" when OpenSSL cannot make it.
[[nodiscard]] result<const EC_GROUP*> p256();

// The order n of the P-256 group, a copy of the group's own; fails as p256.
[[nodiscard]] result<const BIGNUM*> p256Order();

// The SPAKE2+ points M and N of RFC 9382 and RFC 9383 for P-256, decoded on
// first use from their built-in texts; should one not decode, fails with
// "invalid hexadecimal text" or "invalid SPAKE2+ point".
[[nodiscard]] result<const curvePoint*> spakeM();
[[nodiscard]] result<const curvePoint*> spakeN();

// A point sent by the camera: exactly 33 bytes are read as a compressed point
// (first byte 0x02 or 0x03), any other length as an uncompressed one (65
// bytes, first byte 0x04). Fails with "camera returned an invalid SPAKE2+
// point" for any other form, a point off the curve or the point at infinity.
[[nodiscard]] result<curvePoint> decodePoint(std::span<const uint8_t> encoded);

// The 65-byte uncompressed encoding 0x04 || x || y, 32 bytes big-endian each;
// the point at infinity is 0x04 and 64 zero bytes. Held as a secret because
// Z and V are encoded with it.
[[nodiscard]] secretBytes encodePoint(const curvePoint& point);

// first + second. The remaining operations fail only when OpenSSL does (out
// of memory, or a curvePoint that is not on the curve), with its error text.
[[nodiscard]] result<curvePoint> pointAdd(const curvePoint& first, const curvePoint& second);

// scalar · point, the scalar given as big-endian bytes below n. Goes through
// OpenSSL's constant-time multiplication, since the scalars are secrets.
[[nodiscard]] result<curvePoint> pointMultiply(std::span<const uint8_t> scalar, const curvePoint& point);

// scalar · G, with OpenSSL's precomputed multiples of the generator.
[[nodiscard]] result<curvePoint> pointBaseMultiply(std::span<const uint8_t> scalar);

// The point with x unchanged and (−y) mod p; infinity stays infinity.
[[nodiscard]] result<curvePoint> pointNegate(const curvePoint& point);

}  // namespace brindlecap
