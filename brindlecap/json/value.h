// The JSON tree that requests, method parameters and output documents are
// held in.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brindlecap::json {

struct value;

// Objects keep their members ordered by the bytes of their keys, which is the
// order the writer must emit them in anyway.
using object = std::map<std::string, value, std::less<>>;
using list = std::vector<value>;

// JSON null, as distinct from an absent value.
struct null {
  bool operator==(const null&) const = default;
};

// A number as the literal text it was written with; only the request reader
// makes these, so that the numeric value rule can see the text.
struct numberText {
  std::string text;
  bool operator==(const numberText&) const = default;
};

struct compactDocument;
struct compactSizes;

// A part of a camera answer, written straight from the flat form it was read
// into: the word index of the value in the shared document.
struct compact {
  std::shared_ptr<const compactDocument> doc;
  uint32_t node = 0;
  bool operator==(const compact&) const = default;
};

// A part of a camera answer kept as the text the answer was read from, which
// costs at most that text whatever the answer's shape; the writer reads the
// text again, into memory it sets aside before writing, and writes the value
// at word index node. sizes are what the first reading took.
struct storedAnswer {
  std::shared_ptr<const std::string> text;
  uint32_t node = 0;
  std::shared_ptr<const compactSizes> sizes;
  bool operator==(const storedAnswer&) const = default;
};

// The values this program builds: absent (std::monostate), null, boolean,
// 64-bit float, text, literal number, list, object; and, as leaves that the
// writer writes as they stand, parts of camera answers. Camera answers are
// never unfolded into this tree: they are read through json::view.
struct value {
  std::variant<std::monostate, null, bool, double, std::string, numberText, list, object, compact, storedAnswer> data;

  value() = default;
  value(null v) : data(v) {}
  value(bool v) : data(v) {}
  value(double v) : data(v) {}
  value(int v) : data(static_cast<double>(v)) {}
  value(int64_t v) : data(static_cast<double>(v)) {}
  value(std::string v) : data(std::move(v)) {}
  value(std::string_view v) : data(std::string(v)) {}
  value(const char* v) : data(std::string(v)) {}
  value(numberText v) : data(std::move(v)) {}
  value(list v) : data(std::move(v)) {}
  value(object v) : data(std::move(v)) {}
  value(compact v) : data(std::move(v)) {}
  value(storedAnswer v) : data(std::move(v)) {}

  // Copying, assigning, destroying and comparing walk nested lists and objects
  // with an explicit stack rather than by recursion, so that a value nested
  // thousands deep cannot exhaust the call stack.
  value(const value& other);
  value(value&& other) noexcept = default;
  value& operator=(const value& other);
  value& operator=(value&& other) noexcept;
  ~value();

  // The accessors return a null pointer for a value of another kind; a part
  // of a camera answer is of no kind of the tree's.
  [[nodiscard]] bool isAbsent() const { return std::holds_alternative<std::monostate>(data); }
  [[nodiscard]] bool isNull() const { return std::holds_alternative<null>(data); }
  [[nodiscard]] bool isObject() const { return std::holds_alternative<object>(data); }
  [[nodiscard]] const bool* asBool() const { return std::get_if<bool>(&data); }
  [[nodiscard]] const double* asNumber() const { return std::get_if<double>(&data); }
  [[nodiscard]] const std::string* asText() const { return std::get_if<std::string>(&data); }
  [[nodiscard]] const numberText* asNumberText() const { return std::get_if<numberText>(&data); }
  [[nodiscard]] const list* asList() const { return std::get_if<list>(&data); }
  [[nodiscard]] const object* asObject() const { return std::get_if<object>(&data); }

  // Equal values are of the same kind with equal contents; parts of camera
  // answers are equal when they write the same text.
  bool operator==(const value& other) const;
};

}  // namespace brindlecap::json
