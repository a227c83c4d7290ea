// P-256 point decoding, encoding and arithmetic, and the built-in SPAKE2+
// constants, against published points.
#include "brindlecap/crypto/p256.h"

#include "brindlecap/bytes.h"
#include "brindlecap/crypto/p256_detail.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <string>
#include <vector>

namespace brindlecap {
namespace {

using detail::compressedPointFromHex;
using testing::caseText;
using testing::hexBytes;
using testing::loadVectors;
using testing::vectorCases;

// The text decodePoint must give for every refused encoding, compared in full, so rewording it in
// the library fails the invalid rows. compressedPointFromHex has a shorter text of its own,
// checked further down.
constexpr char kInvalidPoint[] = "camera returned an invalid SPAKE2+ point";

// Copies an encoded point into plain bytes so that EXPECT_EQ can compare and print it. The
// encoding is held in a named local because both iterators must come from one buffer that is still
// alive.
bytes encoded(const curvePoint& p) {
  secretBytes e = encodePoint(p);
  return bytes(e.view().begin(), e.view().end());
}

// BN_bn2binpad fills with leading zeros up to 32 bytes, so a small coordinate still lines up with
// the 64 hex digits of a vector. A number too large for 32 bytes makes it return -1, which fails
// the check.
bytes coordinate(const sslPtr<BIGNUM>& v) {
  bytes out(32);
  EXPECT_EQ(BN_bn2binpad(v.get(), out.data(), 32), 32);
  return out;
}

// Like coordinate(), for a number the caller only borrows, such as the field prime owned by the
// group.
bytes numberBytes(const BIGNUM* v) {
  bytes out(32);
  EXPECT_EQ(BN_bn2binpad(v, out.data(), 32), 32);
  return out;
}

// Infinity is written here as the uncompressed form of x = 0, y = 0. That pair does not satisfy
// the P-256 equation, since the curve's constant term is not zero, so it cannot be mistaken for a
// real point.
bytes infinityEncoding() {
  bytes b(65, 0);
  b[0] = 0x04;
  return b;
}

// Uses EXPECT, not ASSERT, because a function that returns a value cannot leave through ASSERT. A
// text that does not decode is reported and gives an empty point, so later comparisons run on
// that.
curvePoint point(std::string_view hex) {
  auto p = decodePoint(hexBytes(hex));
  EXPECT_TRUE(p) << p.error().message;
  return p ? std::move(*p) : curvePoint{};
}

// BN_new makes a zero, so this is infinity with both numbers present. A default curvePoint{} is
// the other form, and infinityIsPrefixAndZeros requires both to encode alike.
curvePoint infinity() { return curvePoint{sslPtr<BIGNUM>(BN_new()), sslPtr<BIGNUM>(BN_new())}; }

boost::json::object rfcRun() {
  boost::json::value all = loadVectors("rfc9383_spake2plus_p256.json");
  // Returns a copy because the loaded document dies with this function. If the document is no
  // object the result is empty, and member() then finds no text for any key.
  return all.is_object() ? all.at("vector").as_object() : boost::json::object{};
}

// A missing key or a value that is not a string gives empty text instead of an exception, so a gap
// in the vectors shows up as a failed comparison.
std::string member(const boost::json::object& o, std::string_view key) {
  const boost::json::value* v = o.if_contains(key);
  return v != nullptr && v->is_string() ? std::string(v->as_string()) : std::string();
}

TEST(p256Constants, matchThePublishedValues) {
  boost::json::value points = loadVectors("p256_points.json");
  ASSERT_TRUE(points.is_object());
  // Each of the four can fail, and the lines below dereference them unchecked, so the test has to
  // stop here if one did.
  ASSERT_TRUE(p256() && p256Order() && spakeM() && spakeN());
  EXPECT_EQ(numberBytes(*p256Order()), hexBytes(member(points.as_object(), "n_hex")));
  EXPECT_EQ(numberBytes(EC_GROUP_get0_field(*p256())), hexBytes(member(points.as_object(), "p_hex")));
  // p256Order is a copy, not the group's own number.
  EXPECT_NE(*p256Order(), EC_GROUP_get0_order(*p256()));

  const boost::json::object run = rfcRun();
  EXPECT_EQ(encoded(**spakeM()), hexBytes(member(run, "M_hex")));
  EXPECT_EQ(encoded(**spakeN()), hexBytes(member(run, "N_hex")));
  // Made once: every call hands out the same object.
  EXPECT_EQ(*spakeM(), *spakeM());
  // Compares addresses, not contents: a group built anew on each call would fail even with equal
  // parameters.
  EXPECT_EQ(*p256(), *p256());
}

// Every published encoding through decodePoint. Reading exactly 33 bytes as
// compressed and every other length as uncompressed turns no published
// "invalid" case valid: "prefix-04-on-33-bytes" fails as a compressed point
// with a wrong prefix, "prefix-02-on-65-bytes" and the hybrid 0x06/0x07 forms
// as uncompressed points with a wrong prefix, and the lone 0x00 (infinity to
// OpenSSL's own decoder) as a one-byte uncompressed point.
TEST(p256DecodePoint, publishedEncodings) {
  boost::json::array cases = vectorCases("p256_points.json");
  // Pins the number of rows, so that a shortened vector file cannot pass by running the loop fewer
  // times.
  ASSERT_EQ(cases.size(), 72u);
  for (const boost::json::value& item : cases) {
    SCOPED_TRACE(caseText(item, "id"));
    const bytes encoding = hexBytes(caseText(item, "encoding_hex"));
    auto decoded = decodePoint(encoding);
    if (caseText(item, "result") == "valid") {
      ASSERT_TRUE(decoded) << decoded.error().message;
      const bytes x = hexBytes(caseText(item, "x_hex"));
      const bytes y = hexBytes(caseText(item, "y_hex"));
      EXPECT_EQ(coordinate(decoded->x), x);
      EXPECT_EQ(coordinate(decoded->y), y);
      // Braces make one byte of value 4. With x and y appended this is 1 + 32 + 32 = 65 bytes, the
      // form encodePoint must give even where the input was a 33-byte compressed point.
      bytes uncompressed{0x04};
      uncompressed.insert(uncompressed.end(), x.begin(), x.end());
      uncompressed.insert(uncompressed.end(), y.begin(), y.end());
      EXPECT_EQ(encoded(*decoded), uncompressed);
    } else {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message, kInvalidPoint);
    }
  }
}

TEST(p256EncodePoint, infinityIsPrefixAndZeros) {
  EXPECT_EQ(encoded(infinity()), infinityEncoding());
  EXPECT_EQ(encoded(curvePoint{}), infinityEncoding());
}

// googletest builds a new fixture for each test, so the points and the vector run are decoded
// afresh and no test sees another's changes.
class p256Arithmetic : public ::testing::Test {
 protected:
  const boost::json::object run = rfcRun();
  const curvePoint g = point("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5");
  // The same x as g, with y replaced by p - y. The leading words 4fe342e2 and b01cbd1c add up,
  // with the carry from below, to ffffffff, the leading word of p.
  const curvePoint minusG = point("046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a");

  bytes scalar(std::string_view key) { return hexBytes(member(run, key)); }
  bytes orderMinus(unsigned long k) {
    // Works on a duplicate because BN_sub_word changes its number in place and p256Order() hands
    // out one shared object. Subtracting from that would alter the order for the rest of the run.
    sslPtr<BIGNUM> v(BN_dup(p256Order().value()));
    EXPECT_EQ(BN_sub_word(v.get(), k), 1);
    return numberBytes(v.get());
  }
};

TEST_F(p256Arithmetic, additionHandlesInfinityInversesAndDoubling) {
  auto sum = pointAdd(g, minusG);
  ASSERT_TRUE(sum);
  EXPECT_EQ(encoded(*sum), infinityEncoding());

  auto withInfinity = pointAdd(g, infinity());
  ASSERT_TRUE(withInfinity);
  EXPECT_EQ(encoded(*withInfinity), encoded(g));
  auto infinityFirst = pointAdd(infinity(), minusG);
  ASSERT_TRUE(infinityFirst);
  EXPECT_EQ(encoded(*infinityFirst), encoded(minusG));

  // Equal operands need the doubling rule: the chord formula divides by the difference of the x
  // values, which is zero here. The result is checked against 2·G from the separate base
  // multiplication.
  auto doubled = pointAdd(g, g);
  auto twoG = pointBaseMultiply(bytes{2});
  ASSERT_TRUE(doubled);
  ASSERT_TRUE(twoG);
  EXPECT_EQ(encoded(*doubled), encoded(*twoG));
}

TEST_F(p256Arithmetic, negationFlipsYOnly) {
  auto negated = pointNegate(g);
  ASSERT_TRUE(negated);
  EXPECT_EQ(encoded(*negated), encoded(minusG));
  auto back = pointNegate(*negated);
  ASSERT_TRUE(back);
  EXPECT_EQ(encoded(*back), encoded(g));
  // Infinity is its own inverse. Computing p - y blindly for y = 0 would give p instead of zero,
  // and the encoding would no longer be the all-zero one.
  auto negatedInfinity = pointNegate(infinity());
  ASSERT_TRUE(negatedInfinity);
  EXPECT_EQ(encoded(*negatedInfinity), infinityEncoding());
}

TEST_F(p256Arithmetic, multiplicationEdgeScalars) {
  struct row {
    const char* name;
    bytes scalar;
    bytes expected;
  };
  // Scalars of 1, 4 and 32 bytes must all be accepted. Since n·G is infinity, (n - 1)·G equals -G,
  // which gives the last row a known answer at the top of the scalar range.
  const row rows[] = {
      {"one", bytes{1}, encoded(g)},
      {"one with leading zeros", bytes{0, 0, 0, 1}, encoded(g)},
      {"zero", bytes(32, 0), infinityEncoding()},
      {"n - 1", orderMinus(1), encoded(minusG)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto base = pointBaseMultiply(r.scalar);
    ASSERT_TRUE(base) << base.error().message;
    EXPECT_EQ(encoded(*base), r.expected);
    // The general multiplication must agree with the base one for the same scalar when it is given
    // G itself.
    auto general = pointMultiply(r.scalar, g);
    ASSERT_TRUE(general) << general.error().message;
    EXPECT_EQ(encoded(*general), r.expected);
  }
  auto ofInfinity = pointMultiply(scalar("x_hex"), infinity());
  ASSERT_TRUE(ofInfinity) << ofInfinity.error().message;
  EXPECT_EQ(encoded(*ofInfinity), infinityEncoding());
}

// The RFC's own relations between its published points: L = w1·G and the
// verifier's Y = y·G + w0·N, and the two routes to Z.
TEST_F(p256Arithmetic, reproducesTheRFC9383Points) {
  auto L = pointBaseMultiply(scalar("w1_hex"));
  ASSERT_TRUE(L);
  EXPECT_EQ(encoded(*L), scalar("L_hex"));

  auto yG = pointBaseMultiply(scalar("y_hex"));
  auto w0N = pointMultiply(scalar("w0_hex"), *spakeN().value());
  ASSERT_TRUE(yG);
  ASSERT_TRUE(w0N);
  auto Y = pointAdd(*yG, *w0N);
  ASSERT_TRUE(Y);
  EXPECT_EQ(encoded(*Y), scalar("Y_hex"));

  // The verifier's Z is y·(X - w0·M). The subtraction is done as a negation followed by an
  // addition, and it takes the w0·M part out of X before the multiplication by y.
  auto w0M = pointMultiply(scalar("w0_hex"), *spakeM().value());
  ASSERT_TRUE(w0M);
  auto minusW0M = pointNegate(*w0M);
  ASSERT_TRUE(minusW0M);
  auto diff = pointAdd(point(member(run, "X_hex")), *minusW0M);
  ASSERT_TRUE(diff);
  auto Z = pointMultiply(scalar("y_hex"), *diff);
  ASSERT_TRUE(Z);
  EXPECT_EQ(encoded(*Z), scalar("Z_hex"));
}

TEST_F(p256Arithmetic, pointsOffTheCurveAreRefused) {
  // Built by hand, since decodePoint would refuse it. For x = 1 the curve needs y² = b - 2, which
  // is not 1, so (1, 1) is off the curve and the arithmetic itself has to notice.
  curvePoint bogus{sslPtr<BIGNUM>(BN_new()), sslPtr<BIGNUM>(BN_new())};
  ASSERT_EQ(BN_set_word(bogus.x.get(), 1), 1);
  ASSERT_EQ(BN_set_word(bogus.y.get(), 1), 1);
  EXPECT_FALSE(pointAdd(g, bogus));
  EXPECT_FALSE(pointMultiply(bytes{3}, bogus));
}

TEST(p256CompressedPointFromHex, decodesTheBuiltInTexts) {
  auto m = compressedPointFromHex("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(encoded(*m), encoded(*spakeM().value()));
}

// A bad built-in text is a failure like any other, with its own text.
TEST(p256CompressedPointFromHex, refusesWithTheExactText) {
  struct row {
    const char* name;
    const char* text;
    const char* error;
  };
  // The first two rows fail as hexadecimal text. The last two are well-formed hexadecimal but fail
  // as points: one x has no y on the curve, and the other is G in uncompressed form, which this
  // function does not take.
  const row rows[] = {
      {"not hexadecimal", "zz", "invalid hexadecimal text"},
      {"odd length", "028", "invalid hexadecimal text"},
      {"no point for x", "02fd4bf61763b46581fd9174d623516cf3c81edd40e29ffa2777fb6cb0ae3ce535", "invalid SPAKE2+ point"},
      {"uncompressed",
       "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b3"
       "15ececbb6406837bf51f5",
       "invalid SPAKE2+ point"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto point = compressedPointFromHex(r.text);
    ASSERT_FALSE(point);
    EXPECT_EQ(point.error().message, r.error);
    // The protocol flag must stay unset for these failures, whichever of the two texts they carry.
    EXPECT_FALSE(point.error().protocol);
  }
}

}  // namespace
}  // namespace brindlecap
