// What the benchmarks share: running the registered benchmarks while keeping
// each one's mean time for the ratio lines printed after the run, and the
// SHA-256 compression that the key-derivation targets are measured against.
#pragma once

#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace brindlecap::bench {

// Mean real time per iteration, in nanoseconds, by benchmark function name.
using meanTimes = std::map<std::string, double>;

// The console table without colour: a coloured one starts every line with
// the escape that ends the colour of the line before, and so would the first
// ratio line printed after the table.
class recordingReporter : public benchmark::ConsoleReporter {
 public:
  recordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      times[run.run_name.function_name] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  meanTimes times;
};

// Runs the benchmarks the command line selects and returns their mean times.
inline meanTimes runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  recordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.times;
}

// 1000 compressions of one 64-byte block per iteration: the machine's
// SHA-256 limit. OpenSSL 3 marks the block function deprecated, but it is the
// only way to time a single compression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline void sha256Compression(benchmark::State& state) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  alignas(64) uint8_t block[64] = {1, 2, 3};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) SHA256_Transform(&ctx, block);
    benchmark::DoNotOptimize(ctx.h[0]);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
#pragma GCC diagnostic pop

}  // namespace brindlecap::bench
