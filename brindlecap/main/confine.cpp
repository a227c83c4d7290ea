// The confinement: core dumps off, no new privileges, the Landlock domain and
// the seccomp filter built from one table of system calls.
#include "brindlecap/main/confine.h"
#include "brindlecap/main/confine_detail.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/futex.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlecap {

void disableCoreDumps() {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

namespace {

// How the filter treats one system call: allowed whatever its arguments,
// refused, or allowed only in the form a run uses.
enum class verdict {
  allow,
  refuse,         // EPERM
  tcpSocket,      // socket(AF_INET or AF_INET6, SOCK_STREAM with CLOEXEC/NONBLOCK, 0 or IPPROTO_TCP)
  notExecutable,  // third argument (prot) without PROT_EXEC
  nonBlocking,    // ioctl(fd, FIONBIO, ...)
  plainFutex,     // FUTEX_WAIT, FUTEX_WAKE and their bitset forms
  ownProcess,     // first argument the driver's own process id
};

struct systemCall {
  long number;
  std::string_view name;  // as <sys/syscall.h> and strace name it
  verdict rule;
  std::string_view why;
};

// Found by tracing every driver run of the test suite from this point on:
// under strace -f on x86-64, and under the emulator's own trace
// (qemu-aarch64-static and qemu-arm-static -d strace, which pass no seccomp
// call on) on arm64 and armhf, where the C libraries make some calls in other
// forms (ppoll and epoll_pwait on arm64; mmap2, send and recv, and the 64-bit
// time calls on armhf). Beside those, calls a run makes only on paths the
// suite does not reach: a reseed of the random generator, realloc of a large
// block, a clock without vDSO, a stopped process resumed, abort(). Calls
// made only before confinement (reading the request, start-up of the C
// library, the Landlock and seccomp calls themselves) are not here, and
// unknown calls fail with ENOSYS. e2e_confinement_test traces the ARM runs
// against this table again.
#define BRINDLECAP_CALL(name) SYS_##name, #name
constexpr systemCall kSystemCalls[] = {
    {BRINDLECAP_CALL(write), verdict::allow, "the one document to standard output; Asio's reactor wakes itself through its eventfd"},
    {BRINDLECAP_CALL(close), verdict::allow, "each request's socket and reactor descriptors"},
    {BRINDLECAP_CALL(socket), verdict::tcpSocket, "one TCP connection to the camera per request"},
    {BRINDLECAP_CALL(connect), verdict::allow, "to the camera's address at port 443 (Landlock holds the port where it can)"},
    {BRINDLECAP_CALL(ioctl), verdict::nonBlocking, "Asio makes each socket non-blocking with FIONBIO"},
    {BRINDLECAP_CALL(getsockopt), verdict::allow, "Asio reads SO_ERROR when a non-blocking connect completes"},
#ifdef SYS_poll
    {BRINDLECAP_CALL(poll), verdict::allow, "Asio's zero-timeout poll after a non-blocking connect"},
#else
    {BRINDLECAP_CALL(ppoll), verdict::allow, "Asio's poll, which the C library makes with ppoll here"},
#endif
#ifdef SYS_send
    {BRINDLECAP_CALL(send), verdict::allow, "TLS records to the camera (32-bit ARM's C library sends with send)"},
    {BRINDLECAP_CALL(recv), verdict::allow, "TLS records from the camera (and receives with recv)"},
#else
    {BRINDLECAP_CALL(sendto), verdict::allow, "TLS records to the camera"},
    {BRINDLECAP_CALL(recvfrom), verdict::allow, "TLS records from the camera"},
#endif
    {BRINDLECAP_CALL(epoll_create1), verdict::allow, "each request's io_context makes its reactor"},
    {BRINDLECAP_CALL(epoll_ctl), verdict::allow, "the reactor watches the socket, eventfd and timerfd"},
#ifdef SYS_epoll_wait
    {BRINDLECAP_CALL(epoll_wait), verdict::allow, "the reactor waits for the camera or the deadline"},
#else
    {BRINDLECAP_CALL(epoll_pwait), verdict::allow, "the reactor's epoll_wait, which the C library makes with epoll_pwait here"},
#endif
    {BRINDLECAP_CALL(eventfd2), verdict::allow, "the reactor's wake-up descriptor"},
    {BRINDLECAP_CALL(timerfd_create), verdict::allow, "the reactor's timer, for the request's deadline"},
    {BRINDLECAP_CALL(timerfd_settime), verdict::allow, "arming that timer"},
#ifdef SYS_timerfd_settime64
    {BRINDLECAP_CALL(timerfd_settime64), verdict::allow, "arming it where time_t is 64 bits on a 32-bit processor"},
#endif
    {BRINDLECAP_CALL(brk), verdict::allow, "the heap"},
#ifdef SYS_mmap
    {BRINDLECAP_CALL(mmap), verdict::notExecutable, "malloc's blocks above the mmap threshold (answers up to 2 MiB), never executable"},
#else
    {BRINDLECAP_CALL(mmap2), verdict::notExecutable, "malloc's blocks (32-bit ARM maps by page offset), never executable"},
#endif
    {BRINDLECAP_CALL(munmap), verdict::allow, "freeing those blocks"},
    {BRINDLECAP_CALL(mremap), verdict::allow, "realloc of such a block (OpenSSL grows buffers by realloc); keeps the protection"},
    {BRINDLECAP_CALL(mprotect), verdict::notExecutable, "malloc may change the protection of memory it reserved, never to executable"},
    {BRINDLECAP_CALL(futex), verdict::plainFutex, "pthread_once wakes waiters after OpenSSL's lazy initialisations"},
#ifdef SYS_futex_time64
    {BRINDLECAP_CALL(futex_time64), verdict::plainFutex, "the same where the C library waits with 64-bit time"},
#endif
    {BRINDLECAP_CALL(getpid), verdict::allow, "OpenSSL's random generator checks for a fork"},
    {BRINDLECAP_CALL(getrandom), verdict::allow, "OpenSSL's random generator reseeds from the kernel"},
    {BRINDLECAP_CALL(clock_gettime), verdict::allow, "Asio's steady clock where the vDSO falls back to the system call"},
#ifdef SYS_clock_gettime64
    {BRINDLECAP_CALL(clock_gettime64), verdict::allow, "the clocks on 32-bit ARM, whose C library asks with 64-bit time"},
#endif
    {BRINDLECAP_CALL(gettimeofday), verdict::allow, "the wall clock where the vDSO falls back to the system call"},
#ifdef SYS_time
    {BRINDLECAP_CALL(time), verdict::allow, "OpenSSL's time() where the vDSO falls back to the system call"},
#endif
    {BRINDLECAP_CALL(restart_syscall), verdict::allow, "the kernel resumes a wait interrupted by a stop (a debugger, SIGSTOP)"},
    {BRINDLECAP_CALL(exit_group), verdict::allow, "the end of the run"},
    {BRINDLECAP_CALL(exit), verdict::allow, "_exit's fallback after exit_group"},
    {BRINDLECAP_CALL(rt_sigprocmask), verdict::allow, "abort() on a broken invariant blocks and unblocks signals"},
    {BRINDLECAP_CALL(gettid), verdict::allow, "abort() names the thread it signals"},
    {BRINDLECAP_CALL(tgkill), verdict::ownProcess, "abort() raises SIGABRT, on the driver itself only"},
    {BRINDLECAP_CALL(kill), verdict::ownProcess, "raising a signal on the driver itself only"},
    // Forbidden: a memory fault in a parser must not get a program started,
    // a file opened, a process made or another kind of socket.
    {BRINDLECAP_CALL(execve), verdict::refuse, "no program is ever started"},
    {BRINDLECAP_CALL(execveat), verdict::refuse, "no program is ever started"},
#ifdef SYS_open
    {BRINDLECAP_CALL(open), verdict::refuse, "no file is opened after the request is read"},
#endif
    {BRINDLECAP_CALL(openat), verdict::refuse, "no file is opened after the request is read"},
#ifdef SYS_openat2
    {BRINDLECAP_CALL(openat2), verdict::refuse, "no file is opened after the request is read"},
#endif
#ifdef SYS_creat
    {BRINDLECAP_CALL(creat), verdict::refuse, "no file is made"},
#endif
    {BRINDLECAP_CALL(open_by_handle_at), verdict::refuse, "no file is opened after the request is read"},
#ifdef SYS_fork
    {BRINDLECAP_CALL(fork), verdict::refuse, "the driver makes no process"},
#endif
#ifdef SYS_vfork
    {BRINDLECAP_CALL(vfork), verdict::refuse, "the driver makes no process"},
#endif
    {BRINDLECAP_CALL(clone), verdict::refuse, "the driver makes no process and no thread"},
#ifdef SYS_clone3
    {BRINDLECAP_CALL(clone3), verdict::refuse, "the driver makes no process and no thread"},
#endif
    {BRINDLECAP_CALL(socketpair), verdict::refuse, "no UNIX sockets"},
    {BRINDLECAP_CALL(bind), verdict::refuse, "the driver serves nothing"},
    {BRINDLECAP_CALL(listen), verdict::refuse, "the driver serves nothing"},
#ifdef SYS_accept
    {BRINDLECAP_CALL(accept), verdict::refuse, "the driver serves nothing"},
#endif
    {BRINDLECAP_CALL(accept4), verdict::refuse, "the driver serves nothing"},
    {BRINDLECAP_CALL(ptrace), verdict::refuse, "no other process is inspected"},
    {BRINDLECAP_CALL(process_vm_readv), verdict::refuse, "no other process is inspected"},
    {BRINDLECAP_CALL(process_vm_writev), verdict::refuse, "no other process is changed"},
    {BRINDLECAP_CALL(pkey_mprotect), verdict::refuse, "memory is never made executable"},
};
#undef BRINDLECAP_CALL

}  // namespace

std::vector<std::string_view> detail::allowedCallNames() {
  std::vector<std::string_view> names;
  for (const systemCall& call : kSystemCalls)
    if (call.rule != verdict::refuse) names.push_back(call.name);
  return names;
}

#ifdef BRINDLECAP_UNCONFINED

int landlockABI() { return 0; }

result<void> confine(int) { return {}; }

#else

namespace {

std::unexpected<failure> confinementFailed(int error) {
  std::string text = std::error_code(error, std::generic_category()).message();
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return failWith("driver confinement failed: " + text);
}

// Landlock's user-space ABI, declared here because Debian 12's kernel headers
// stop at ABI 3. The kernel reads as much of the ruleset attribute as the
// size passed says, so each ABI gets the fields it knows.
#ifndef SYS_landlock_create_ruleset
constexpr long SYS_landlock_create_ruleset = 444;
constexpr long SYS_landlock_add_rule = 445;
constexpr long SYS_landlock_restrict_self = 446;
#endif

struct landlockRuleset {
  uint64_t handledFs = 0;
  uint64_t handledNet = 0;  // ABI 4
  uint64_t scoped = 0;      // ABI 6
};

struct landlockNetPort {
  uint64_t allowed = 0;
  uint64_t port = 0;  // host byte order
};

constexpr uint32_t kLandlockVersionQuery = 1U << 0;
constexpr int kLandlockRuleNetPort = 2;
constexpr uint64_t kLandlockBindTCP = 1U << 0;
constexpr uint64_t kLandlockConnectTCP = 1U << 1;
constexpr uint64_t kLandlockScopeAbstractUnix = 1U << 0;
constexpr uint64_t kLandlockScopeSignal = 1U << 1;
// The one port the driver connects to (the HTTPS client's kCameraPort).
constexpr uint64_t kCameraTCPPort = 443;

// Every file system right the ABI knows, handled and granted nowhere: ABI 1
// has execute through make-symlink (bits 0 to 12), 2 adds refer, 3
// truncate, 5 ioctl on devices.
uint64_t fileSystemRights(int abi) {
  int bits = 13;
  if (abi >= 2) bits = 14;
  if (abi >= 3) bits = 15;
  if (abi >= 5) bits = 16;
  return (uint64_t{1} << bits) - 1;
}

result<void> enterLandlock(int abi) {
  landlockRuleset ruleset;
  ruleset.handledFs = fileSystemRights(abi);
  size_t size = offsetof(landlockRuleset, handledNet);
  if (abi >= 4) {
    ruleset.handledNet = kLandlockBindTCP | kLandlockConnectTCP;
    size = offsetof(landlockRuleset, scoped);
  }
  if (abi >= 6) {
    ruleset.scoped = kLandlockScopeAbstractUnix | kLandlockScopeSignal;
    size = sizeof ruleset;
  }
  const int fd = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, size, 0));
  if (fd < 0) return confinementFailed(errno);
  int error = 0;
  if (abi >= 4) {
    const landlockNetPort camera{kLandlockConnectTCP, kCameraTCPPort};
    if (::syscall(SYS_landlock_add_rule, fd, kLandlockRuleNetPort, &camera, 0) != 0) error = errno;
  }
  if (error == 0 && ::syscall(SYS_landlock_restrict_self, fd, 0) != 0) error = errno;
  ::close(fd);
  if (error != 0) return confinementFailed(error);
  return {};
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture for this processor"
#endif

// The low 32 bits of argument i: every argument the filter looks at is an int
// or flags the kernel truncates to one.
constexpr uint32_t argument(int i) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i);
#else
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i + 4);
#endif
}

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | EPERM;
constexpr uint32_t kUnknown = SECCOMP_RET_ERRNO | ENOSYS;

// Jump targets inside a body, patched into offsets to its two last
// instructions, which are "allow" and "refuse".
constexpr uint8_t kToAllow = 0xfe;
constexpr uint8_t kToRefuse = 0xff;

sock_filter load(uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter equals(uint32_t value, uint8_t yes, uint8_t no) { return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no); }
sock_filter masked(uint32_t keep) { return BPF_STMT(BPF_ALU | BPF_AND | BPF_K, keep); }

// The instructions that decide one call, ending in "allow" and "refuse".
std::vector<sock_filter> body(verdict rule, uint32_t ownPid) {
  std::vector<sock_filter> out;
  switch (rule) {
    case verdict::allow: return {BPF_STMT(BPF_RET | BPF_K, kAllow)};
    case verdict::refuse: return {BPF_STMT(BPF_RET | BPF_K, kRefuse)};
    case verdict::tcpSocket:
      out = {load(argument(0)),
             equals(AF_INET, 1, 0),
             equals(AF_INET6, 0, kToRefuse),
             load(argument(2)),
             equals(0, 1, 0),
             equals(IPPROTO_TCP, 0, kToRefuse),
             load(argument(1)),
             masked(~static_cast<uint32_t>(SOCK_CLOEXEC | SOCK_NONBLOCK)),
             equals(SOCK_STREAM, kToAllow, kToRefuse)};
      break;
    case verdict::notExecutable:
      out = {load(argument(2)), BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, PROT_EXEC, kToRefuse, kToAllow)};
      break;
    case verdict::nonBlocking: out = {load(argument(1)), equals(FIONBIO, kToAllow, kToRefuse)}; break;
    case verdict::plainFutex:
      out = {load(argument(1)),
             masked(~static_cast<uint32_t>(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME)),
             equals(FUTEX_WAIT, kToAllow, 0),
             equals(FUTEX_WAKE, kToAllow, 0),
             equals(FUTEX_WAIT_BITSET, kToAllow, 0),
             equals(FUTEX_WAKE_BITSET, kToAllow, kToRefuse)};
      break;
    case verdict::ownProcess: out = {load(argument(0)), equals(ownPid, kToAllow, kToRefuse)}; break;
  }
  out.push_back(BPF_STMT(BPF_RET | BPF_K, kAllow));
  out.push_back(BPF_STMT(BPF_RET | BPF_K, kRefuse));
  const size_t allowAt = out.size() - 2;
  for (size_t i = 0; i < out.size(); ++i) {
    if (BPF_CLASS(out[i].code) != BPF_JMP) continue;
    for (uint8_t* target : {&out[i].jt, &out[i].jf}) {
      if (*target == kToAllow) *target = static_cast<uint8_t>(allowAt - i - 1);
      else if (*target == kToRefuse) *target = static_cast<uint8_t>(allowAt + 1 - i - 1);
    }
  }
  return out;
}

// The program: another calling convention (i386 system calls from an x86-64
// process) is refused, since its numbers mean other calls; each call of the
// table then jumps over the bodies of the others to its own; a number no
// row names (x32 numbers included) is unknown.
std::vector<sock_filter> filterProgram(uint32_t ownPid) {
  std::vector<sock_filter> program = {
      load(offsetof(seccomp_data, arch)),
      equals(kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kRefuse),
      load(offsetof(seccomp_data, nr)),
  };
  for (const systemCall& call : kSystemCalls) {
    std::vector<sock_filter> decide = body(call.rule, ownPid);
    program.push_back(equals(static_cast<uint32_t>(call.number), 0, static_cast<uint8_t>(decide.size())));
    program.insert(program.end(), decide.begin(), decide.end());
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, kUnknown));
  return program;
}

// Confinement is best effort by what the kernel offers: one built without
// seccomp filters (EINVAL), or an emulator that passes no such call on
// (ENOSYS, as qemu-user does), leaves the run unconfined rather than failed.
bool kernelLacksIt(int error) { return error == ENOSYS || error == EINVAL; }

}  // namespace

int landlockABI() {
  const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kLandlockVersionQuery);
  return version > 0 ? static_cast<int>(version) : 0;
}

result<void> confine(int landlockABI) {
  // Also what lets an unprivileged process install Landlock and seccomp.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 && !kernelLacksIt(errno)) return confinementFailed(errno);
  if (landlockABI > 0) {
    auto landlock = enterLandlock(landlockABI);
    if (!landlock) return landlock;
  }
  std::vector<sock_filter> program = filterProgram(static_cast<uint32_t>(::getpid()));
  const sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0 && !kernelLacksIt(errno))
    return confinementFailed(errno);
  return {};
}

#endif

}  // namespace brindlecap
