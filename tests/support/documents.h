// The documents the driver prints and the envelope it sends, written out the
// way the tests expect them, independently of the driver's own writer.
#pragma once

#include <string>
#include <string_view>

namespace brindlecap::testing {

// The text as a JSON string the way the driver writes one: quotes, backslashes
// and control characters escaped (\b \f \n \r \t, else \u00xx), "<", ">" and
// "&" as \u003c \u003e \u0026, U+2028 and U+2029 as \u2028 and \u2029,
// everything else as it stands. The text must be valid UTF-8.
[[nodiscard]] std::string jsonText(std::string_view text);

// The failure document the driver prints for the error text, line feed
// included.
[[nodiscard]] std::string failureDocument(std::string_view text);

// The set document the driver prints for the control as received and the
// camera's result as JSON text ("null" when it gave none), line feed included.
[[nodiscard]] std::string setDocument(std::string_view control, std::string_view resultJson);

// The command envelope for one camera method whose params are JSON text.
[[nodiscard]] std::string envelopeBytes(std::string_view method, std::string_view params);

}  // namespace brindlecap::testing
