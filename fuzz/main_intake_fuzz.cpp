// The request document as the driver reads it from standard input: the
// reader fed in chunks whose sizes come from the input, the decoding into the
// request record and the numeric value rule.
#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/main/intake.h"
#include "brindlecap/main/intake_detail.h"
#include "fuzz/check.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>

namespace {

using brindlecap::fuzzing::check;

// A byte source over the document that hands out at most the next chunk size
// per call and counts what it handed out.
struct chunkedSource {
  std::string_view document;
  std::string_view sizes;  // each byte one chunk size (1 to 256), cycled
  size_t offset = 0;
  size_t calls = 0;

  size_t read(char* buf, size_t cap) {
    check(cap > 0, "reader asked for zero bytes");
    size_t chunk = sizes.empty() ? cap : static_cast<size_t>(static_cast<uint8_t>(sizes[calls % sizes.size()])) + 1;
    ++calls;
    size_t n = std::min({chunk, cap, document.size() - offset});
    std::memcpy(buf, document.data() + offset, n);
    offset += n;
    return n;
  }
};

}  // namespace

// Input: one byte giving the number k of chunk-size bytes (mod 8), k bytes of
// chunk sizes, two bytes of a reading limit, then the document.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindlecap;
  if (size < 3) return -1;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t k = static_cast<uint8_t>(in[0]) % 8;
  if (in.size() < 3 + k) return -1;
  std::string_view sizes = in.substr(1, k);
  size_t limit = (static_cast<uint8_t>(in[1 + k]) << 8 | static_cast<uint8_t>(in[2 + k])) + 1;
  std::string_view document = in.substr(3 + k);

  // The same document read in one piece and in chunks gives the same outcome,
  // and the reader never takes more than the limit.
  chunkedSource whole{document, {}};
  auto once = json::readRequestDocument([&](char* b, size_t c) { return whole.read(b, c); }, limit);
  chunkedSource pieces{document, sizes};
  auto chunked = json::readRequestDocument([&](char* b, size_t c) { return pieces.read(b, c); }, limit);
  check(whole.offset <= limit && pieces.offset <= limit, "reader read past its limit");
  check(once.has_value() == chunked.has_value(), "chunking changed success");
  if (!once) {
    // The same text too: the faults that Boost.JSON's resumable path names
    // differently when a buffer boundary cuts them (lone surrogates) never
    // reach it.
    check(!once.error().message.empty(), "empty reader error");
    check(once.error().message == chunked.error().message, "chunking changed the error text");
  } else {
    check(once->isNull == chunked->isNull && once->members == chunked->members, "chunking changed the document");
    if (once->isNull) check(once->members.empty(), "null document with members");
  }

  // The driver's own intake under its real limit.
  chunkedSource stdinSource{document, sizes};
  auto request = readRequest([&](char* b, size_t c) { return stdinSource.read(b, c); });
  check(stdinSource.offset <= kMaxRequestBytes, "intake read past 65536 bytes");
  if (!request) {
    check(request.error().message.starts_with("invalid request: "), "intake error without its prefix");
    return 0;
  }
  // Texts always write out (invalid UTF-8 was already replaced).
  (void)json::write(json::value(request->Host));
  (void)json::write(json::value(request->Operation));

  const json::value before = request->Value;
  auto numeric = numericValue(request->Value);
  const json::numberText* literal = before.asNumberText();
  if (!numeric) {
    check(literal != nullptr, "numeric rule refused a non-number");
    const std::string& text = numeric.error().message;
    check(text.starts_with("invalid numeric value: parsing \"") &&
              (text.ends_with("\": invalid syntax") || text.ends_with("\": value out of range")),
          "numeric rule error text");
    return 0;
  }
  if (literal == nullptr) {
    check(*numeric == before, "numeric rule changed a non-number");
    return 0;
  }
  auto parsed = detail::parseInt64(literal->text);
  check(parsed.has_value(), "numeric rule accepted what parseInt64 refuses");
  const double* number = numeric->asNumber();
  check(number != nullptr && *number == static_cast<double>(*parsed), "numeric rule gave another number");
  check(std::trunc(*number) == *number, "numeric rule gave a fraction");
  return 0;
}
