// Output documents, written with write(2) so that nothing sits in a buffer
// when the process ends at once.
#include "brindlecap/main/output.h"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "brindlecap/json/writer.h"

namespace brindlecap {

json::object failureDocument(std::string_view text) {
  return json::object{{"error", text}, {"ok", false}};
}

json::object setDocument(std::string_view control, std::optional<json::object> result) {
  // Built member by member: an initializer list would copy the camera's
  // result, which may be a large tree.
  json::object document;
  document["control"] = control;
  document["ok"] = true;
  document["result"] = result ? json::value(std::move(*result)) : json::value(json::null{});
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
  // The line end goes out on its own rather than being appended, which could
  // copy a document of many megabytes once more.
  writeText(json::write(value));
  writeText("\n");
}

void fail(std::string_view text) {
  writeResult(failureDocument(text));
  _exit(1);
}

void fail(const failure& error) { fail(error.message); }

}  // namespace brindlecap
