// The secure random source.
#pragma once

#include <cstddef>
#include <string>

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

namespace brindlecap {

// n bytes from OpenSSL's secure random generator, or its error text.
[[nodiscard]] result<bytes> randomBytes(size_t n);

// 2n upper-case hexadecimal digits made from n random bytes.
[[nodiscard]] result<std::string> randomHex(size_t n);

}  // namespace brindlecap
