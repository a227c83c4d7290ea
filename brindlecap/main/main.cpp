// The program: one request from standard input, one document on standard
// output, exit status 0 or 1.
#include "brindlecap/control/controls.h"
#include "brindlecap/main/confine.h"
#include "brindlecap/main/intake.h"
#include "brindlecap/main/output.h"
#include "brindlecap/protocol/client.h"
#include "brindlecap/text/text.h"

#include <fcntl.h>
#include <malloc.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

namespace {

// The build passes the project's version, the one the packages and the manual
// pages carry too.
constexpr std::string_view kVersionLine = "merrowfen-brindlecap " BRINDLECAP_VERSION "\n";
constexpr std::chrono::nanoseconds kRequestTimeout = std::chrono::seconds(8);

// Nothing may reach standard error, not even from a library, so it is pointed
// at /dev/null. The descriptor stays open: were it closed, the next socket
// could take number 2 and receive whatever a library writes there.
void silenceStandardError() {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (fd != STDERR_FILENO) {
    ::dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) ::close(fd);
  }
}

size_t readStandardInput(char* buffer, size_t size) {
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return 0;
  }
}

// The run up to its one document. A failure comes back as the value, so that
// every object of the run, the session and its secrets above all, is gone
// (and wiped) by the time main reports it; the trace, which holds none,
// stays for the failure document.
brindlecap::result<void> run(std::optional<brindlecap::wireTrace>& trace) {
  using namespace brindlecap;
  auto incoming = readRequest(readStandardInput);
  if (!incoming) return std::unexpected(incoming.error());
  request& req = *incoming;
  if (req.Trace) trace.emplace();
  wireTrace* const traced = trace ? &*trace : nullptr;

  auto value = numericValue(std::move(req.Value));
  if (!value) return std::unexpected(value.error());

  auto session = newCameraClient(req.Host, req.Username, req.Password.view(), kRequestTimeout, traced);
  if (!session) return std::unexpected(session.error());
  req.Password.clear();
  // Everything the run needs from the host is at hand: from here on it only
  // talks to the camera and writes its document.
  auto confined = confine(landlockABI());
  if (!confined) return std::unexpected(confined.error());

  if (req.Operation == "set") {
    auto login = authenticate(std::move(*session));
    if (!login) return std::unexpected(login.error());
    auto answer = setCameraControl(*login, req.Control, *value);
    if (!answer) return std::unexpected(answer.error());
    return writeResult(withTrace(setDocument(req.Control, *answer), traced));
  }
  if (req.Operation == "probe" || req.Operation == "state") {
    auto login = authenticate(std::move(*session));
    if (!login) return std::unexpected(login.error());
    auto document = probeCamera(*login);
    if (!document) return std::unexpected(document.error());
    return writeResult(withTrace(std::move(*document), traced));
  }
  return failWith("unsupported operation " + text::quote(req.Operation));
}

}  // namespace

int main(int argc, char** argv) {
  // Before the request, and with it the password, is read.
  brindlecap::disableCoreDumps();
  // A run holds a few large buffers at a time (an answer body, its decoded
  // form, the text of each probe row's answer). Left to the heap, their freed pages
  // stay resident and scattered, and a probe of large answers ratchets its
  // memory up row by row; served by mmap at a fixed threshold, each goes back
  // to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // A reader that has gone away must not kill the run; the write just fails.
  ::signal(SIGPIPE, SIG_IGN);
  silenceStandardError();

  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    brindlecap::writeText(kVersionLine);
    return 0;
  }
  // A last resort: our code throws nothing, but the standard library can
  // (allocation above all), and a crash would leave no document at all.
  std::optional<brindlecap::wireTrace> trace;  // kept only when the request asks for it
  try {
    auto outcome = run(trace);
    if (!outcome) brindlecap::fail(outcome.error(), trace ? &*trace : nullptr);
    return 0;
  } catch (const std::bad_alloc&) {
    brindlecap::failOutOfMemory();
  } catch (const std::exception& e) {
    brindlecap::fail(e.what(), trace ? &*trace : nullptr);
  } catch (...) {
    brindlecap::fail("unexpected internal error", trace ? &*trace : nullptr);
  }
}
