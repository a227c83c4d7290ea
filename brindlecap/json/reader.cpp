// Both JSON readers, on Boost.JSON's event parser with a handler that builds
// our own value type through an explicit stack.
#include "brindlecap/json/reader.h"

#include "brindlecap/json/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <version>

#include <string.h>

#if !defined(__cpp_lib_to_chars)
#include <locale.h>
#endif

namespace brindlecap::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

enum class numbers { literal, float64 };

// Request strings carry the camera password; buffers that held one are wiped
// before they are freed or reused. The short-string buffer counts too.
void wipe(std::string& s) {
  s.resize(s.capacity());
  explicit_bzero(s.data(), s.size());
  s.clear();
}

// The read buffer of the request reader, wiped on every way out.
struct readBuffer {
  char bytes[4096];
  ~readBuffer() { explicit_bzero(bytes, sizeof bytes); }
};

// Whether a number literal that no double can hold is too small rather than
// too large: the decimal power of its first non-zero digit, plus the
// exponent, is negative.
bool underflows(std::string_view literal) {
  if (literal.front() == '-') literal.remove_prefix(1);
  const size_t mantissaEnd = std::min(literal.find_first_of("eE"), literal.size());
  const std::string_view mantissa = literal.substr(0, mantissaEnd);
  const long long integerDigits = static_cast<long long>(std::min(mantissa.find('.'), mantissa.size()));
  long long power = 0;
  long long k = 0;
  bool seen = false;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') {
      power = integerDigits - 1 - k;
      seen = true;
      break;
    }
    ++k;
  }
  if (!seen) return true;
  long long exponent = 0;
  bool negative = false;
  std::string_view rest = literal.substr(mantissaEnd);
  if (!rest.empty()) {
    rest.remove_prefix(1);
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
      negative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    for (char c : rest) {
      // Saturate: only the sign of the sum matters.
      if (exponent < 1000000000) exponent = exponent * 10 + (c - '0');
    }
  }
  return power + (negative ? -exponent : exponent) < 0;
}

// A JSON number literal as a double; false when it is too large for one.
bool toDouble(std::string_view literal, double& out) {
#if defined(__cpp_lib_to_chars)
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), out);
  if (ec == std::errc::result_out_of_range) {
    if (!underflows(literal)) return false;
    out = literal.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  return ec == std::errc();
#else
  // libc++ 16 (the fuzz build) has no floating-point from_chars; strtod in
  // the C locale reads the same grammar and rounds the same way.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t{});
  const std::string copy(literal);
  char* end = nullptr;
  out = strtod_l(copy.c_str(), &end, cLocale);
  return std::isfinite(out);
#endif
}

// Event handler for boost::json::basic_parser that builds a value.
class builder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  builder(numbers mode, bool keepTopMembers) : mode_(mode), keepTopMembers_(keepTopMembers) {}
  builder(const builder&) = delete;
  builder& operator=(const builder&) = delete;
  ~builder() { wipe(text_); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    stack_.push_back(frame{false, {}, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    list items = std::move(stack_.back().items);
    stack_.pop_back();
    add(value(std::move(items)));
    return true;
  }
  bool on_object_begin(error_code&) {
    stack_.push_back(frame{true, {}, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    object members = std::move(stack_.back().members);
    stack_.pop_back();
    add(value(std::move(members)));
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    add(value(takeText()));
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    stack_.back().key = takeText();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t, string_view s, error_code& ec) { return onNumber(s, ec); }
  bool on_uint64(uint64_t, string_view s, error_code& ec) { return onNumber(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return onNumber(s, ec); }

  bool on_bool(bool b, error_code&) {
    add(value(b));
    return true;
  }
  bool on_null(error_code&) {
    add(value(null{}));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  // The finished top-level value (for a kept top-level object, an empty
  // object: its members are in topMembers).
  value root;
  std::vector<std::pair<std::string, value>> topMembers;
  // Set when the handler itself refused the input.
  std::string refusal;

 private:
  struct frame {
    bool isObject;
    list items;
    object members;
    std::string key;
  };

  std::string takeText() {
    std::string out = utf8::isValid(text_) ? std::move(text_) : utf8::replaceInvalid(text_);
    wipe(text_);
    return out;
  }

  bool onNumber(string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    if (mode_ == numbers::literal) {
      add(value(numberText{std::move(number_)}));
      number_.clear();
      return true;
    }
    double d = 0;
    const bool fits = toDouble(number_, d);
    number_.clear();
    if (!fits) {
      refusal = "number out of range";
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    add(value(d));
    return true;
  }

  void add(value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return;
    }
    frame& top = stack_.back();
    if (!top.isObject) {
      top.items.push_back(std::move(v));
    } else if (keepTopMembers_ && stack_.size() == 1) {
      topMembers.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.members.insert_or_assign(std::move(top.key), std::move(v));
    }
  }

  numbers mode_;
  bool keepTopMembers_;
  std::vector<frame> stack_;
  std::string text_;
  std::string number_;
};

boost::json::parse_options parserOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxAnswerDepth;
  // Invalid bytes are replaced rather than refused, as Go-style decoders do.
  options.allow_invalid_utf8 = true;
  return options;
}

std::string describe(const error_code& ec, const builder& handler) {
  if (!handler.refusal.empty()) return handler.refusal;
  if (ec == boost::json::error::incomplete) return "unexpected end of JSON input";
  return ec.message();
}

const char* kindName(const value& v) {
  if (v.asList() != nullptr) return "array";
  if (v.asText() != nullptr) return "string";
  if (v.asBool() != nullptr) return "boolean";
  return "number";
}

}  // namespace

result<requestDocument> readRequestDocument(const std::function<size_t(char* buf, size_t cap)>& read,
                                            size_t limit) {
  try {
    boost::json::basic_parser<builder> parser(parserOptions(), numbers::literal, true);
    readBuffer buffer;
    char* const buf = buffer.bytes;
    size_t total = 0;
    error_code ec;
    while (!parser.done()) {
      size_t n = 0;
      if (total < limit) {
        const size_t cap = std::min(sizeof buffer.bytes, limit - total);
        n = std::min(read(buf, cap), cap);
        total += n;
      }
      // The end of the source, or the limit, is the end of input: a value
      // still open there is truncated.
      parser.write_some(n != 0, buf, n, ec);
      if (ec) return failWith(describe(ec, parser.handler()));
      if (n == 0) break;
    }
    builder& handler = parser.handler();
    if (handler.root.isNull()) return requestDocument{true, {}};
    if (handler.root.asObject() == nullptr) {
      return failWith(std::string("cannot read a JSON ") + kindName(handler.root) + " as the request object");
    }
    return requestDocument{false, std::move(handler.topMembers)};
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}

result<value> readWholeValue(std::string_view text) {
  try {
    boost::json::basic_parser<builder> parser(parserOptions(), numbers::float64, false);
    error_code ec;
    const size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (ec) return failWith(describe(ec, parser.handler()));
    if (used != text.size()) return failWith(error_code(boost::json::error::extra_data).message());
    return std::move(parser.handler().root);
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}

}  // namespace brindlecap::json
