// The JSON writer whose exact bytes are part of the program's contract.
#pragma once

#include "brindlecap/bytes.h"
#include "brindlecap/failure.h"
#include "brindlecap/json/value.h"

#include <functional>
#include <string>
#include <string_view>

namespace brindlecap::json {

// Compact JSON text of the value: members of every object in ascending byte
// order of their keys; quotation mark, backslash and control characters
// escaped (\b \t \n \f \r, others as \u00XX), "<" ">" "&" as \u003c \u003e
// \u0026, U+2028 and U+2029 escaped, invalid UTF-8 replaced by U+FFFD, "/"
// left alone; numbers in the shortest form that reads back as the same double
// (integral values below 1e21 without fraction or exponent, exponent form
// below 1e-6 and from 1e21 up, as 1e-7 and 1e+21). An absent value, and a
// non-finite number (which no reader produces), is written as null. A literal
// number is written as it stands, and a part of a camera answer from its flat
// form (or from its text, read again). No line end is added.
[[nodiscard]] std::string write(const value& v);

// Writes the same text to sink in pieces of at most 64 KiB, in order, so
// that a document of many megabytes is never held whole. Everything writing
// takes (the buffer, the walks' stacks, the memory for reading again the
// answers kept as text) is set aside before the first piece goes out, so
// once the sink has seen a byte the document is written to its end. Fails
// with outOfMemory, before any piece, when that memory is not there.
[[nodiscard]] result<void> write(const value& v, const std::function<void(std::string_view)>& sink);

// Appends the text as a JSON string, spelt exactly as write spells one, to
// out: for a body that holds a password digest and is written straight into
// secret storage.
void appendString(secretText& out, std::string_view s);

}  // namespace brindlecap::json
