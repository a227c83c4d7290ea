// The driver's peak memory and CPU per run, for the cases bench/memory.sh
// sets up: each case's request is run RUNS times, the cases interleaved, and
// each run's figures come from wait4: ru_maxrss is the high-water mark of the
// process across its exec, so this runner stays small (its own peak is
// printed as the floor under every figure), and CPU is user plus system time.
//   main_memory_bench DRIVER RUNS NAME PEAK_MIB CPU_MS REQUEST [NAME PEAK_MIB CPU_MS REQUEST ...]
// A CPU_MS of 0 means no CPU target. Exit status 1 when a run fails or
// prints a failure document; the targets themselves only set the last line.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct benchCase {
  std::string name;
  double peakTargetMiB = 0;
  double cpuTargetMs = 0;
  std::string request;
  std::vector<double> peaksMiB;
  std::vector<double> cpuMs;
  size_t outputBytes = 0;
};

struct runFigures {
  bool ok = false;
  double peakMiB = 0;
  double cpuMs = 0;
  size_t outputBytes = 0;
  std::string head;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// One run of the driver with the request on standard input; its standard
// output is read and counted, and checked for "ok":true.
runFigures runOnce(const std::string& driver, const std::string& request) {
  runFigures figures;
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return figures;
  const pid_t pid = fork();
  if (pid < 0) return figures;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execl(driver.c_str(), driver.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Requests are far below the pipe's capacity.
  if (write(in[1], request.data(), request.size()) < 0) figures.head = "cannot write the request";
  close(in[1]);
  char buf[65536];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    if (figures.head.size() < 4096) figures.head.append(buf, static_cast<size_t>(std::min<ssize_t>(n, 4096)));
    figures.outputBytes += static_cast<size_t>(n);
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return figures;
  figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.cpuMs = 1000.0 * (seconds(usage.ru_utime) + seconds(usage.ru_stime));
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && figures.head.find("\"ok\":true") != std::string::npos;
  return figures;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ownPeakMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 3) % 4 != 0) {
    std::fprintf(stderr, "usage: %s DRIVER RUNS NAME PEAK_MIB CPU_MS REQUEST [...]\n", argv[0]);
    return 2;
  }
  const std::string driver = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<benchCase> cases;
  for (int i = 3; i + 3 < argc; i += 4) {
    cases.push_back(benchCase{argv[i], std::atof(argv[i + 1]), std::atof(argv[i + 2]), argv[i + 3], {}, {}, 0});
  }

  for (int run = 0; run < runs; ++run) {
    for (benchCase& c : cases) {
      const runFigures figures = runOnce(driver, c.request);
      if (!figures.ok) {
        std::fprintf(stderr, "bench: %s failed: %s\n", c.name.c_str(), figures.head.c_str());
        return 1;
      }
      c.peaksMiB.push_back(figures.peakMiB);
      c.cpuMs.push_back(figures.cpuMs);
      c.outputBytes = figures.outputBytes;
    }
  }

  std::printf("runs: %d per case, interleaved; the runner's own peak (a floor under every figure): %.2f MiB\n", runs,
              ownPeakMiB());
  const double reference = median(cases.front().peaksMiB);
  bool met = true;
  for (const benchCase& c : cases) {
    const double peak = median(c.peaksMiB);
    const double worst = *std::max_element(c.peaksMiB.begin(), c.peaksMiB.end());
    const double cpu = median(c.cpuMs);
    const bool peakMet = worst <= c.peakTargetMiB;
    const bool cpuMet = c.cpuTargetMs <= 0 || cpu <= c.cpuTargetMs;
    met = met && peakMet && cpuMet;
    std::printf("%-22s peak %7.2f MiB (max %7.2f, target <= %5.1f %s, %5.2f x %s)  cpu %7.1f ms", c.name.c_str(), peak,
                worst, c.peakTargetMiB, peakMet ? "met" : "MISSED", peak / reference, cases.front().name.c_str(), cpu);
    if (c.cpuTargetMs > 0) std::printf(" (target <= %.0f %s)", c.cpuTargetMs, cpuMet ? "met" : "MISSED");
    std::printf("  output %zu bytes\n", c.outputBytes);
  }
  std::printf("targets: %s\n", met ? "all met" : "MISSED");
  return 0;
}
