// Output documents, written with write(2) so that nothing sits in a buffer
// when the process ends at once.
#include "brindlecap/main/output.h"

#include "brindlecap/json/writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

json::object setDocument(std::string_view control, std::optional<json::value> result) {
  // Built member by member: an initializer list would copy the camera's
  // result, which may be a large tree.
  json::object document;
  document["control"] = control;
  document["ok"] = true;
  document["result"] = result ? std::move(*result) : json::value(json::null{});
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

void writeResult(const json::value& value) {
  // Written as it is produced: a document of many megabytes is never held
  // whole beside the values it is made of.
  json::write(value, [](std::string_view piece) { writeText(piece); });
  writeText("\n");
}

void fail(std::string_view text, const wireTrace* trace) {
  writeResult(withTrace(failureDocument(text), trace));
  std::exit(1);
}

void fail(const failure& error, const wireTrace* trace) { fail(error.message, trace); }

void failOutOfMemory() {
  writeText(kOutOfMemoryDocument);
  std::exit(1);
}

}  // namespace brindlecap
