// Output documents, written with write(2) so that nothing sits in a buffer
// when the process ends at once.
#include "brindlecap/main/output.h"

#include "brindlecap/json/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

namespace brindlecap {

json::object failureDocument(std::string_view text) {
  return json::object{{"error", text}, {"ok", false}};
}

namespace {

// Written by the same writer as every other document, before the run starts.
const std::string kOutOfMemoryDocument = json::write(failureDocument("out of memory")) + "\n";

}  // namespace

json::object setDocument(std::string_view control, const std::optional<json::answerPart>& result) {
  json::object document;
  document["control"] = control;
  document["ok"] = true;
  document["result"] = result ? json::writtenFromFlatForm(*result) : json::value(json::null{});
  return document;
}

json::object withTrace(json::object document, const wireTrace* trace) {
  if (trace != nullptr) document["trace"] = traceList(*trace);
  return document;
}

void writeText(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

result<void> writeResult(const json::value& value) {
  // Written as it is produced: a document of many megabytes is never held
  // whole beside the values it is made of. The writer takes all it needs
  // before the first piece, so it either fails before any byte or writes the
  // document to its end.
  auto written = json::write(value, [](std::string_view piece) { writeText(piece); });
  if (!written) return written;
  writeText("\n");
  return {};
}

void fail(std::string_view text, const wireTrace* trace) {
  try {
    if (!writeResult(withTrace(failureDocument(text), trace))) failOutOfMemory();
  } catch (const std::bad_alloc&) {
    failOutOfMemory();
  }
  std::exit(1);
}

void fail(const failure& error, const wireTrace* trace) {
  if (ranOutOfMemory(error)) failOutOfMemory();
  fail(error.message, trace);
}

void failOutOfMemory() {
  writeText(kOutOfMemoryDocument);
  std::exit(1);
}

}  // namespace brindlecap
