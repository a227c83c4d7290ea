// Linked into the driver in sanitizer builds only. The driver ends a failed
// run with _exit, which skips LeakSanitizer's check at exit, so leaks on the
// failure paths would go unseen; this _exit runs the check first (a leak then
// ends the run with the sanitizer's exit code and its report on stderr).
#include <sanitizer/lsan_interface.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" void _exit(int status) {
  __lsan_do_leak_check();
  syscall(SYS_exit_group, status);
  __builtin_unreachable();
}
