// The secure random source.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"

#include <cstddef>
#include <string>

namespace brindlecap {

// n bytes from OpenSSL's secure random generator, or its error text.
[[nodiscard]] result<bytes> randomBytes(size_t n);

// 2n upper-case hexadecimal digits made from n random bytes.
[[nodiscard]] result<std::string> randomHex(size_t n);

}  // namespace brindlecap
