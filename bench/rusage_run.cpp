// Runs one program and reports what it cost, measured by wait4 from this
// small parent, so that neither a big parent's pages (as a Python parent's
// fork would bring) nor its own time count:
//   rusage_run STDIN PROGRAM [ARG...]
// STDIN is a file for the program's standard input ("-": none); its output
// and errors go to /dev/null. Prints one line: the exit status (-1 when
// killed), user and system CPU in microseconds, peak resident set in KiB and
// wall time in microseconds.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rusage_run STDIN PROGRAM [ARG...]\n");
    return 2;
  }
  const char* input = std::string_view(argv[1]) == "-" ? "/dev/null" : argv[1];
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    int in = open(input, O_RDONLY | O_CLOEXEC);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (in < 0 || null < 0) _exit(127);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return 2;
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  auto micros = [](const timeval& t) { return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec; };
  std::printf("%d %lld %lld %ld %lld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, micros(usage.ru_utime),
              micros(usage.ru_stime), usage.ru_maxrss, static_cast<long long>(wall.count()));
  return 0;
}
