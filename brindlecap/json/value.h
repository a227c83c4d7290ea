// The dynamic JSON value that requests, camera answers, method parameters and
// output documents are held in.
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

// JSON text that this program's writer already made, written again as it
// stands. A camera's answer may decode to a tree of a million values; kept as
// its compact text it costs its length rather than the tree's many times that.
struct writtenJSON {
  std::string text;
  bool operator==(const writtenJSON&) const = default;
};

struct compactDocument;

// A value still in the flat form of the camera answer it was read from: the
// word index of the value in the shared document.
struct compact {
  std::shared_ptr<const compactDocument> doc;
  uint32_t node = 0;
  bool operator==(const compact&) const = default;
};

// Absent (std::monostate), null, boolean, 64-bit float, text, literal number,
// list, object, already written JSON text, or a value of a camera answer
// still in its flat form.
//
// A compact value unfolds one level, in place, when an accessor of its own
// kind first reads it: a list or object becomes one whose own lists and
// objects are still compact. So reading a few members of an answer unfolds only those,
// and the writer writes the rest straight from the flat form. Unfolding
// changes the representation only, never the value, which is why it happens
// behind const.
struct value {
  mutable std::variant<std::monostate, null, bool, double, std::string, numberText, list, object, writtenJSON, compact>
      data;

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
  value(writtenJSON v) : data(std::move(v)) {}
  value(compact v) : data(std::move(v)) {}

  // Copying, assigning, destroying and comparing walk nested lists and objects
  // with an explicit stack rather than by recursion, so that a camera answer
  // nested as deep as the reader allows cannot exhaust the call stack.
  value(const value& other);
  value(value&& other) noexcept = default;
  value& operator=(const value& other);
  value& operator=(value&& other) noexcept;
  ~value();

  // The accessors return a null pointer for a value of another kind, and
  // leave a compact value of another kind folded.
  [[nodiscard]] bool isAbsent() const { return std::holds_alternative<std::monostate>(data); }
  [[nodiscard]] bool isNull() const;
  [[nodiscard]] bool isObject() const;
  [[nodiscard]] const bool* asBool() const;
  [[nodiscard]] const double* asNumber() const;
  [[nodiscard]] const std::string* asText() const;
  [[nodiscard]] const numberText* asNumberText() const { return std::get_if<numberText>(&data); }
  [[nodiscard]] const list* asList() const;
  [[nodiscard]] const object* asObject() const;

  // Equal values are of the same kind with equal contents, compact or not.
  bool operator==(const value& other) const;
};

}  // namespace brindlecap::json
