// Both JSON readers, on Boost.JSON's event parser: the request reader builds
// a tree of our own values through an explicit stack, the camera-answer
// reader the flat form of compact.h.
#include "brindlecap/json/reader.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/compact.h"
#include "brindlecap/text/text.h"
#include "brindlecap/text/utf8.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <version>

#if !defined(__cpp_lib_to_chars)
#include <locale.h>
#endif

namespace brindlecap::json {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Requests carry the camera password, so every buffer of the request reader
// that may hold it is secret storage: the text on its way to the parser, what
// the filter holds back, the text being read and every text member of the
// request object. The read buffer is wiped on every way out.
struct readBuffer {
  char bytes[4096];
  ~readBuffer() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Boost.JSON unescapes a text from its first escape on in a 4 KiB buffer on
// its own stack, and nothing wipes that when the parse returns: a password
// with a quotation mark or a backslash in it would stay there, below the
// reader's frame, until something happened to overwrite it. Called from the
// frame that ran the parser, this wipes the stack the parser's frames used.
[[gnu::noinline]] void wipeParserStack() {
  char used[32 * 1024];
  OPENSSL_cleanse(used, sizeof used);
}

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

// Boost.JSON 1.81 refuses a \u escape of a UTF-16 surrogate that is not half
// of a proper pair, though JSON allows any such escape, and the rule for
// invalid text is U+FFFD. So the text is rewritten before the parser sees
// it: the four hex digits of each such escape become fffd, which keeps the
// length and every other byte as it was.
struct escapeSpan {
  size_t length = 0;     // bytes the escape takes; 0 while the bytes so far cannot tell
  bool replace = false;  // its four hex digits are to become fffd
};

// The escape at the start of s, which begins with a backslash inside a
// string. complete says that nothing follows s. Anything that is not a
// well-formed \u escape is left for the parser to judge.
escapeSpan escapeAt(std::string_view s, bool complete) {
  if (s.size() < 2) return complete ? escapeSpan{s.size(), false} : escapeSpan{};
  if (s[1] != 'u') return {2, false};
  unsigned code = 0;
  for (size_t i = 2; i < 6; ++i) {
    if (i == s.size()) return complete ? escapeSpan{i, false} : escapeSpan{};
    const int digit = text::hexDigitValue(s[i]);
    if (digit < 0) return {i, false};
    code = code * 16 + static_cast<unsigned>(digit);
  }
  if (code < 0xD800 || code > 0xDFFF) return {6, false};
  if (code >= 0xDC00) return {6, true};
  // A high surrogate is half of a pair only with a low one's escape right after it.
  for (size_t i = 6; i < 12; ++i) {
    if (i == s.size()) return complete ? escapeSpan{6, true} : escapeSpan{};
    const char c = s[i];
    bool fits = text::hexDigitValue(c) >= 0;
    if (i == 6) fits = c == '\\';
    if (i == 7) fits = c == 'u';
    if (i == 8) fits = c == 'd' || c == 'D';
    if (i == 9) fits = (c >= 'c' && c <= 'f') || (c >= 'C' && c <= 'F');
    if (!fits) return {6, true};
  }
  return {12, false};
}

// The whole text with its lone surrogate escapes rewritten, or nothing when
// it has none. A backslash outside a string is no concern: the parser
// refuses the text there, before anything rewritten after it.
std::optional<std::string> withoutLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  for (size_t i = text.find('\\'); i != std::string_view::npos;) {
    const escapeSpan e = escapeAt(text.substr(i, 12), true);
    if (e.replace) {
      if (!out) out.emplace(text);
      out->replace(i + 2, 4, "fffd");
    }
    i = text.find('\\', i + e.length);
  }
  return out;
}

// The request text on its way to the parser, in pieces as it is read. Lone
// surrogate escapes are rewritten as above. And every number becomes 0, its
// literal text queued in literals for the builder: the request keeps numbers
// as their text, while the parser refuses exponents beyond an int's range.
// What cannot be judged yet (an escape or a number cut by the end of a
// piece) waits for the next piece; the parser then waits as well, since no
// value can be complete in the middle of a string or before a number's end.
class requestFilter {
 public:
  requestFilter() = default;
  requestFilter(const requestFilter&) = delete;
  requestFilter& operator=(const requestFilter&) = delete;

  // Appends to out what the bytes of in settle.
  void feed(std::string_view in, secretText& out) {
    for (char c : in) put(c, out);
  }

  // Appends to out whatever still waits: the input has ended.
  void finish(secretText& out) {
    while (state_ == state::escape || state_ == state::number) {
      if (state_ == state::number) {
        settleNumber(out);
      } else {
        settleEscape(escapeAt(pending_.view(), true), out);
      }
    }
  }

  // The literal text of each number replaced, in document order.
  std::deque<std::string> literals;

 private:
  enum class state { outside, inString, escape, number };
  // Where a number stands after its text so far.
  enum class numberPart { sign, zero, integer, point, fraction, mark, exponentSign, exponent };

  void put(char c, secretText& out) {
    switch (state_) {
      case state::outside:
        if (c == '"') state_ = state::inString;
        if (c == '-' || (c >= '0' && c <= '9')) {
          pending_.clear();
          pending_ += c;
          part_ = c == '-' ? numberPart::sign : c == '0' ? numberPart::zero : numberPart::integer;
          state_ = state::number;
          return;
        }
        out += c;
        return;
      case state::inString:
        if (c == '"') state_ = state::outside;
        if (c == '\\') {
          pending_.clear();
          pending_ += c;
          given_ = 1;
          state_ = state::escape;
        }
        out += c;
        return;
      case state::escape: {
        pending_ += c;
        // The parser may have the "\u" at once: it still needs the digits.
        if (pending_.size() == 2 && c == 'u') {
          out += c;
          given_ = 2;
        }
        const escapeSpan e = escapeAt(pending_.view(), false);
        if (e.length != 0) settleEscape(e, out);
        return;
      }
      case state::number:
        if (continuesNumber(c)) {
          pending_ += c;
          return;
        }
        settleNumber(out);
        put(c, out);
        return;
    }
  }

  void settleEscape(escapeSpan e, secretText& out) {
    const secretText rest(pending_.view().substr(e.length));
    if (e.replace) std::copy_n("fffd", 4, pending_.data() + 2);
    out.append(pending_.view().substr(given_, e.length - given_));
    pending_.clear();
    given_ = 0;
    state_ = state::inString;
    for (char c : rest.view()) put(c, out);
  }

  // A complete number goes to literals; anything else (such as "-" or "1.")
  // goes to the parser as it stands, which refuses it.
  void settleNumber(secretText& out) {
    const bool complete = part_ == numberPart::zero || part_ == numberPart::integer ||
                          part_ == numberPart::fraction || part_ == numberPart::exponent;
    if (complete) {
      literals.emplace_back(pending_.view());
      out += '0';
    } else {
      out += pending_.view();
    }
    pending_.clear();
    state_ = state::outside;
  }

  // Whether c extends the number, by the JSON grammar; moves part_ on.
  bool continuesNumber(char c) {
    const bool digit = c >= '0' && c <= '9';
    const bool mark = c == 'e' || c == 'E';
    numberPart next = part_;
    switch (part_) {
      case numberPart::sign:
        if (!digit) return false;
        next = c == '0' ? numberPart::zero : numberPart::integer;
        break;
      case numberPart::zero:
      case numberPart::integer:
        if (digit && part_ == numberPart::integer) break;
        if (c == '.') next = numberPart::point;
        else if (mark) next = numberPart::mark;
        else return false;
        break;
      case numberPart::point:
      case numberPart::fraction:
        if (digit) next = numberPart::fraction;
        else if (mark && part_ == numberPart::fraction) next = numberPart::mark;
        else return false;
        break;
      case numberPart::mark:
        if (c == '+' || c == '-') next = numberPart::exponentSign;
        else if (digit) next = numberPart::exponent;
        else return false;
        break;
      case numberPart::exponentSign:
      case numberPart::exponent:
        if (!digit) return false;
        next = numberPart::exponent;
        break;
    }
    part_ = next;
    return true;
  }

  state state_ = state::outside;
  numberPart part_ = numberPart::sign;
  secretText pending_;  // an escape or a number not yet settled
  size_t given_ = 0;     // bytes of a pending escape already given out
};

// Event handler for boost::json::basic_parser that builds the request
// document: a tree of values, numbers as their literal text.
class requestBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit requestBuilder(std::deque<std::string>& literals) : literals_(literals) {}
  requestBuilder(const requestBuilder&) = delete;
  requestBuilder& operator=(const requestBuilder&) = delete;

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
    text_.append({s.data(), s.size()});
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append({s.data(), s.size()});
    if (stack_.size() == 1 && stack_.back().isObject) {
      topMembers.push_back(requestMember{std::move(stack_.back().key), value(), takeSecret()});
    } else {
      add(value(takeText()));
    }
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append({s.data(), s.size()});
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append({s.data(), s.size()});
    stack_.back().key = takeText();
    return true;
  }

  // The parser sees only the filter's 0 in place of each number.
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(int64_t, string_view, error_code& ec) { return onNumber(ec); }
  bool on_uint64(uint64_t, string_view, error_code& ec) { return onNumber(ec); }
  bool on_double(double, string_view, error_code& ec) { return onNumber(ec); }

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

  // The finished top-level value (for the top-level object, an empty
  // object: its members are in topMembers).
  value root;
  std::vector<requestMember> topMembers;

 private:
  struct frame {
    bool isObject;
    list items;
    object members;
    std::string key;
  };

  // The text read, its invalid bytes replaced, taken from the buffer.
  secretText takeSecret() {
    secretText out = utf8::isValid(text_.view()) ? std::move(text_) : utf8::replaceInvalid<secretText>(text_.view());
    text_.clear();
    return out;
  }
  std::string takeText() { return std::string(takeSecret().view()); }

  bool onNumber(error_code& ec) {
    // The filter queues a literal for every number it lets through; should
    // the two ever disagree, the text is refused rather than misread.
    if (literals_.empty()) {
      ec = boost::json::error::syntax;
      return false;
    }
    add(value(numberText{std::move(literals_.front())}));
    literals_.pop_front();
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
    } else if (stack_.size() == 1) {
      topMembers.push_back(requestMember{std::move(top.key), std::move(v), std::nullopt});
    } else {
      top.members.insert_or_assign(std::move(top.key), std::move(v));
    }
  }

  std::deque<std::string>& literals_;
  std::vector<frame> stack_;
  secretText text_;
};

// Event handler for boost::json::basic_parser that builds the flat form of a
// camera answer (compact.h).
class answerBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  // Text of n bytes holds at most n + 1 words, and its strings at most 3n
  // bytes once invalid bytes become U+FFFD; reserving that much spares the
  // copies of growing, and costs nothing for the pages never written.
  explicit answerBuilder(size_t n) : doc(std::make_shared<compactDocument>()) {
    doc->words.reserve(n + 2);
    doc->texts.reserve(3 * n + 8);
  }
  answerBuilder(const answerBuilder&) = delete;
  answerBuilder& operator=(const answerBuilder&) = delete;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    open(false);
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    close();
    return true;
  }
  bool on_object_begin(error_code&) {
    open(true);
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    close();
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    appendText(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    appendText(s);
    doc->words.push_back(finishText());
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    appendText(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    appendText(s);
    frames_.back().keys.push_back(static_cast<uint32_t>(doc->words.size()));
    doc->words.push_back(finishText());
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // An integer literal the parser could hold is exact, and so is its
  // conversion, rounded as reading the literal would round it; only -0 needs
  // its sign from the text.
  bool on_int64(int64_t i, string_view s, error_code&) {
    const bool minus = (number_.empty() ? std::string_view(s.data(), s.size()) : number_).starts_with('-');
    number_.clear();
    pushNumber(i == 0 && minus ? -0.0 : static_cast<double>(i));
    return true;
  }
  bool on_uint64(uint64_t u, string_view, error_code&) {
    number_.clear();
    pushNumber(static_cast<double>(u));
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    number_.append(s.data(), s.size());
    double d = 0;
    const bool fits = toDouble(number_, d);
    number_.clear();
    if (!fits) {
      refusal = "number out of range";
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    pushNumber(d);
    return true;
  }

  bool on_bool(bool b, error_code&) {
    doc->words.push_back(compactWord::make(b ? compactWord::trueValue : compactWord::falseValue, 0));
    return true;
  }
  bool on_null(error_code&) {
    doc->words.push_back(compactWord::make(compactWord::null, 0));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  std::shared_ptr<compactDocument> doc;
  // Set when the handler itself refused the input.
  std::string refusal;

 private:
  struct frame {
    uint32_t header;
    bool isObject;
    std::vector<uint32_t> keys;  // word index of each key, in document order
  };

  void pushNumber(double d) { doc->words.push_back(compactWord::ofNumber(d)); }

  void open(bool isObject) {
    frames_.push_back(frame{static_cast<uint32_t>(doc->words.size()), isObject, {}});
    doc->words.push_back(0);
    if (isObject) doc->words.push_back(0);
  }

  void close() {
    frame& top = frames_.back();
    const uint64_t end = doc->words.size();
    if (top.isObject) {
      orderMembers(top.keys);
      doc->words[top.header + 1] = doc->members.size();
      doc->members.push_back(static_cast<uint32_t>(top.keys.size()));
      doc->members.insert(doc->members.end(), top.keys.begin(), top.keys.end());
      doc->words[top.header] = compactWord::make(compactWord::object, end);
    } else {
      doc->words[top.header] = compactWord::make(compactWord::list, end);
    }
    frames_.pop_back();
  }

  // Sorts the keys by their bytes and keeps, of equal keys, the last: a later
  // duplicate wins. Answers usually come sorted already.
  void orderMembers(std::vector<uint32_t>& keys) const {
    const auto key = [&](uint32_t at) { return textOf(*doc, doc->words[at]); };
    const auto before = [&](uint32_t a, uint32_t b) { return key(a) < key(b); };
    const auto notBefore = [&](uint32_t a, uint32_t b) { return !before(a, b); };
    if (std::adjacent_find(keys.begin(), keys.end(), notBefore) == keys.end()) return;
    std::stable_sort(keys.begin(), keys.end(), before);
    size_t kept = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i + 1 < keys.size() && key(keys[i]) == key(keys[i + 1])) continue;
      keys[kept++] = keys[i];
    }
    keys.resize(kept);
  }

  void appendText(string_view s) {
    if (textStart_ == kNoText) {
      textStart_ = doc->texts.size();
      doc->texts.append(sizeof(uint32_t), '\0');
    }
    doc->texts.append(s.data(), s.size());
  }

  // The word of the text just read, its invalid bytes replaced.
  uint64_t finishText() {
    if (textStart_ == kNoText) appendText({});
    const size_t body = textStart_ + sizeof(uint32_t);
    const std::string_view read = std::string_view(doc->texts).substr(body);
    if (!utf8::isValid(read)) {
      std::string fixed = utf8::replaceInvalid(read);
      doc->texts.resize(body);
      doc->texts += fixed;
    }
    const auto length = static_cast<uint32_t>(doc->texts.size() - body);
    std::memcpy(doc->texts.data() + textStart_, &length, sizeof length);
    const uint64_t word = compactWord::make(compactWord::text, textStart_);
    textStart_ = kNoText;
    return word;
  }

  static constexpr size_t kNoText = static_cast<size_t>(-1);
  std::vector<frame> frames_;
  size_t textStart_ = kNoText;
  std::string number_;
};

boost::json::parse_options parserOptions() {
  boost::json::parse_options options;
  options.max_depth = kMaxAnswerDepth;
  // Invalid UTF-8 is let through, to be replaced byte by byte with U+FFFD
  // when each text is stored, rather than refused.
  options.allow_invalid_utf8 = true;
  return options;
}

std::string describe(const error_code& ec, std::string_view refusal = {}) {
  if (!refusal.empty()) return std::string(refusal);
  if (ec == boost::json::error::incomplete) return "unexpected end of JSON input";
  return ec.message();
}

const char* kindName(const value& v) {
  if (v.asList() != nullptr) return "array";
  if (v.asText() != nullptr) return "string";
  if (v.asBool() != nullptr) return "boolean";
  return "number";
}

result<requestDocument> parseRequest(const std::function<size_t(char* buf, size_t cap)>& read, size_t limit) {
  try {
    requestFilter filter;
    boost::json::basic_parser<requestBuilder> parser(parserOptions(), filter.literals);
    readBuffer buffer;
    char* const buf = buffer.bytes;
    secretText input;
    size_t total = 0;
    error_code ec;
    while (!parser.done()) {
      size_t n = 0;
      if (total < limit) {
        const size_t cap = std::min(sizeof buffer.bytes, limit - total);
        n = std::min(read(buf, cap), cap);
        total += n;
      }
      input.clear();
      filter.feed(std::string_view(buf, n), input);
      // The end of the source, or the limit, is the end of input: a value
      // still open there is truncated.
      if (n == 0) filter.finish(input);
      parser.write_some(n != 0, input.data(), input.size(), ec);
      if (ec) return failWith(describe(ec));
      if (n == 0) break;
    }
    requestBuilder& handler = parser.handler();
    if (handler.root.isNull()) return requestDocument{true, {}};
    if (handler.root.asObject() == nullptr) {
      return failWith(std::string("cannot read a JSON ") + kindName(handler.root) + " as the request object");
    }
    return requestDocument{false, std::move(handler.topMembers)};
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}

}  // namespace

result<requestDocument> readRequestDocument(const std::function<size_t(char* buf, size_t cap)>& read,
                                            size_t limit) {
  auto document = parseRequest(read, limit);
  wipeParserStack();
  return document;
}

result<value> readWholeValue(std::string_view text) {
  try {
    const std::optional<std::string> rewritten = withoutLoneSurrogates(text);
    const std::string_view input = rewritten ? std::string_view(*rewritten) : text;
    boost::json::basic_parser<answerBuilder> parser(parserOptions(), input.size());
    error_code ec;
    const size_t used = parser.write_some(false, input.data(), input.size(), ec);
    if (ec) return failWith(describe(ec, parser.handler().refusal));
    if (used != input.size()) return failWith(error_code(boost::json::error::extra_data).message());
    return value(compact{std::move(parser.handler().doc), 0});
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}

}  // namespace brindlecap::json
