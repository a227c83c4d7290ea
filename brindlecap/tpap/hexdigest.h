// Lower-case hex digest texts used by the TPAP login and credential transforms.
#pragma once

#include <string>
#include <string_view>

namespace brindlecap {

// MD5 of the text's bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] std::string lowerMD5(std::string_view text);

// SHA-1 of the text's bytes as 40 lower-case hexadecimal digits.
[[nodiscard]] std::string lowerSHA1(std::string_view text);

}  // namespace brindlecap
