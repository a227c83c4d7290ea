// The documents a run prints, and the two ways of printing them.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"
#include "brindlecap/protocol/trace.h"

#include <optional>
#include <string_view>

namespace brindlecap {

// {"error": text, "ok": false}.
[[nodiscard]] json::object failureDocument(std::string_view text);

// {"control": control as received, "ok": true, "result": the object or null},
// the object written straight from the answer's flat form.
[[nodiscard]] json::object setDocument(std::string_view control, const std::optional<json::answerPart>& result);

// The document with the run's trace as its "trace" member, when the request
// asked for one (trace not null); otherwise the document as it is.
[[nodiscard]] json::object withTrace(json::object document, const wireTrace* trace);

// Writes the text to standard output whole; a failed write is ignored, since
// there is nowhere left to report it.
void writeText(std::string_view text);

// Writes the value as one JSON document and a "\n" to standard output.
// Fails with outOfMemory, having written nothing, when the memory writing
// takes is not there; once the first byte is out, the document is written
// to its end.
[[nodiscard]] result<void> writeResult(const json::value& value);

// Writes the failure document for the text, with the trace when there is
// one, and ends the process with status 1, through exit, so that the leak
// check of a sanitizer build still runs. A failure that ran out of memory,
// or a document that cannot be built for lack of it, gives the out-of-memory
// document, without a trace.
[[noreturn]] void fail(std::string_view text, const wireTrace* trace = nullptr);
[[noreturn]] void fail(const failure& error, const wireTrace* trace = nullptr);

// The same for "out of memory", from a text made at start-up: once an
// allocation has failed, reporting it must not need another.
[[noreturn]] void failOutOfMemory();

}  // namespace brindlecap
