// Camera answers as the driver reads them: decodeObject, the member rules,
// and the writer's round trip of whatever was read.
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/answer_detail.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindlecap;
  using fuzzing::check;
  std::span<const uint8_t> body(data, size);
  auto decoded = decodeObject(body);
  if (!decoded) {
    check(decoded.error().message == "camera returned invalid JSON", "decodeObject error text");
    check(!decoded.error().protocol.has_value(), "decodeObject error carries a code");
    return 0;
  }
  const json::object& answer = *decoded;

  // The member rules never fail and give the documented empties.
  (void)errorCode(answer);
  const json::object& result = resultObject(answer);
  auto member = answer.find("result");
  if (member == answer.end() || member->second.asObject() == nullptr) check(result.empty(), "result of a non-object");
  (void)memberText(result, "stok");
  const json::object& inner = memberObject(result, "data");
  (void)memberList(inner, "encrypt_type");
  if (auto types = inner.find("encrypt_type"); types != inner.end()) (void)stringListContains(types->second, "3");
  for (const auto& [key, v] : answer) {
    if (const double* n = v.asNumber()) {
      int64_t code = detail::truncatedCode(*n);
      // Truncation toward zero: the code never lies farther from zero than the number.
      if (*n >= 0 && *n < 9.2e18) check(code >= 0 && static_cast<double>(code) <= *n, "truncation of a positive");
      if (*n < 0 && *n > -9.2e18) check(code <= 0 && static_cast<double>(code) >= *n, "truncation of a negative");
    }
  }

  // What was read writes out as text that reads back as the same object, and
  // writing that again gives the same bytes.
  std::string text = json::write(json::value(answer));
  auto again = decodeObject(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  check(again.has_value(), "written answer does not read back");
  check(*again == answer, "round trip changed the answer");
  check(json::write(json::value(*again)) == text, "second write differs");
  return 0;
}
