// The byte order of SHA-256-crypt's result text, for the test that holds it
// to the scheme; the driver reaches it through sha256Crypt.
#pragma once

#include <array>

namespace brindlecap::detail {

// The byte positions of the final digest, in groups of three, that make the
// first 40 characters of a SHA-256-crypt result.
extern const std::array<std::array<int, 3>, 10> cryptOrder;

}  // namespace brindlecap::detail
