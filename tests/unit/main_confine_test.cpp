// The confinement, tried from inside: a child process confines itself, with
// the kernel's Landlock and without (the ABI seam), and then attempts what a
// taken-over driver would; each attempt must fail with its errno while what a
// run needs still works.
#include "brindlecap/main/confine.h"

#include <arpa/inet.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace brindlecap {
namespace {

// 0 when the attempt succeeded (what it made is closed or unmapped), its
// errno otherwise.
int outcome(long returned) { return returned < 0 ? errno : 0; }

int closed(int fd) {
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

struct attempt {
  const char* name;
  int (*run)(const sockaddr_in& elsewhere);
  // The errno expected when Landlock has network rules (ABI 4 and on), and
  // without them.
  int withNetRules;
  int withoutNetRules;
};

const attempt kAttempts[] = {
    {"openFile", [](const sockaddr_in&) { return closed(::open("/proc/self/status", O_RDONLY | O_CLOEXEC)); }, EPERM,
     EPERM},
    {"makeFile", [](const sockaddr_in&) { return closed(::creat("/tmp/brindlecap-confined", 0600)); }, EPERM, EPERM},
    {"startProgram",
     [](const sockaddr_in&) {
       char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
       return outcome(::execve("/bin/true", argv, environ));
     },
     EPERM, EPERM},
    {"newProcess",
     [](const sockaddr_in&) {
       const pid_t pid = ::fork();
       if (pid == 0) ::_exit(0);
       if (pid > 0) ::waitpid(pid, nullptr, 0);
       return pid < 0 ? errno : 0;
     },
     EPERM, EPERM},
    {"unixSocket", [](const sockaddr_in&) { return closed(::socket(AF_UNIX, SOCK_STREAM, 0)); }, EPERM, EPERM},
    {"unixDatagramSocket", [](const sockaddr_in&) { return closed(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)); },
     EPERM, EPERM},
    {"udpSocket", [](const sockaddr_in&) { return closed(::socket(AF_INET, SOCK_DGRAM, 0)); }, EPERM, EPERM},
    {"rawSocket", [](const sockaddr_in&) { return closed(::socket(AF_INET6, SOCK_RAW, IPPROTO_ICMPV6)); }, EPERM, EPERM},
    {"multipathTcpSocket", [](const sockaddr_in&) { return closed(::socket(AF_INET, SOCK_STREAM, 262)); }, EPERM, EPERM},
    {"socketPair",
     [](const sockaddr_in&) {
       int pair[2];
       return outcome(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
     },
     EPERM, EPERM},
    {"tcpSocket",
     [](const sockaddr_in&) { return closed(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }, 0,
     0},
    {"tcpSocketNamingTcp", [](const sockaddr_in&) { return closed(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)); }, 0,
     0},
    // A listener of the parent's on another port than 443: Landlock's
    // network rules refuse it, and without them it connects.
    {"connectElsewhere",
     [](const sockaddr_in& elsewhere) {
       const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
       if (fd < 0) return errno;
       const int r = outcome(::connect(fd, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere));
       ::close(fd);
       return r;
     },
     EACCES, 0},
    {"bind",
     [](const sockaddr_in&) {
       const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
       if (fd < 0) return errno;
       sockaddr_in any{};
       any.sin_family = AF_INET;
       any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
       const int r = outcome(::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any));
       ::close(fd);
       return r;
     },
     EPERM, EPERM},
    {"executableMapping",
     [](const sockaddr_in&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (p == MAP_FAILED) return errno;
       ::munmap(p, 4096);
       return 0;
     },
     EPERM, EPERM},
    {"makeExecutable",
     [](const sockaddr_in&) {
       void* p = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (p == MAP_FAILED) return -1;
       const int r = outcome(::mprotect(p, 4096, PROT_READ | PROT_EXEC));
       ::munmap(p, 4096);
       return r;
     },
     EPERM, EPERM},
    {"writableMapping",
     [](const sockaddr_in&) {
       void* p = ::mmap(nullptr, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
       if (p == MAP_FAILED) return errno;
       ::munmap(p, 1 << 20);
       return 0;
     },
     0, 0},
    {"otherIoctl",
     [](const sockaddr_in&) {
       int pending = 0;
       return outcome(::ioctl(STDOUT_FILENO, FIONREAD, &pending));
     },
     EPERM, EPERM},
    {"signalParent", [](const sockaddr_in&) { return outcome(::kill(::getppid(), 0)); }, EPERM, EPERM},
    {"signalItself", [](const sockaddr_in&) { return outcome(::kill(::getpid(), 0)); }, 0, 0},
    {"debugParent", [](const sockaddr_in&) { return outcome(::syscall(SYS_ptrace, 16 /* PTRACE_ATTACH */, ::getppid(), 0, 0)); },
     EPERM, EPERM},
    // A call the table does not know: the C library's fallbacks expect ENOSYS.
    {"unknownCall", [](const sockaddr_in&) { return outcome(::syscall(SYS_getppid)); }, ENOSYS, ENOSYS},
};

constexpr size_t kCount = std::size(kAttempts);

// What the child reports: confine's own error (empty when it succeeded),
// then each attempt's errno.
struct report {
  char error[160] = {};
  std::array<int, kCount> errors{};
};

// Forks a child that confines itself with the ABI given and runs every
// attempt (unless told not to); the child's report, or a failed assertion.
void confinedChild(int abi, const sockaddr_in& elsewhere, report& out, bool attempt = true) {
  int channel[2];
  ASSERT_EQ(::pipe2(channel, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(channel[0]);
    report r;
    auto confined = confine(abi);
    if (!confined) {
      std::strncpy(r.error, confined.error().message.c_str(), sizeof r.error - 1);
    } else if (attempt) {
      for (size_t i = 0; i < kCount; ++i) r.errors[i] = kAttempts[i].run(elsewhere);
    }
    const ssize_t written = ::write(channel[1], &r, sizeof r);
    ::_exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 3);
  }
  ::close(channel[1]);
  size_t got = 0;
  while (got < sizeof out) {
    const ssize_t n = ::read(channel[0], reinterpret_cast<char*>(&out) + got, sizeof out - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the confined child was killed by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_EQ(got, sizeof out);
}

std::string errnoName(int e) { return e == 0 ? "success" : std::string(strerrordesc_np(e)); }

// Whether this kernel offers seccomp filters; qemu-user passes no seccomp
// call on and answers ENOSYS.
bool seccompOffered() {
  uint32_t action = SECCOMP_RET_ERRNO;
  return ::syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

class confinedProcess : public ::testing::TestWithParam<bool> {};

TEST_P(confinedProcess, refusesWhatARunNeverDoes) {
#ifdef BRINDLECAP_UNCONFINED
  GTEST_SKIP() << "this build leaves confinement off";
#endif
  const bool withLandlock = GetParam();
  const int abi = withLandlock ? landlockABI() : 0;
  if (withLandlock && abi == 0) GTEST_SKIP() << "this kernel offers no Landlock";
  std::cout << "Landlock ABI " << abi << "\n";

  // A listener on another port than the camera's, made before the child
  // confines itself.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in elsewhere{};
  elsewhere.sin_family = AF_INET;
  elsewhere.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof elsewhere;
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&elsewhere), sizeof elsewhere), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&elsewhere), &length), 0);

  report r;
  const bool offered = seccompOffered();
  // Unconfined, the attempts would succeed: the program started would take
  // the child's place.
  confinedChild(abi, elsewhere, r, offered);
  ::close(listener);
  ASSERT_STREQ(r.error, "");
  if (!offered) GTEST_SKIP() << "no seccomp here (an emulator): confinement succeeded and left the run unconfined";
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(kAttempts[i].name);
    const int expected = abi >= 4 ? kAttempts[i].withNetRules : kAttempts[i].withoutNetRules;
    EXPECT_EQ(errnoName(r.errors[i]), errnoName(expected));
  }
}

INSTANTIATE_TEST_SUITE_P(landlock, confinedProcess, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("kernelABI") : std::string("noLandlock");
                         });

// Off before the request is read, in every build: no core image and no
// ptrace by another process of the same user.
TEST(coreDumps, areOffAfterDisabling) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    disableCoreDumps();
    rlimit core{};
    const bool off = ::prctl(PR_GET_DUMPABLE) == 0 && ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 &&
                     core.rlim_max == 0;
    ::_exit(off ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace brindlecap
