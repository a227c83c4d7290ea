// AES-128-CCM over a 2 MiB frame (the largest camera answer): the public
// path, the portable one and the block-by-block definition, each beside
// OpenSSL's EVP_aes_128_ccm on the same input; and the single-block AES call
// that definition is built on beside EVP's ECB.
#include "bench/report.h"
#include "brindlecap/bytes.h"
#include "brindlecap/crypto/ccm.h"
#include "brindlecap/crypto/ccm_detail.h"
#include "brindlecap/crypto/ssl_ptr.h"
#include "tests/support/ccm_blocks.h"
#include "tests/support/openssl_oracle.h"

#include <benchmark/benchmark.h>
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// Times sealing and opening of one fixed 2 MiB message by several CCM implementations, and single
// AES block calls by three routes. The key, nonce and plaintext are constants built before main,
// so the loops share one input. Benchmarks register themselves under names that main rebuilds from
// string pieces; main runs them first, then looks up mean times in nanoseconds by those names and
// prints throughputs and ratios. A benchmark that was filtered out or skipped with an error has no
// entry, and the lines that need it are left out.
constexpr size_t kFrame = 2 * 1024 * 1024;

// A repeatable pattern, so that every run works on the same data. The sum wraps modulo 256: with
// seed 1 the bytes go 1, 32, 63, and index 9 gives 1 + 279 = 280, stored as 24.
brindlecap::bytes filled(size_t n, uint8_t seed) {
  brindlecap::bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(seed + i * 31);
  return out;
}

const brindlecap::bytes kKey = filled(16, 1);
// A 12-byte nonce leaves CCM 15 - 12 = 3 bytes for the message length, so a message must stay
// under 16 MiB; kFrame fits. The EVP calls below spell the same 12 as a literal, so the two must
// change together.
const brindlecap::bytes kNonce = filled(12, 2);
const brindlecap::bytes kPlain = filled(kFrame, 3);

// Each CCM below, ours and OpenSSL's, makes a fresh output as long as the
// frame on every call, as the channel does with every frame, so that the
// ratios compare the modes and not one side's reuse of a warm buffer.

// The public path, the portable one and the block-by-block one over the same
// frame.
template <auto seal>
void ccmEncryptFrame(benchmark::State& state) {
  for (auto _ : state) {
    // The result lives for one pass of the loop, so freeing its buffer is timed along with the
    // sealing.
    auto sealed = seal(kKey, kNonce, kPlain);
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}
// Name replaces the template's own name with the key main looks up, "BM_Ccm" + "Encrypt" + "Ours";
// a different spelling here would silently drop the ratio line. Unit only affects the table, as
// the recorded means stay in nanoseconds.
BENCHMARK(ccmEncryptFrame<brindlecap::ccmEncrypt>)->Name("BM_CcmEncryptOurs")->Unit(benchmark::kMillisecond);
BENCHMARK(ccmEncryptFrame<brindlecap::detail::ccmEncryptPortable>)
    ->Name("BM_CcmEncryptPortable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ccmEncryptFrame<brindlecap::testing::ccmEncryptByBlocks>)
    ->Name("BM_CcmEncryptByBlocks")
    ->Unit(benchmark::kMillisecond);

template <auto open>
void ccmDecryptFrame(benchmark::State& state) {
  // Sealed once, outside the timed loop, and by the public path whichever opener is measured, so
  // the three openers get identical ciphertext and tag.
  auto sealed = brindlecap::ccmEncrypt(kKey, kNonce, kPlain);
  if (!sealed) {
    state.SkipWithError("encryption failed");
    return;
  }
  for (auto _ : state) {
    auto opened = open(kKey, kNonce, sealed->ciphertext, sealed->tag);
    benchmark::DoNotOptimize(opened);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}
BENCHMARK(ccmDecryptFrame<brindlecap::ccmDecrypt>)->Name("BM_CcmDecryptOurs")->Unit(benchmark::kMillisecond);
BENCHMARK(ccmDecryptFrame<brindlecap::detail::ccmDecryptPortable>)
    ->Name("BM_CcmDecryptPortable")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ccmDecryptFrame<brindlecap::testing::ccmDecryptByBlocks>)
    ->Name("BM_CcmDecryptByBlocks")
    ->Unit(benchmark::kMillisecond);

// One whole CCM encryption through EVP, context set-up included, as a caller
// would make it per frame.
bool opensslSeal(const brindlecap::bytes& plain, brindlecap::bytes& ciphertext, brindlecap::block16& tag) {
  brindlecap::sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The order matters: the cipher is chosen first, then the nonce and tag lengths, and only then
  // are key and nonce loaded under those lengths. The update with null buffers declares the total
  // length, which CCM authenticates ahead of the data, so the data must follow in one call of
  // exactly that size. The chain stops at the first failure. The ciphertext buffer must already be
  // as long as the plaintext, since nothing here resizes it.
  return ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, nullptr) == 1 &&
         EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, kKey.data(), kNonce.data()) == 1 &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptUpdate(ctx.get(), ciphertext.data(), &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1;
}

void BM_CcmEncryptOpenSSL(benchmark::State& state) {
  for (auto _ : state) {
    // Sized up front because opensslSeal writes straight into it; the vector's zero fill is part
    // of the measured time.
    brindlecap::ccmSealed sealed{brindlecap::bytes(kFrame), {}};
    if (!opensslSeal(kPlain, sealed.ciphertext, sealed.tag)) {
      state.SkipWithError(("OpenSSL CCM encryption failed: " + brindlecap::testing::opensslErrors()).c_str());
      return;
    }
    benchmark::DoNotOptimize(sealed);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}
// No Name is needed, as the function's own name is already the key main builds.
BENCHMARK(BM_CcmEncryptOpenSSL)->Unit(benchmark::kMillisecond);

void BM_CcmDecryptOpenSSL(benchmark::State& state) {
  brindlecap::ccmSealed sealed{brindlecap::bytes(kFrame), {}};
  if (!opensslSeal(kPlain, sealed.ciphertext, sealed.tag)) {
    state.SkipWithError(("OpenSSL CCM encryption failed: " + brindlecap::testing::opensslErrors()).c_str());
    return;
  }
  for (auto _ : state) {
    brindlecap::bytes out(kFrame);
    brindlecap::sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // Same order as in opensslSeal, but the expected tag itself goes in before the key. The last
    // update both decrypts and checks that tag, so ok is false on a mismatch as well as on a
    // set-up error.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, 16, sealed.tag.data()) == 1 &&
              EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, kKey.data(), kNonce.data()) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, nullptr, static_cast<int>(kFrame)) == 1 &&
              EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.ciphertext.data(), static_cast<int>(kFrame)) == 1;
    if (!ok) {
      state.SkipWithError(("OpenSSL CCM decryption failed: " + brindlecap::testing::opensslErrors()).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kFrame));
}
BENCHMARK(BM_CcmDecryptOpenSSL)->Unit(benchmark::kMillisecond);

// One block through the cipher the mode uses (an EVP ECB context behind the
// cipherBlock interface), through a bare EVP ECB context, and through
// OpenSSL's AES_encrypt, the alternative the cipher was chosen against.
void BM_BlockOurs(benchmark::State& state) {
  auto cipher = brindlecap::testing::newAESCipher(kKey);
  if (!cipher) {
    state.SkipWithError("no cipher");
    return;
  }
  brindlecap::block16 block{};
  for (auto _ : state) {
    // Encrypting in place makes each output the next input, so the calls form a dependent chain
    // and cannot overlap. The figure is therefore the latency of one block, not the throughput of
    // many. A batch of 1000 keeps the loop's own overhead small, and main divides it out again.
    for (int i = 0; i < 1000; ++i) (*cipher)->Encrypt(block.data(), block.data());
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BlockOurs)->Unit(benchmark::kMicrosecond);

void BM_BlockEVPECB(benchmark::State& state) {
  brindlecap::sslPtr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
  // ECB takes no nonce, hence the null, and one init call can load cipher and key together.
  // Padding is off because the loop feeds whole 16-byte blocks.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, kKey.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("no EVP context");
    return;
  }
  brindlecap::block16 block{};
  int len = 0;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) EVP_EncryptUpdate(ctx.get(), block.data(), &len, block.data(), 16);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BlockEVPECB)->Unit(benchmark::kMicrosecond);

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // AES_encrypt is timed for comparison
void BM_BlockAESEncrypt(benchmark::State& state) {
  AES_KEY schedule;
  // The key length is given in bits, 128 for the 16 bytes of kKey. Expanding the key before the
  // loop keeps that cost out of the per-block time.
  AES_set_encrypt_key(kKey.data(), 128, &schedule);
  brindlecap::block16 block{};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) AES_encrypt(block.data(), block.data(), &schedule);
    benchmark::DoNotOptimize(block);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
#pragma GCC diagnostic pop
BENCHMARK(BM_BlockAESEncrypt)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  auto t = brindlecap::bench::runBenchmarks(argc, argv);
  // The 2.0 is kFrame in MiB and must follow it if the frame size changes. A mean of 4,000,000 ns
  // gives 2.0 / 0.004 = 500 MiB/s.
  auto mibPerSecond = [](double ns) { return 2.0 / (ns / 1e9); };
  for (const char* op : {"Encrypt", "Decrypt"}) {
    std::string theirs = std::string("BM_Ccm") + op + "OpenSSL";
    // Tested with count first, since indexing a missing name would insert a zero time and spoil
    // the division below.
    if (!t.count(theirs)) continue;
    for (const char* path : {"Ours", "Portable", "ByBlocks"}) {
      std::string ours = std::string("BM_Ccm") + op + path;
      if (!t.count(ours)) continue;
      // Time over time gives the throughput ratio: OpenSSL at 2 ms against 4 ms here prints 0.500,
      // and a value above 1 means this path is the faster.
      std::printf("ccm %s 2 MiB %s: %.1f MiB/s, openssl %.1f MiB/s, ratio to openssl throughput %.3f\n", op, path,
                  mibPerSecond(t[ours]), mibPerSecond(t[theirs]), t[theirs] / t[ours]);
    }
  }
  if (t.count("BM_BlockOurs") && t.count("BM_BlockEVPECB") && t.count("BM_BlockAESEncrypt")) {
    // Each mean covers a batch of 1000 blocks, so 5000 ns prints as 5.00 ns per block.
    std::printf("one AES block: cipherBlock %.2f ns, bare EVP ECB %.2f ns, AES_encrypt %.2f ns\n",
                t["BM_BlockOurs"] / 1000.0, t["BM_BlockEVPECB"] / 1000.0, t["BM_BlockAESEncrypt"] / 1000.0);
  }
  return 0;
}
