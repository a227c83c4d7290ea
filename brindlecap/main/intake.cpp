// Request intake: field matching, type checks and the numeric value rule.
#include "brindlecap/main/intake.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/main/intake_detail.h"
#include "brindlecap/text/text.h"

#include <array>
#include <limits>
#include <utility>

namespace brindlecap {
namespace {

// One of text, secret and flag names the field a member goes to; none does
// for Value.
struct fieldSpec {
  std::string_view key;
  std::string request::*text = nullptr;
  secretText request::*secret = nullptr;
  bool request::*flag = nullptr;
};

const std::array<fieldSpec, 7> kFields = {{
    {"host", &request::Host},
    {"username", &request::Username},
    {"password", nullptr, &request::Password},
    {"operation", &request::Operation},
    {"control", &request::Control},
    {"value"},
    {"trace", nullptr, nullptr, &request::Trace},
}};

const fieldSpec* findField(std::string_view key) {
  for (const auto& field : kFields) {
    if (field.key == key) return &field;
  }
  for (const auto& field : kFields) {
    if (text::equalFold(field.key, key)) return &field;
  }
  return nullptr;
}

std::string_view kindName(const json::value& v) {
  if (v.asBool() != nullptr) return "boolean";
  if (v.asNumber() != nullptr || v.asNumberText() != nullptr) return "number";
  if (v.asList() != nullptr) return "array";
  if (v.asObject() != nullptr) return "object";
  return "value";
}

result<request> decodeRequest(const json::requestDocument& document) {
  request out;
  // The flag is judged once every member is read, so that a later
  // occurrence replaces a wrong earlier one rather than failing on it.
  const fieldSpec* flag = nullptr;
  const json::requestMember* flagMember = nullptr;
  for (const auto& member : document.members) {
    const fieldSpec* field = findField(member.key);
    if (field == nullptr) continue;
    if (field->flag != nullptr) {
      flag = field;
      flagMember = &member;
      continue;
    }
    if (field->text == nullptr && field->secret == nullptr) {
      if (member.text) out.Value = json::value(member.text->view());
      else out.Value = member.v.isNull() ? json::value() : member.v;
      continue;
    }
    if (member.v.isNull()) continue;
    if (!member.text) {
      return failWith("invalid request: cannot read " + std::string(kindName(member.v)) + " into field " +
                      text::quote(field->key) + " of type string");
    }
    if (field->secret != nullptr) out.*(field->secret) = *member.text;
    else out.*(field->text) = std::string(member.text->view());
  }
  // A text member holds no value of its own (v is absent, not null), so it
  // fails as any other kind does.
  if (flag != nullptr && (flagMember->text || !flagMember->v.isNull())) {
    const bool* on = flagMember->text ? nullptr : flagMember->v.asBool();
    if (on == nullptr) return failWith("invalid request: " + std::string(flag->key) + " must be true or false");
    out.*(flag->flag) = *on;
  }
  return out;
}

}  // namespace

result<request> readRequest(const std::function<size_t(char*, size_t)>& read) {
  auto document = json::readRequestDocument(read, kMaxRequestBytes);
  if (!document) {
    if (ranOutOfMemory(document.error())) return outOfMemory();
    return failWith("invalid request: " + document.error().message);
  }
  return decodeRequest(*document);
}

namespace detail {

result<int64_t> parseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return failWith("parsing " + text::quote(text) + ": invalid syntax");
  for (char c : digits) {
    if (c < '0' || c > '9') return failWith("parsing " + text::quote(text) + ": invalid syntax");
  }
  // Accumulate toward the negative side, whose range is one larger.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t n = 0;
  for (char c : digits) {
    int d = c - '0';
    if (n < (kMin + d) / 10) return failWith("parsing " + text::quote(text) + ": value out of range");
    n = n * 10 - d;
  }
  if (negative) return n;
  if (n == kMin) return failWith("parsing " + text::quote(text) + ": value out of range");
  return -n;
}

}  // namespace detail

result<json::value> numericValue(json::value value) {
  const json::numberText* number = value.asNumberText();
  if (number == nullptr) return value;
  auto n = detail::parseInt64(number->text);
  if (!n) return failWith("invalid numeric value: " + n.error().message);
  return json::value(static_cast<double>(*n));
}

}  // namespace brindlecap
