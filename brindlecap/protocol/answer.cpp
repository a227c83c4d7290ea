// Reading camera answers: the camera is outside our control, so every member
// read here has a defined value whatever type the camera sent.
#include "brindlecap/protocol/answer.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/protocol/answer_detail.h"

#include <limits>
#include <utility>

namespace brindlecap {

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

result<json::answer> decodeObject(std::span<const uint8_t> body) {
  auto decoded = json::readAnswer(textView(body));
  if (!decoded) {
    if (ranOutOfMemory(decoded.error())) return outOfMemory();
    return failWith("camera returned invalid JSON");
  }
  const json::view top = decoded->root();
  if (!top.isObject() && !top.isNull()) return failWith("camera returned invalid JSON");
  return decoded;
}

json::view memberValue(json::view o, std::string_view key) { return o.member(key); }

double memberNumber(json::view o, std::string_view key) { return o.member(key).number().value_or(0); }

int64_t memberCode(json::view o, std::string_view key) { return detail::truncatedCode(memberNumber(o, key)); }

int64_t errorCode(json::view o) { return memberCode(o, "error_code"); }

std::string memberText(json::view o, std::string_view key) {
  return std::string(o.member(key).text().value_or(std::string_view()));
}

json::view objectOf(json::view v) { return v.isObject() ? v : json::view(); }

json::view memberObject(json::view o, std::string_view key) { return objectOf(o.member(key)); }

json::view memberList(json::view o, std::string_view key) {
  const json::view v = o.member(key);
  return v.isList() ? v : json::view();
}

json::view resultObject(json::view o) { return memberObject(o, "result"); }

bool stringListContains(json::view v, std::string_view want) {
  for (const json::view item : v) {
    if (item.text() == want) return true;
  }
  return false;
}

}  // namespace brindlecap
