// One SPAKE2+ exchange with a single PBKDF2 iteration beside one P-256 ECDH
// through OpenSSL's EVP interface (key generation and derivation), the cost
// the exchange is measured against, and the point operations it is made of.
#include "bench/report.h"
#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "brindlecap/crypto/p256.h"
#include "brindlecap/tpap/spake.h"
#include "tests/support/openssl_oracle.h"

#include <benchmark/benchmark.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

brindlecap::bytes filled(size_t n, uint8_t seed) {
  brindlecap::bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 31);
  return out;
}

const brindlecap::bytes kScalar = filled(32, 7);

// A camera share: some point of the curve, here a multiple of G.
brindlecap::spakeRegistration registration() {
  auto Y = brindlecap::pointBaseMultiply(filled(32, 5));
  const brindlecap::secretBytes share = Y ? brindlecap::encodePoint(*Y) : brindlecap::secretBytes{};
  return {filled(16, 1), brindlecap::bytes(share.view().begin(), share.view().end()), filled(32, 2), 1};
}

void BM_SpakeExchange(benchmark::State& state) {
  const brindlecap::spakeRegistration answer = registration();
  const brindlecap::bytes userRandom = filled(32, 3);
  for (auto _ : state) {
    auto client = brindlecap::newSpakeClient(answer, userRandom, "0123456789abcdef0123456789abcdef");
    if (!client) {
      state.SkipWithError(client.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(client->sharedKey.data());
  }
}
BENCHMARK(BM_SpakeExchange)->Unit(benchmark::kMicrosecond);

// What a TLS client pays for its ECDHE share: a fresh key pair and one
// derivation against the peer's public key.
void BM_EcdhP256(benchmark::State& state) {
  brindlecap::sslPtr<EVP_PKEY> peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!peer) {
    state.SkipWithError("no peer key");
    return;
  }
  brindlecap::bytes secret(32);
  for (auto _ : state) {
    brindlecap::sslPtr<EVP_PKEY> own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    brindlecap::sslPtr<EVP_PKEY_CTX> ctx(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
    size_t length = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1) {
      state.SkipWithError(("OpenSSL ECDH failed: " + brindlecap::testing::opensslErrors()).c_str());
      return;
    }
    benchmark::DoNotOptimize(secret.data());
  }
}
BENCHMARK(BM_EcdhP256)->Unit(benchmark::kMicrosecond);

void BM_PointBaseMultiply(benchmark::State& state) {
  for (auto _ : state) {
    auto p = brindlecap::pointBaseMultiply(kScalar);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointBaseMultiply)->Unit(benchmark::kMicrosecond);

void BM_PointMultiply(benchmark::State& state) {
  for (auto _ : state) {
    auto p = brindlecap::pointMultiply(kScalar, *brindlecap::spakeM().value());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointMultiply)->Unit(benchmark::kMicrosecond);

void BM_PointAdd(benchmark::State& state) {
  for (auto _ : state) {
    auto p = brindlecap::pointAdd(*brindlecap::spakeM().value(), *brindlecap::spakeN().value());
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointAdd)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto t = brindlecap::bench::runBenchmarks(argc, argv);
  if (t.count("BM_SpakeExchange") && t.count("BM_EcdhP256")) {
    std::printf("spake2+ exchange (1 iteration) %.1f us, openssl p-256 ecdh %.1f us, ratio %.2f (target at most 6)\n",
                t["BM_SpakeExchange"] / 1e3, t["BM_EcdhP256"] / 1e3, t["BM_SpakeExchange"] / t["BM_EcdhP256"]);
  }
  return 0;
}
