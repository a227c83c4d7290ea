// The two ways pbkdf2SHA256 computes its blocks, for tests and benchmarks
// that must run each one whatever the CPU; the driver calls pbkdf2SHA256.
#pragma once

#include "brindlecap/bytes.h"

#include <cstdint>
#include <span>

namespace brindlecap::detail {

// Whether pbkdf2SHA256 takes the interleaved path on this CPU.
[[nodiscard]] bool pbkdf2InterleavedAvailable();

// pbkdf2SHA256 one block after the other, each on one chain of
// compressions: the path on CPUs without SHA-256 instructions, and the
// reference for the interleaved one.
[[nodiscard]] secretBytes pbkdf2SHA256OneChain(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                               int64_t iterations, int64_t length);

// pbkdf2SHA256 with up to three blocks computed side by side; call only
// where pbkdf2InterleavedAvailable() is true.
[[nodiscard]] secretBytes pbkdf2SHA256Interleaved(std::span<const uint8_t> password, std::span<const uint8_t> salt,
                                                  int64_t iterations, int64_t length);

}  // namespace brindlecap::detail
