// PBKDF2-HMAC-SHA256 at the camera's iteration counts, as the driver runs it
// (three blocks interleaved where the CPU has the SHA extensions), beside the
// one-chain path, OpenSSL's PKCS5_PBKDF2_HMAC and the bare SHA-256
// compression it is built from, all in the same run.
#include "bench/report.h"
#include "brindlecap/bytes.h"
#include "brindlecap/crypto/kdf.h"
#include "brindlecap/crypto/kdf_detail.h"
#include "tests/support/openssl_oracle.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>


namespace {

// Times one long PBKDF2 derivation by three routes over the same password, salt, iteration count
// and output length, and a bare SHA-256 compression as a yardstick. Main runs the benchmarks,
// scales the compression time up to the cost of a whole derivation, and prints the ratios between
// the routes and that estimate. It needs all four means, so a filtered or failed benchmark
// suppresses the whole summary.
constexpr int64_t kIterations = 1'000'000;
// 80 bytes are 32 + 32 + 16, so three output blocks are computed and the last is cut short. The
// factor 3.0 in main depends on this.
constexpr int64_t kLength = 80;
// At 32 characters the password is shorter than SHA-256's 64-byte block, so HMAC pads it instead
// of hashing it first.
const std::string kPassword = "0123456789abcdef0123456789abcdef";  // a hex digest credential
const std::string kSalt = "camera-salt-16by";

void BM_SHA256Compression(benchmark::State& state) { brindlecap::bench::sha256Compression(state); }
BENCHMARK(BM_SHA256Compression)->Unit(benchmark::kMicrosecond);

void BM_Pbkdf2Ours(benchmark::State& state) {
  for (auto _ : state) {
    brindlecap::secretBytes out =
        brindlecap::pbkdf2SHA256(brindlecap::byteView(kPassword), brindlecap::byteView(kSalt), kIterations, kLength);
    benchmark::DoNotOptimize(out.data());
  }
}
// One derivation runs 3 x 1,000,000 chained iterations, so the two-second minimum lets the mean
// cover more than a very short run would. The minimum does not disturb main's lookup, because the
// reporter keys on the bare function name.
BENCHMARK(BM_Pbkdf2Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Pbkdf2OneChain(benchmark::State& state) {
  for (auto _ : state) {
    // Same inputs as BM_Pbkdf2Ours, so the ratio of the two shows what interleaving gains on this
    // machine.
    brindlecap::secretBytes out = brindlecap::detail::pbkdf2SHA256OneChain(
        brindlecap::byteView(kPassword), brindlecap::byteView(kSalt), kIterations, kLength);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Pbkdf2OneChain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Pbkdf2OpenSSL(benchmark::State& state) {
  uint8_t out[kLength];
  for (auto _ : state) {
    int ok = PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()),
                               reinterpret_cast<const uint8_t*>(kSalt.data()), static_cast<int>(kSalt.size()),
                               static_cast<int>(kIterations), EVP_sha256(), kLength, out);
    if (ok != 1) {
      state.SkipWithError(("OpenSSL PBKDF2 failed: " + brindlecap::testing::opensslErrors()).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Pbkdf2OpenSSL)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  auto t = brindlecap::bench::runBenchmarks(argc, argv);
  if (t.count("BM_SHA256Compression") && t.count("BM_Pbkdf2Ours") && t.count("BM_Pbkdf2OneChain") &&
      t.count("BM_Pbkdf2OpenSSL")) {
    // The benchmark's mean covers 1000 compressions. If it is 50,000 ns, one takes 50 ns and the
    // limit below becomes 50 x 2 x 3 x 1,000,000 ns = 300 ms.
    double compression = t["BM_SHA256Compression"] / 1000.0;
    // One chain: two compressions per iteration per 32-byte block, one after
    // the other; 80 bytes take 3 blocks.
    double limit = compression * 2.0 * 3.0 * static_cast<double>(kIterations);
    double ours = t["BM_Pbkdf2Ours"];
    double oneChain = t["BM_Pbkdf2OneChain"];
    double openssl = t["BM_Pbkdf2OpenSSL"];
    std::printf("path of pbkdf2SHA256 here: %s\n",
                brindlecap::detail::pbkdf2InterleavedAvailable() ? "interleaved" : "one chain");
    std::printf("sha256 compression (single chain): %.2f ns per 64-byte block\n", compression);
    std::printf("pbkdf2 80 bytes x %lld iterations: ours %.1f ms, one chain %.1f ms, openssl %.1f ms, "
                "single-chain limit %.1f ms\n",
                static_cast<long long>(kIterations), ours / 1e6, oneChain / 1e6, openssl / 1e6, limit / 1e6);
    // Times are divided by times, so a larger figure here and on the next line means a faster
    // pbkdf2SHA256. The targets are only printed; missing one does not change the exit status.
    std::printf("ratio openssl/ours: %.2f (target >= 6)\n", openssl / ours);
    std::printf("ratio one chain/ours: %.2f (target >= 1.6)\n", oneChain / ours);
    // This can fall below 1 when blocks are interleaved, because the limit adds up the three
    // chains one after another.
    std::printf("ratio ours/single-chain limit: %.3f\n", ours / limit);
    std::printf("ratio one chain/single-chain limit: %.3f (target <= 1.5)\n", oneChain / limit);
  }
  return 0;
}
