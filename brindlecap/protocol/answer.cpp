// Reading camera answers: the camera is outside our control, so every member
// read here has a defined value whatever type the camera sent.
#include "brindlecap/protocol/answer.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/protocol/answer_detail.h"

#include <limits>

namespace brindlecap {
namespace {

// The fallbacks are made once and outlive every answer, so that a member
// read from one may be held after it is gone.
const json::value& absentValue() {
  static const json::value absent;
  return absent;
}

const json::object& emptyObject() {
  static const json::object empty;
  return empty;
}

const json::list& emptyList() {
  static const json::list empty;
  return empty;
}

}  // namespace

namespace detail {

int64_t truncatedCode(double v) {
  // 2^63 itself is out of range, and converting an out-of-range double is
  // undefined, so the range is checked first; INT64_MIN is what the x86
  // conversion instruction gives for all of these, and it is never 0.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (!(v >= -kTwo63 && v < kTwo63)) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace detail

result<json::object> decodeObject(std::span<const uint8_t> body) {
  auto decoded = json::readWholeValue(textView(body));
  if (!decoded) return failWith("camera returned invalid JSON");
  if (decoded->isNull()) return json::object{};
  // Unfolds the top level alone; the members stay compact until read.
  if (decoded->asObject() == nullptr) return failWith("camera returned invalid JSON");
  return std::move(std::get<json::object>(decoded->data));
}

const json::value& memberValue(const json::object& o, std::string_view key) {
  const auto it = o.find(key);
  return it == o.end() ? absentValue() : it->second;
}

double memberNumber(const json::object& o, std::string_view key) {
  const double* number = memberValue(o, key).asNumber();
  return number == nullptr ? 0 : *number;
}

int64_t memberCode(const json::object& o, std::string_view key) { return detail::truncatedCode(memberNumber(o, key)); }

int64_t errorCode(const json::object& o) { return memberCode(o, "error_code"); }

std::string memberText(const json::object& o, std::string_view key) {
  const std::string* text = memberValue(o, key).asText();
  return text == nullptr ? std::string() : *text;
}

const json::object& objectOf(const json::value& v) {
  const json::object* object = v.asObject();
  return object == nullptr ? emptyObject() : *object;
}

const json::object& memberObject(const json::object& o, std::string_view key) {
  return objectOf(memberValue(o, key));
}

const json::list& memberList(const json::object& o, std::string_view key) {
  const json::list* list = memberValue(o, key).asList();
  return list == nullptr ? emptyList() : *list;
}

const json::object& resultObject(const json::object& o) { return memberObject(o, "result"); }

bool stringListContains(const json::value& v, std::string_view want) {
  const json::list* items = v.asList();
  if (items == nullptr) return false;
  for (const json::value& item : *items) {
    const std::string* text = item.asText();
    if (text != nullptr && *text == want) return true;
  }
  return false;
}

}  // namespace brindlecap
