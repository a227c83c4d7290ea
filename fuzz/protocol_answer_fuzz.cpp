// Camera answers as the driver reads them: decodeObject, the member rules,
// the writer's round trip of whatever was read, and reading the kept text
// again into memory set aside for it, as the probe document is written.
#include "brindlecap/json/reader.h"
#include "brindlecap/json/writer.h"
#include "brindlecap/protocol/answer.h"
#include "brindlecap/protocol/answer_detail.h"
#include "fuzz/check.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

std::string written(const brindlecap::json::answer& answer, uint32_t node) {
  return brindlecap::json::write(brindlecap::json::writtenFromFlatForm({answer, node}));
}

}  // namespace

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
  const json::view answer = decoded->root();
  check(answer.isObject() || answer.isNull(), "top level neither object nor null");

  // The member rules never fail and give the documented empties.
  (void)errorCode(answer);
  const json::view result = resultObject(answer);
  if (!answer.member("result").isObject()) check(result.isAbsent() && result.memberCount() == 0, "result of a non-object");
  (void)memberText(result, "stok");
  const json::view inner = memberObject(result, "data");
  const json::view types = memberList(inner, "encrypt_type");
  check(types.length() == 0 || memberValue(inner, "encrypt_type").isList(), "elements of a non-list");
  (void)stringListContains(memberValue(inner, "encrypt_type"), "3");
  if (const auto n = answer.member("error_code").number()) {
    const int64_t code = detail::truncatedCode(*n);
    // Truncation toward zero: the code never lies farther from zero than the number.
    if (*n >= 0 && *n < 9.2e18) check(code >= 0 && static_cast<double>(code) <= *n, "truncation of a positive");
    if (*n < 0 && *n > -9.2e18) check(code <= 0 && static_cast<double>(code) >= *n, "truncation of a negative");
  }

  // What was read writes out as text that reads back as the same answer, and
  // writing that again gives the same bytes.
  const std::string text = written(*decoded, 0);
  auto again = decodeObject(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  check(again.has_value(), "written answer does not read back");
  check(written(*again, 0) == text, "second write differs");

  // The kept text, read again into memory made for the sizes of the first
  // reading, gives the same flat form, and so the same bytes.
  json::answerWorkspace workspace(decoded->doc->sizes);
  const json::compactDocument* reread = workspace.read(*decoded->text);
  check(reread != nullptr, "kept text does not read again");
  check(reread->words == decoded->doc->words && reread->texts == decoded->doc->texts &&
            reread->members == decoded->doc->members,
        "reading again gives another flat form");
  check(json::write(json::writtenFromText({*decoded, 0})) == text, "written from the kept text differs");
  return 0;
}
