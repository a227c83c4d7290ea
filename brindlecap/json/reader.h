// The two JSON readers: the request reader, which reads one document from a
// byte source into a tree and keeps numbers as their literal text, and the
// camera-answer reader, which reads into the flat form, makes every number a
// 64-bit float and refuses anything after the value.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::json {

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxAnswerDepth = 10000;

// A member of the request object. Any text there may be the password, so a
// text member keeps its text in secret storage rather than in the value.
struct requestMember {
  std::string key;
  value v;                         // absent for a text member
  std::optional<secretText> text;  // the text of a text member
  bool operator==(const requestMember&) const = default;
};

// The request document: either the JSON null, or the members of the top-level
// object in document order with duplicates kept, so that the caller can match
// keys without regard to case and let the later occurrence win.
struct requestDocument {
  bool isNull = false;
  std::vector<requestMember> members;
};

// Reads one JSON value from the source, which fills buf with at most cap
// bytes and returns how many it wrote, 0 at the end of input. Reading stops as
// soon as the value is complete, so the caller's writer may keep the stream
// open; at most limit bytes are asked for, and the end of input is assumed
// there. Numbers anywhere become numberText; invalid UTF-8 in strings and keys
// is replaced by U+FFFD; in nested objects a later duplicate key wins.
// Fails with "unexpected end of JSON input" on empty or truncated input (a
// value not complete within limit bytes included), with the parser's own
// description on malformed input or nesting deeper than kMaxAnswerDepth, and
// with "cannot read a JSON <kind> as the request object" when the top-level
// value is a list, string, number or boolean.
[[nodiscard]] result<requestDocument> readRequestDocument(
    const std::function<size_t(char* buf, size_t cap)>& read, size_t limit);

// Reads the text as exactly one JSON value (white space around it allowed)
// into the flat form, with every number a 64-bit float read from its literal
// text (so -0 stays negative zero; a number too small for a double reads as
// zero of its sign). Invalid UTF-8 in strings and keys is replaced by U+FFFD;
// a later duplicate key wins. Fails with the parser's own description on
// malformed input, trailing text or nesting deeper than kMaxAnswerDepth, with
// "number out of range" for a number too large for a double, and with
// outOfMemory when memory runs out.
[[nodiscard]] result<answer> readAnswer(std::string_view text);

// Field by field, the larger of two records of sizes.
[[nodiscard]] compactSizes largest(const compactSizes& a, const compactSizes& b);

struct readerMemory;

// Memory set aside for reading again texts that readAnswer has read: made
// for the largest of their sizes, it reads any of them without asking for
// more, so that a document can be written from them once its first byte is
// out. Making it throws std::bad_alloc when the memory is not there.
class answerWorkspace {
 public:
  explicit answerWorkspace(const compactSizes& most);
  answerWorkspace(const answerWorkspace&) = delete;
  answerWorkspace& operator=(const answerWorkspace&) = delete;
  ~answerWorkspace();

  // The flat form of the text (an answer's text as readAnswer kept it), valid
  // until the next read; null should the text not read as it did before.
  [[nodiscard]] const compactDocument* read(std::string_view text);

 private:
  std::unique_ptr<readerMemory> memory_;
};

}  // namespace brindlecap::json
