// The one error record of the program and the result type built on it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace brindlecap {

// A failure the camera reported with a code.
struct protocolError {
  int64_t Code = 0;
  std::string Text;

  // "camera returned error <code>" or "camera returned error <code>: <text>".
  [[nodiscard]] std::string message() const {
    std::string out = "camera returned error " + std::to_string(Code);
    if (!Text.empty()) out += ": " + Text;
    return out;
  }
};

// An error travelling upward: its text, plus the camera's code when the camera
// reported one. outOfMemory marks a run that could not get the memory it
// needed, wherever that happened: it ends the run with "out of memory",
// however far down it was met (a probe row included).
struct failure {
  std::string message;
  std::optional<protocolError> protocol;
  bool outOfMemory = false;
};

// Every fallible function returns this.
template <typename T>
using result = std::expected<T, failure>;

// A plain failure with the given text.
[[nodiscard]] inline std::unexpected<failure> failWith(std::string message) {
  return std::unexpected(failure{std::move(message), std::nullopt});
}

// A failure carrying the camera's code; its text is the code's message.
[[nodiscard]] inline std::unexpected<failure> failWith(protocolError error) {
  std::string message = error.message();
  return std::unexpected(failure{std::move(message), std::move(error)});
}

// The failure of a step that ran out of memory. Its text is a literal short
// enough for the string's own inline buffer, so making it needs no memory.
[[nodiscard]] inline std::unexpected<failure> outOfMemory() {
  return std::unexpected(failure{"out of memory", std::nullopt, true});
}

// Whether the failure means that memory ran out: marked so where our code
// met it, or passed on in a library's own words within its text: OpenSSL's
// "malloc failure" (Asio adds the library's name after it) or the system's
// "cannot allocate memory" (ENOMEM). Only our own texts and the libraries'
// reach a failure, never the camera's.
[[nodiscard]] inline bool ranOutOfMemory(const failure& f) {
  if (f.outOfMemory) return true;
  const std::string_view text = f.message;
  for (std::string_view words : {"malloc failure", "cannot allocate memory", "Cannot allocate memory"}) {
    if (text.find(words) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace brindlecap
