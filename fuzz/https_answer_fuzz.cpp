// The HTTPS client's answer path from bytes in memory: answerReader (heads,
// interim heads, chunked framing, gzip inflation, the byte limit) fed in
// pieces of a size taken from the input and ended cleanly or cut off, the
// same bytes fed at once, and the target of any redirect it finds.
#include "brindlecap/https/https_parts.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using namespace brindlecap;
using fuzzing::check;

struct outcome {
  bool failed = false;
  std::string error;
  int status = 0;
  std::string location;
  bytes body;

  bool operator==(const outcome&) const = default;
};

bool knownReadError(const std::string& message) {
  constexpr std::string_view kPrefix = "camera response failed: ";
  return (message.starts_with(kPrefix) && message.size() > kPrefix.size()) ||
         message == "camera response has invalid gzip data" || message == "camera response has truncated gzip data";
}

// Feeds the answer in pieces (0: all at once) the way the client reads its
// connection, checking on the way that nothing beyond the limits is held.
outcome read(std::span<const uint8_t> answer, size_t piece, bool clean, size_t cap, size_t limit) {
  answerReader reader(cap, limit);
  outcome out;
  auto fail = [&](const failure& f) {
    check(knownReadError(f.message), "answer error text");
    out.failed = true;
    out.error = f.message;
    return out;
  };
  while (!answer.empty() && !reader.done()) {
    const size_t n = piece == 0 ? answer.size() : std::min(piece, answer.size());
    auto put = reader.put(answer.first(n));
    answer = answer.subspan(n);
    check(reader.held() <= limit, "more input held than the limit");
    check(reader.answer().body.capacity() <= cap, "body buffer beyond the cap");
    if (!put) return fail(put.error());
  }
  if (!reader.done()) {
    auto ended = reader.end(clean);
    if (!ended) return fail(ended.error());
    check(reader.done(), "ended without an answer");
  }
  const httpsAnswer& got = reader.answer();
  out.status = got.status;
  out.location = std::string(reader.redirectLocation());
  out.body = got.body;
  check(got.status >= 0 && got.status <= 999, "status out of range");
  check(got.status == 101 || got.status < 100 || got.status > 199, "an interim answer taken as final");
  check(got.body.size() <= cap && got.body.capacity() <= cap, "body beyond the cap");
  check(out.location.empty() || got.body.empty(), "a redirect's body read");
  return out;
}

// Whatever a Location says, the next request stays a clean path at the
// camera.
void checkRedirectTarget(std::string_view location) {
  auto target = redirectTarget("/stok=5ce1/ds?x=1", location);
  if (!target) {
    const std::string& m = target.error().message;
    check(m == "camera request path holds a control character" ||
              m.starts_with("camera redirect location is not a valid URL: "),
          "redirect error text");
    return;
  }
  check(target->starts_with('/'), "redirect target without its root");
  for (unsigned char c : *target) check(c > 0x20 && c < 0x7f && c != '#', "redirect target byte");
}

}  // namespace

// Input: a piece size (0: the whole answer at once), a flag byte (bit 0: the
// connection ends cleanly), two bytes of the body cap (1 to 4096), a header
// limit byte (0: the client's own, else 16 times it), then the answer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return -1;
  const size_t piece = data[0];
  const bool clean = (data[1] & 1) != 0;
  const size_t cap = 1 + ((static_cast<size_t>(data[2]) << 8 | data[3]) % 4096);
  const size_t limit = data[4] == 0 ? kHeaderLimit : 16 * static_cast<size_t>(data[4]);
  std::span<const uint8_t> answer(data + 5, size - 5);

  const outcome pieces = read(answer, piece, clean, cap, limit);
  // How the bytes were cut must not matter, but for the text of a failure:
  // once a head needs more bytes, the parser waits for its end before it
  // looks again, so a malformed head cut short reads "partial message"
  // where the whole of it reads, say, "bad version".
  const outcome whole = read(answer, 0, clean, cap, limit);
  check(whole.failed == pieces.failed, "success depends on the pieces");
  if (!whole.failed) check(whole == pieces, "answer depends on the pieces");
  if (!pieces.failed && !pieces.location.empty()) checkRedirectTarget(pieces.location);
  return 0;
}
