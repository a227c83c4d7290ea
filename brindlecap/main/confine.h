// What the driver may still do once it holds the request and its session:
// core dumps off, no new privileges, Landlock and a seccomp filter.
#pragma once

#include "brindlecap/failure.h"

namespace brindlecap {

// Turns core dumps off (not dumpable, core size limit 0), so that a crash
// leaves no image of the password behind. Called first thing, before the
// request is read; it cannot fail in a way worth reporting.
void disableCoreDumps();

// The Landlock ABI version the running kernel offers, 0 when it has none (too
// old, or Landlock turned off at boot).
[[nodiscard]] int landlockABI();

// Confines the process for the rest of its life: no new privileges; with
// landlockABI > 0 a Landlock domain with no file system access at all, from
// ABI 4 on TCP connections to port 443 only and no bind, from ABI 6 on no
// signals to and no abstract UNIX sockets of processes outside it; then a
// seccomp filter that allows only the system calls a run makes from here on,
// refuses the forbidden ones (exec, file opens, new processes, sockets other
// than TCP, executable mappings) with EPERM and unknown ones with ENOSYS. A
// landlockABI of 0 skips Landlock. A kernel that offers no seccomp filter or
// no-new-privileges (ENOSYS, EINVAL) leaves the run unconfined, as one
// without Landlock does. Fails with "driver confinement failed: %s" (the
// system's text of the errno) on any other refusal. Builds made with BRINDLECAP_UNCONFINED
// (the sanitizer and fuzz builds, whose runtimes start threads and write
// report files) return at once.
[[nodiscard]] result<void> confine(int landlockABI);

}  // namespace brindlecap
