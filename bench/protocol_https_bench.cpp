// What building the TLS client context costs, which the client does once
// per run rather than once per request, beside a gzip-inflated answer body
// of the largest accepted size.
#include "brindlecap/protocol/exchange.h"
#include "brindlecap/https/https_parts.h"
#include "tests/support/gzip.h"

#include <benchmark/benchmark.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace {

void BM_NewTLSContext(benchmark::State& state) {
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  for (auto _ : state) {
    auto ctx = brindlecap::newTLSContext();
    if (!ctx) state.SkipWithError(ctx.error().message.c_str());
    benchmark::DoNotOptimize(ctx);
  }
}
BENCHMARK(BM_NewTLSContext);

void BM_InflateLargestAnswer(benchmark::State& state) {
  std::string json;
  while (json.size() < brindlecap::kMaxAnswerBytes) json += R"({"error_code":0,"result":{"enabled":"on"}},)";
  json.resize(brindlecap::kMaxAnswerBytes);
  const std::string packed = brindlecap::testing::gzipped(json);
  for (auto _ : state) {
    brindlecap::bytes out;
    brindlecap::bodySink sink(out, brindlecap::kMaxAnswerBytes + 1, true);
    for (size_t at = 0; at < packed.size(); at += 16384) {
      std::string_view piece = std::string_view(packed).substr(at, 16384);
      if (!sink.put(brindlecap::byteView(piece))) state.SkipWithError("inflate");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_InflateLargestAnswer);

}  // namespace

BENCHMARK_MAIN();
