// The seccomp filter's table as the tests read it: a run under an emulator,
// which offers no seccomp, is traced and every call it makes once confined
// must be one the filter lets through on that processor.
#pragma once

#include <string_view>
#include <vector>

namespace brindlecap::detail {

// The names (as <sys/syscall.h> and strace give them) of the system calls
// the filter allows on this processor, whatever their arguments or in the
// one form a run uses; the refused ones are not among them.
[[nodiscard]] std::vector<std::string_view> allowedCallNames();

}  // namespace brindlecap::detail
