// The SPAKE2+ prover against RFC 9383's published run, against a verifier
// written here from the RFC's equations on OpenSSL alone, and through every
// refusal of a bad share, scalar or random value.
#include "brindlecap/tpap/spake.h"

#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/tpap/spake_detail.h"
#include "tests/support/case_tables.h"
#include "tests/support/openssl_oracle.h"
#include "tests/support/vectors.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/params.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brindlecap {
namespace {

using detail::lengthPrefixed;
using detail::newSpakeClientWithScalar;
using detail::paddedScalar;
using detail::spakeTranscript;
using detail::spakeTranscriptKeys;
using testing::copyOf;
using testing::hexBytes;
using testing::loadVectors;
using testing::patternBytes;

// The spans are only read while the copies are made, so temporaries may be passed as parts. No
// lengths are written between them, so the boundaries can't be recovered from the result.
bytes concat(std::initializer_list<std::span<const uint8_t>> parts) {
  bytes out;
  for (auto p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes the number big-endian, left-padded with zeros to exactly 32 bytes. BN_bn2binpad returns
// the padded length, or -1 when the value needs more room, so comparing with 32 catches both kinds
// of failure.
bytes numberBytes(const BIGNUM* v) {
  bytes out(32);
  EXPECT_EQ(BN_bn2binpad(v, out.data(), 32), 32);
  return out;
}

// Gives the P-256 group order n plus k as 32 bytes, for scalars on either side of the limit:
// orderPlus(-1) is n − 1, orderPlus(0) is n itself. OpenSSL's word functions take an unsigned
// amount, so a negative k is negated and subtracted instead.
bytes orderPlus(long k) {
  // The order is duplicated because the arithmetic below changes its operand in place.
  sslPtr<BIGNUM> v(BN_dup(p256Order().value()));
  EXPECT_EQ(k >= 0 ? BN_add_word(v.get(), k) : BN_sub_word(v.get(), -k), 1);
  return numberBytes(v.get());
}

// Flips the lowest bit of the middle byte, byte 16 of a 32-byte value, and keeps the length. The
// argument is taken by value, so the caller's bytes stay as they were.
bytes flipped(bytes b) {
  if (b.empty()) b.push_back(0);  // a missing vector fails on its own; don't index an empty one
  b[b.size() / 2] ^= 0x01;
  return b;
}

// Keeps the original bytes as an intact prefix and adds one, so that a comparison which stopped at
// the expected length would wrongly accept the result.
bytes extended(bytes b) {
  b.push_back(0x5a);
  return b;
}

// ---- The verifier: RFC 9383 section 3 on OpenSSL directly --------------

bytes sha256(std::span<const uint8_t> data) {
  bytes out(32);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr), 1)
      << testing::opensslErrors();
  return out;
}

bytes hmac(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  bytes out(32);
  unsigned int length = 0;
  EXPECT_NE(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(),
                 &length),
            nullptr)
      << testing::opensslErrors();
  return out;
}

// OpenSSL takes an absent salt (not an empty one) as the RFC's zero salt.
bytes hkdf(std::span<const uint8_t> ikm, std::span<const uint8_t> salt, std::string_view info, size_t length) {
  sslPtr<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // A failed fetch leaves kdf null, and the context is then null too, so the one check on ctx
  // covers both steps.
  sslPtr<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  EXPECT_TRUE(ctx);
  // EXPECT_TRUE records the failure but doesn't stop the function; this return keeps the null
  // context away from EVP_KDF_derive.
  if (!ctx) return {};
  // OSSL_PARAM_construct_utf8_string wants a writable char pointer, hence an array and not a
  // literal. The size 0 passed with it makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  // The entries hold pointers, not copies, so ikm, salt, info and digest must all outlive the
  // derive call below.
  std::vector<OSSL_PARAM> params = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
  };
  if (!salt.empty())
    params.push_back(
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()), salt.size()));
  // OpenSSL finds the end of the array by this terminator, so it has to go in after the optional
  // salt.
  params.push_back(OSSL_PARAM_construct_end());
  bytes out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params.data()), 1) << testing::opensslErrors();
  return out;
}

// Writes the chunk's length as eight bytes, lowest first, and then the chunk. A 65-byte point
// starts with 0x41 and seven zeros; an empty chunk is eight zero bytes and nothing more.
void appendChunk(bytes& out, std::span<const uint8_t> chunk) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(chunk.size()) >> (8 * i)));
  out.insert(out.end(), chunk.begin(), chunk.end());
}

struct verifierKeys {
  bytes confirmKeyP, confirmKeyV, sharedKey;
  bytes expectedUserConfirm;  // HMAC(K_confirmP, Y), what the prover must send
  bytes deviceConfirm;        // HMAC(K_confirmV, X), what the camera sends back
};

// The camera's side: registered with PBKDF2 over the credential, it answers
// with Y = y·G + w0·N and finishes with Z = y·(X − w0·M), V = y·(w1·G). It
// shares no code with the prover.
class testVerifier {
 public:
  // Does the registration half at once: w0 and w1 come from the credential, M and N are decoded,
  // and y is drawn. After that share() and finish() use the same y, so the share handed out and
  // the keys computed later belong together.
  testVerifier(std::string_view credential, const bytes& salt, int iterations)
      : group_(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1)), ctx_(BN_CTX_new()) {
    // PBKDF2 yields 80 bytes, 40 for each scalar. Forty bytes are 320 bits, 64 more than the order
    // has, so reducing them modulo n leaves practically no bias.
    bytes derived(80);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(credential.data(), static_cast<int>(credential.size()), salt.data(),
                                static_cast<int>(salt.size()), iterations, EVP_sha256(), 80, derived.data()),
              1)
        << testing::opensslErrors();
    w0_ = reduced(std::span(derived).first(40));
    w1_ = reduced(std::span(derived).subspan(40));
    m_ = decoded("02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f");
    n_ = decoded("03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49");
    y_.reset(BN_new());
    // BN_rand_range draws from 0 up to but not including its bound. With the bound at n − 1 the
    // draw is 0 to n − 2, and adding 1 gives 1 to n − 1, so y is never zero unless useZeroY is
    // called.
    sslPtr<BIGNUM> bound(BN_dup(EC_GROUP_get0_order(group_.get())));
    BN_sub_word(bound.get(), 1);
    BN_rand_range(y_.get(), bound.get());
    BN_add_word(y_.get(), 1);
  }

  // y = 0 makes Y = w0·N, so the prover's T = Y − w0·N is the point at
  // infinity.
  void useZeroY() { BN_zero(y_.get()); }

  bytes w0() const { return numberBytes(w0_.get()); }

  // Computes Y afresh from the current y on each call. The form changes only the encoding, 33
  // bytes compressed or 65 uncompressed, not the point.
  bytes share(point_conversion_form_t form) const {
    sslPtr<EC_POINT> Y(EC_POINT_new(group_.get()));
    // EC_POINT_mul adds two products in one call: the first scalar times the generator, and the
    // given point times the second scalar.
    EXPECT_EQ(EC_POINT_mul(group_.get(), Y.get(), y_.get(), n_.get(), w0_.get(), ctx_.get()), 1);
    return encoded(Y.get(), form);
  }

  // Recomputes the exchange from the prover's share and returns the values both sides must hold.
  // userShare has to be the 65-byte uncompressed encoding, since it goes into the transcript as it
  // is, and context has to be 32 bytes for the length check below to hold.
  verifierKeys finish(const bytes& userShare, const bytes& context) const {
    sslPtr<EC_POINT> X(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_oct2point(group_.get(), X.get(), userShare.data(), userShare.size(), ctx_.get()), 1);
    sslPtr<EC_POINT> t(EC_POINT_new(group_.get()));
    // A null generator scalar drops the first product, leaving t = w0·M. The next two calls turn
    // it in place into −w0·M and then X − w0·M.
    EXPECT_EQ(EC_POINT_mul(group_.get(), t.get(), nullptr, m_.get(), w0_.get(), ctx_.get()), 1);
    EXPECT_EQ(EC_POINT_invert(group_.get(), t.get(), ctx_.get()), 1);
    EXPECT_EQ(EC_POINT_add(group_.get(), t.get(), X.get(), t.get(), ctx_.get()), 1);
    sslPtr<EC_POINT> Z(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_mul(group_.get(), Z.get(), nullptr, t.get(), y_.get(), ctx_.get()), 1);
    // L = w1·G is the only form in which w1 enters the verifier's side; V is then y·L, which the
    // prover has to reach from its own scalar.
    sslPtr<EC_POINT> L(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_mul(group_.get(), L.get(), w1_.get(), nullptr, nullptr, ctx_.get()), 1);
    sslPtr<EC_POINT> V(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_mul(group_.get(), V.get(), nullptr, L.get(), y_.get(), ctx_.get()), 1);

    // The transcript takes Y uncompressed whatever form was sent to the prover, which is why a
    // compressed share still leads to equal keys.
    const bytes Y = share(POINT_CONVERSION_UNCOMPRESSED);
    bytes tt;
    // The order of the chunks is part of the protocol, and swapping two would change every key.
    // The two empty ones stand where the RFC puts the prover's and the verifier's identities; they
    // still add their eight length bytes each.
    appendChunk(tt, context);
    appendChunk(tt, {});
    appendChunk(tt, {});
    appendChunk(tt, encoded(m_.get(), POINT_CONVERSION_UNCOMPRESSED));
    appendChunk(tt, encoded(n_.get(), POINT_CONVERSION_UNCOMPRESSED));
    appendChunk(tt, userShare);
    appendChunk(tt, Y);
    appendChunk(tt, encoded(Z.get(), POINT_CONVERSION_UNCOMPRESSED));
    appendChunk(tt, encoded(V.get(), POINT_CONVERSION_UNCOMPRESSED));
    appendChunk(tt, w0());
    // The 32-byte context and w0 take 40 bytes each with their lengths, the two empty chunks 8
    // each, and the six points 73 each: 80 + 16 + 438 = 534. A point at infinity keeps the sum,
    // because encoded() writes it as 65 bytes too.
    EXPECT_EQ(tt.size(), 534u);

    const bytes mainKey = sha256(tt);
    // One 64-byte expansion is cut in half: the first 32 bytes key the prover's confirmation, the
    // last 32 the camera's.
    const bytes confirmation = hkdf(mainKey, {}, "ConfirmationKeys", 64);
    verifierKeys out;
    out.confirmKeyP.assign(confirmation.begin(), confirmation.begin() + 32);
    out.confirmKeyV.assign(confirmation.begin() + 32, confirmation.end());
    out.sharedKey = hkdf(mainKey, {}, "SharedKey", 32);
    // The confirmations cross over: each side authenticates the share it received, so the prover's
    // covers Y and the camera's covers X.
    out.expectedUserConfirm = hmac(out.confirmKeyP, Y);
    out.deviceConfirm = hmac(out.confirmKeyV, userShare);
    return out;
  }

 private:
  // Reads the bytes as one big-endian number and brings it into 0 to n − 1.
  sslPtr<BIGNUM> reduced(std::span<const uint8_t> half) const {
    sslPtr<BIGNUM> wide(BN_bin2bn(half.data(), static_cast<int>(half.size()), nullptr));
    sslPtr<BIGNUM> out(BN_new());
    EXPECT_EQ(BN_nnmod(out.get(), wide.get(), EC_GROUP_get0_order(group_.get()), ctx_.get()), 1);
    return out;
  }

  // The hex is a compressed point, a prefix giving the parity of y followed by x, so decoding also
  // solves the curve equation for y.
  sslPtr<EC_POINT> decoded(std::string_view hex) const {
    const bytes b = hexBytes(hex);
    sslPtr<EC_POINT> p(EC_POINT_new(group_.get()));
    EXPECT_EQ(EC_POINT_oct2point(group_.get(), p.get(), b.data(), b.size(), ctx_.get()), 1);
    return p;
  }

  // The transcript writes infinity as 0x04 and 64 zero bytes, where SEC 1
  // (and OpenSSL) would write one 0x00.
  bytes encoded(const EC_POINT* p, point_conversion_form_t form) const {
    if (EC_POINT_is_at_infinity(group_.get(), p) == 1) {
      bytes out(65, 0);
      out[0] = 0x04;
      return out;
    }
    bytes out(65);
    // point2oct returns how many bytes it wrote, 33 or 65, and the buffer is trimmed to that; a
    // failure returns 0 and gives an empty result.
    const size_t n = EC_POINT_point2oct(group_.get(), p, form, out.data(), out.size(), ctx_.get());
    out.resize(n);
    return out;
  }

  // The group and the BN_CTX come first because the constructor's other steps need them, and
  // members are initialised in the order they are declared.
  sslPtr<EC_GROUP> group_;
  sslPtr<BN_CTX> ctx_;
  sslPtr<BIGNUM> w0_, w1_, y_;
  sslPtr<EC_POINT> m_, n_;
};

// The parts are hashed back to back without lengths, and userRandom comes before devRandom. An
// empty userRandom simply contributes nothing.
bytes contextHash(const bytes& userRandom, const bytes& devRandom) {
  return sha256(concat({byteView("PAKE V1"), userRandom, devRandom}));
}

spakeRegistration registration(const bytes& salt, const bytes& share, const bytes& devRandom, int64_t iterations) {
  return spakeRegistration{salt, share, devRandom, iterations};
}

// ---- RFC 9383 Appendix C --------------------------------------------------

class spakeRFC9383 : public ::testing::Test {
 protected:
  // A missing key is reported by name, and it or a value that isn't a string gives empty bytes.
  // The test then carries on and fails in the comparison instead of dereferencing null.
  bytes v(std::string_view key) {
    const boost::json::value* member = run_.if_contains(key);
    EXPECT_NE(member, nullptr) << key;
    return member != nullptr && member->is_string() ? hexBytes(member->as_string()) : bytes{};
  }
  // Runs the key schedule with the published scalars and identities but a context of the caller's
  // choice, so that one input can be altered while the others stay fixed.
  result<spakeTranscript> runWith(const bytes& context) {
    auto Y = decodePoint(v("Y_hex"));
    EXPECT_TRUE(Y);
    if (!Y) return std::unexpected(Y.error());
    return spakeTranscriptKeys(context, v("idProver_hex"), v("idVerifier_hex"), v("w0_hex"), v("w1_hex"),
                               v("x_hex"), *Y);
  }

 private:
  // GoogleTest builds a new fixture for each test, so the vectors are loaded for each one. If the
  // file doesn't hold an object, run_ stays empty and v() reports each key it is asked for.
  boost::json::object run_ = [] {
    boost::json::value all = loadVectors("rfc9383_spake2plus_p256.json");
    return all.is_object() ? all.at("vector").as_object() : boost::json::object{};
  }();
};

TEST_F(spakeRFC9383, reproducesEveryPublishedValue) {
  auto run = runWith(v("context_hex"));
  ASSERT_TRUE(run) << run.error().message;
  // The values are compared roughly in the order they are derived, so the first mismatch points at
  // the step that went wrong and later ones usually follow from it.
  EXPECT_EQ(run->shareP, v("X_hex"));
  EXPECT_EQ(run->shareV, v("Y_hex"));
  EXPECT_EQ(copyOf(run->z), v("Z_hex"));
  EXPECT_EQ(copyOf(run->v), v("V_hex"));
  EXPECT_EQ(copyOf(run->transcript), v("TT_hex"));
  EXPECT_EQ(copyOf(run->mainKey), v("K_main_hex"));
  EXPECT_EQ(copyOf(run->confirmKeyP), v("K_confirmP_hex"));
  EXPECT_EQ(copyOf(run->confirmKeyV), v("K_confirmV_hex"));
  EXPECT_EQ(run->confirmP, v("confirmP_hex"));
  EXPECT_EQ(copyOf(run->sharedKey), v("K_shared_hex"));

  // The verifier's confirmation, HMAC(K_confirmV, X), is what the client
  // made from the same values accepts, and nothing near it.
  const spakeClient client{run->shareP, run->confirmP, run->confirmKeyV, run->sharedKey};
  EXPECT_TRUE(client.verifyDeviceConfirm(v("confirmV_hex")));
  EXPECT_FALSE(client.verifyDeviceConfirm(flipped(v("confirmV_hex"))));
  EXPECT_FALSE(client.verifyDeviceConfirm(extended(v("confirmV_hex"))));
}

TEST_F(spakeRFC9383, tamperedContextChangesEveryKey) {
  for (const bytes& context : {flipped(v("context_hex")), extended(v("context_hex"))}) {
    auto run = runWith(context);
    ASSERT_TRUE(run) << run.error().message;
    // The prover's share depends on x and w0 but not on the context, so it must stay the same; the
    // context first enters in the transcript, and everything hashed from that must differ.
    EXPECT_EQ(run->shareP, v("X_hex"));
    EXPECT_NE(copyOf(run->mainKey), v("K_main_hex"));
    EXPECT_NE(run->confirmP, v("confirmP_hex"));
    EXPECT_NE(copyOf(run->confirmKeyV), v("K_confirmV_hex"));
    EXPECT_NE(copyOf(run->sharedKey), v("K_shared_hex"));
  }
}

TEST(spakeEncodings, lengthPrefixedAndPaddedScalar) {
  const bytes abc{'a', 'b', 'c'};
  // Eleven bytes for "abc" with its length, then eight zeros for the empty part, which must not be
  // skipped.
  EXPECT_EQ(copyOf(lengthPrefixed({abc, {}})), (bytes{3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0}));
  const bytes big(300, 7);
  const bytes joined = copyOf(lengthPrefixed({big}));
  // 300 is 0x012c, so a length above 255 shows the byte order: 0x2c comes first, then 0x01.
  EXPECT_EQ(bytes(joined.begin(), joined.begin() + 8), (bytes{0x2c, 0x01, 0, 0, 0, 0, 0, 0}));

  sslPtr<BIGNUM> small(BN_new());
  ASSERT_EQ(BN_set_word(small.get(), 0x0102), 1);
  auto padded = paddedScalar(small.get());
  ASSERT_TRUE(padded);
  bytes expected(32, 0);
  // 0x0102 fills the last two bytes, which shows that the padding goes in front.
  expected[30] = 1;
  expected[31] = 2;
  EXPECT_EQ(copyOf(*padded), expected);

  // 1 shifted left by 256 is the smallest number that needs a 33rd byte.
  sslPtr<BIGNUM> tooBig(BN_new());
  ASSERT_EQ(BN_lshift(tooBig.get(), BN_value_one(), 256), 1);
  auto refused = paddedScalar(tooBig.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "SPAKE2+ scalar does not fit in 32 bytes");
}

// ---- The protocol's own choices, against the verifier ----------------------

class spakeExchange : public ::testing::Test {
 protected:
  const std::string credential = "0b12f5f1b074293b53b9dc823cdadfe9";
  const bytes salt = patternBytes(16, 1);
  const bytes devRandom = patternBytes(32, 2);
  const bytes userRandom = patternBytes(32, 3);
  const int iterations = 3;
  // Built from the credential, salt and iterations above, so it has to stay below them: default
  // member initialisers run in declaration order.
  testVerifier camera{credential, salt, iterations};

  // Encodes the camera's share at the time of the call, so anything that changes y, such as
  // useZeroY, has to come first.
  spakeRegistration answer(point_conversion_form_t form = POINT_CONVERSION_UNCOMPRESSED) {
    return registration(salt, camera.share(form), devRandom, iterations);
  }

  // Both sides agree on every key, and each accepts the other's
  // confirmation.
  void expectAgreement(const spakeClient& client, const bytes& sentUserRandom) {
    // An ASSERT in a helper leaves only the helper; the calling test goes on after it.
    ASSERT_EQ(client.share.size(), 65u);
    const verifierKeys keys = camera.finish(client.share, contextHash(sentUserRandom, devRandom));
    EXPECT_EQ(client.userConfirm, keys.expectedUserConfirm);
    EXPECT_EQ(copyOf(client.deviceKey), keys.confirmKeyV);
    EXPECT_EQ(copyOf(client.sharedKey), keys.sharedKey);
    EXPECT_TRUE(client.verifyDeviceConfirm(keys.deviceConfirm));

    const spakeClient::sessionKeys session = client.sessionKeyAndNonce();
    // Both expansions ask for 32 bytes, and the checks below keep the first 16 as the key and the
    // first 12 as the nonce. HKDF's output doesn't depend on the length asked for, so a shorter
    // expansion would start with the same bytes.
    const bytes key = hkdf(keys.sharedKey, byteView("tp-kdf-salt-aes128-key"), "tp-kdf-info-aes128-key", 32);
    const bytes nonce = hkdf(keys.sharedKey, byteView("tp-kdf-salt-aes128-iv"), "tp-kdf-info-aes128-iv", 32);
    EXPECT_EQ(copyOf(session.key), bytes(key.begin(), key.begin() + 16));
    EXPECT_EQ(copyOf(session.tpapNonce), bytes(nonce.begin(), nonce.begin() + 12));
  }
};

TEST_F(spakeExchange, agreesWithTheVerifier) {
  struct row {
    const char* name;
    point_conversion_form_t form;
    bytes userRandomBytes;
  };
  const row rows[] = {
      {"uncompressed share", POINT_CONVERSION_UNCOMPRESSED, userRandom},
      {"compressed share", POINT_CONVERSION_COMPRESSED, userRandom},
      {"empty user random", POINT_CONVERSION_UNCOMPRESSED, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto client = newSpakeClient(answer(r.form), r.userRandomBytes, credential);
    ASSERT_TRUE(client) << client.error().message;
    expectAgreement(*client, r.userRandomBytes);
  }
}

TEST_F(spakeExchange, drawsAFreshScalarEachTime) {
  // The camera keeps one y for the whole test, so both calls get the same registration, and a
  // difference can only come from the prover's own scalar.
  auto first = newSpakeClient(answer(), userRandom, credential);
  auto second = newSpakeClient(answer(), userRandom, credential);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first->share, second->share);
  EXPECT_NE(copyOf(first->sharedKey), copyOf(second->sharedKey));
}

TEST_F(spakeExchange, wrongCredentialAgreesOnNothing) {
  // A wrong credential is no error at this stage: the exchange completes with different w0 and w1,
  // and the disagreement only shows when the confirmations are checked.
  auto client = newSpakeClient(answer(), userRandom, "not the credential");
  ASSERT_TRUE(client) << client.error().message;
  const verifierKeys keys = camera.finish(client->share, contextHash(userRandom, devRandom));
  EXPECT_NE(client->userConfirm, keys.expectedUserConfirm);
  EXPECT_NE(copyOf(client->sharedKey), keys.sharedKey);
  EXPECT_FALSE(client->verifyDeviceConfirm(keys.deviceConfirm));
}

// A camera share of exactly w0·N makes T the point at infinity; the exchange
// goes on with Z and V encoded as infinity, as the verifier computes them.
TEST_F(spakeExchange, shareThatCancelsToInfinity) {
  camera.useZeroY();
  auto client = newSpakeClient(answer(), userRandom, credential);
  ASSERT_TRUE(client) << client.error().message;
  expectAgreement(*client, userRandom);
}

TEST_F(spakeExchange, fixedScalarIsDeterministicWhateverTheShareForm) {
  const bytes x = patternBytes(32, 9);
  // This run is checked against the verifier first, so the runs below only have to equal it.
  auto reference = newSpakeClientWithScalar(answer(), userRandom, credential, x);
  ASSERT_TRUE(reference) << reference.error().message;
  expectAgreement(*reference, userRandom);
  struct row {
    const char* name;
    spakeRegistration answer;
  };
  const row rows[] = {
      {"same inputs again", answer()},
      {"compressed share", answer(POINT_CONVERSION_COMPRESSED)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto again = newSpakeClientWithScalar(r.answer, userRandom, credential, x);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->share, reference->share);
    EXPECT_EQ(again->userConfirm, reference->userConfirm);
    EXPECT_EQ(copyOf(again->deviceKey), copyOf(reference->deviceKey));
    EXPECT_EQ(copyOf(again->sharedKey), copyOf(reference->sharedKey));
  }
}

TEST_F(spakeExchange, deviceConfirmationLengths) {
  auto client = newSpakeClient(answer(), userRandom, credential);
  ASSERT_TRUE(client);
  const bytes good = camera.finish(client->share, contextHash(userRandom, devRandom)).deviceConfirm;
  ASSERT_EQ(good.size(), 32u);
  struct row {
    // The 31-byte row is a correct prefix and the 33-byte row a correct value with a tail, so both
    // test the length. The two altered rows differ in byte 16 and in the last byte, so a
    // comparison that ends early is caught.
    const char* name;
    bytes confirm;
    bool accepted;
  };
  const row rows[] = {
      {"exact", good, true},
      {"empty", {}, false},
      {"31 bytes", bytes(good.begin(), good.end() - 1), false},
      {"33 bytes", extended(good), false},
      {"one bit off", flipped(good), false},
      {"last byte off", [&] { bytes b = good; b.back() ^= 0x80; return b; }(), false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(client->verifyDeviceConfirm(r.confirm), r.accepted);
  }
}

// ---- Refusals, in the order of the steps -----------------------------------

struct refusalCase {
  std::string name;
  spakeRegistration answer;
  bytes userRandom;
  // Big-endian bytes of the prover's x, passed straight to newSpakeClientWithScalar; the table
  // shows that fewer than 32 bytes are allowed.
  bytes scalar;
  std::string error;  // empty: the exchange succeeds
};

// GoogleTest finds this overload through the argument's type and prints the case name instead of a
// dump of the struct's bytes.
void PrintTo(const refusalCase& c, std::ostream* os) { *os << c.name; }

const bytes kUserRandom = patternBytes(32, 3);
const bytes kScalar = patternBytes(32, 9);

spakeRegistration goodAnswer() {
  // Made once per process, since y is random and the share would otherwise differ from case to
  // case. Callers get a copy of the registration and may change it.
  static const bytes share = [] {
    testVerifier camera("credential", patternBytes(16, 1), 1);
    return camera.share(POINT_CONVERSION_UNCOMPRESSED);
  }();
  return registration(patternBytes(16, 1), share, patternBytes(32, 2), 1);
}

spakeRegistration withShare(const bytes& share) {
  spakeRegistration out = goodAnswer();
  out.devShare = share;
  return out;
}

// Takes the generator's uncompressed encoding, cuts it or pads it with zeros to length, and
// overwrites the first byte. Length 33 with 0x03 is the valid compressed generator, because its y
// ends in 0xf5 and is odd. The length must be at least 1, as the prefix is always written.
bytes shareWithPrefix(uint8_t prefix, size_t length) {
  const bytes g = hexBytes(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ece"
      "cbb6406837bf51f5");
  bytes out(g.begin(), g.begin() + static_cast<long>(std::min(length, g.size())));
  out.resize(length, 0);
  out[0] = prefix;
  return out;
}

class spakeRefusal : public ::testing::TestWithParam<refusalCase> {};

TEST_P(spakeRefusal, failsWithTheExactText) {
  const refusalCase& c = GetParam();
  auto client = newSpakeClientWithScalar(c.answer, c.userRandom, "credential", c.scalar);
  // An empty error text marks a case that must succeed, so the table can hold the accepted limits
  // beside the refused values.
  if (c.error.empty()) {
    ASSERT_TRUE(client) << client.error().message;
    EXPECT_EQ(client->share.size(), 65u);
    return;
  }
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, c.error);
  EXPECT_FALSE(client.error().protocol);
}

const std::string kPoint = "camera returned an invalid SPAKE2+ point";
const std::string kScalarText = "invalid local SPAKE2+ scalar";

std::vector<refusalCase> refusalCases() {
  // The scalar rows bracket the valid range 1 to n − 1: 0, n and n + 1 are refused, 1 and n − 1
  // accepted. The last row combines a bad point with a zero scalar and expects the point's error,
  // which fixes the order of the two checks.
  const bytes uncompressedG = shareWithPrefix(0x04, 65);
  bytes offCurve = uncompressedG;
  // For a given x only y and its negative lie on the curve, so changing the last byte of y from
  // 0xf5 to 0xf4 leaves it.
  offCurve.back() ^= 0x01;
  return {
      // The camera's share.
      {"share33BytesUncompressedPrefix", withShare(shareWithPrefix(0x04, 33)), kUserRandom, kScalar, kPoint},
      {"share65BytesCompressedPrefix", withShare(shareWithPrefix(0x02, 65)), kUserRandom, kScalar, kPoint},
      {"share65BytesHybridPrefix", withShare(shareWithPrefix(0x06, 65)), kUserRandom, kScalar, kPoint},
      {"share64Bytes", withShare(bytes(uncompressedG.begin() + 1, uncompressedG.end())), kUserRandom, kScalar,
       kPoint},
      {"shareOffTheCurve", withShare(offCurve), kUserRandom, kScalar, kPoint},
      {"shareInfinity", withShare(bytes{0x00}), kUserRandom, kScalar, kPoint},
      {"shareCompressedWithoutPoint",
       withShare(hexBytes("02fd4bf61763b46581fd9174d623516cf3c81edd40e29ffa2777fb6cb0ae3ce535")), kUserRandom, kScalar,
       kPoint},
      {"shareCompressedGenerator", withShare(shareWithPrefix(0x03, 33)), kUserRandom, kScalar, ""},
      // The local scalar.
      {"scalarAbsent", goodAnswer(), kUserRandom, {}, kScalarText},
      {"scalarZero", goodAnswer(), kUserRandom, bytes(32, 0), kScalarText},
      {"scalarN", goodAnswer(), kUserRandom, orderPlus(0), kScalarText},
      {"scalarNPlusOne", goodAnswer(), kUserRandom, orderPlus(1), kScalarText},
      {"scalarAllOnes", goodAnswer(), kUserRandom, bytes(32, 0xff), kScalarText},
      {"scalarOne", goodAnswer(), kUserRandom, bytes{1}, ""},
      {"scalarNMinusOne", goodAnswer(), kUserRandom, orderPlus(-1), ""},
      // The local random value: any bytes, none included.
      {"userRandomEmpty", goodAnswer(), {}, kScalar, ""},
      // Two faults at once: the earlier step names its own.
      {"pointBeforeScalar", withShare(offCurve), kUserRandom, bytes(32, 0), kPoint},
  };
}

// Inside this namespace testing:: means the project's own helpers, while ::testing with leading
// colons is GoogleTest.
INSTANTIATE_TEST_SUITE_P(table, spakeRefusal, ::testing::ValuesIn(refusalCases()),
                         testing::caseName);

// The context hash is the exchange's one digest through EVP: when it fails,
// its error ends the exchange.
TEST(spakeDigestFailure, endsTheExchangeWithTheDigestsError) {
  // Has to come before the next line: goodAnswer may build a testVerifier, which needs OpenSSL's
  // PBKDF2 and SHA-256 itself.
  const spakeRegistration answer = goodAnswer();
  testing::withoutAlgorithms none;
  ASSERT_TRUE(none.active()) << testing::opensslErrors();
  auto client = newSpakeClientWithScalar(answer, kUserRandom, "credential", kScalar);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message, "unsupported");
}

// The largest admitted count runs the whole derivation (30 million HMACs), so
// it is here once, not in the table.
TEST(spakeIterationLimit, tenMillionIsAccepted) {
  spakeRegistration most = goodAnswer();
  // Eighty derived bytes take three SHA-256 blocks, each running the full count, hence three times
  // ten million. The share was made with a count of 1, which doesn't matter here, as no
  // confirmation is compared.
  most.iterations = 10'000'000;
  auto client = newSpakeClientWithScalar(most, kUserRandom, "credential", kScalar);
  ASSERT_TRUE(client) << client.error().message;
}

}  // namespace
}  // namespace brindlecap
