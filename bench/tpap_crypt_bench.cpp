// SHA-256-crypt at a camera-chosen round count, beside libcrypt's crypt_r and
// beside the SHA-256 compressions its rounds cannot do without.
#include "bench/report.h"
#include "brindlecap/tpap/crypt.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>


namespace {

constexpr int64_t kRounds = 1'000'000;
const std::string kKey = "0123456789abcdef0123456789abcdef";  // 32 characters, a hex digest credential
const std::string kSalt = "camerasalt012345";
const std::string kSetting = "$5$rounds=" + std::to_string(kRounds) + "$" + kSalt;

// crypt_r, loaded at run time: the benchmarks link only the unit under test.
using cryptFn = char* (*)(const char*, const char*, void*);
cryptFn loadCryptR() {
  void* handle = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? reinterpret_cast<cryptFn>(dlsym(handle, "crypt_r")) : nullptr;
}

void BM_SHA256Compression(benchmark::State& state) { brindlecap::bench::sha256Compression(state); }
BENCHMARK(BM_SHA256Compression)->Unit(benchmark::kMicrosecond);

void BM_Sha256CryptOurs(benchmark::State& state) {
  for (auto _ : state) {
    auto out = brindlecap::sha256Crypt(kKey, kSetting);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_Sha256CryptOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Sha256CryptLibcrypt(benchmark::State& state) {
  cryptFn cryptR = loadCryptR();
  if (cryptR == nullptr) {
    state.SkipWithError("libcrypt.so.1 not found");
    return;
  }
  std::vector<char> data(1 << 17, 0);
  std::string expected;
  if (auto ours = brindlecap::sha256Crypt(kKey, kSetting)) expected = ours->view();
  for (auto _ : state) {
    const char* out = cryptR(kKey.c_str(), kSetting.c_str(), data.data());
    benchmark::DoNotOptimize(out);
    if (out == nullptr || expected != out) state.SkipWithError("crypt_r disagrees");
  }
}
BENCHMARK(BM_Sha256CryptLibcrypt)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The compressions all rounds take: per round ceil((message length + 9) / 64),
// the message being C, P, optionally S and P again, and P or C.
double compressionsForRounds() {
  double total = 0;
  for (int64_t i = 0; i < 42; ++i) {
    size_t length = 32 + kKey.size() + (i % 3 != 0 ? kSalt.size() : 0) + (i % 7 != 0 ? kKey.size() : 0);
    total += static_cast<double>((length + 9 + 63) / 64);
  }
  return total / 42.0 * static_cast<double>(kRounds);
}

}  // namespace

int main(int argc, char** argv) {
  auto t = brindlecap::bench::runBenchmarks(argc, argv);
  if (t.count("BM_SHA256Compression") && t.count("BM_Sha256CryptOurs") && t.count("BM_Sha256CryptLibcrypt")) {
    double compression = t["BM_SHA256Compression"] / 1000.0;
    double limit = compression * compressionsForRounds();
    std::printf("sha256 compression: %.2f ns per 64-byte block\n", compression);
    std::printf("sha256crypt 32-char key x %lld rounds: ours %.1f ms, libcrypt %.1f ms, limit %.1f ms\n",
                static_cast<long long>(kRounds), t["BM_Sha256CryptOurs"] / 1e6, t["BM_Sha256CryptLibcrypt"] / 1e6,
                limit / 1e6);
    std::printf("ratio libcrypt/ours: %.2f (target >= 3)\n", t["BM_Sha256CryptLibcrypt"] / t["BM_Sha256CryptOurs"]);
    std::printf("ratio ours/compression limit: %.3f (target <= 1.5)\n", t["BM_Sha256CryptOurs"] / limit);
  }
  return 0;
}
