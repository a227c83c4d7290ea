// Both JSON readers, on Boost.JSON's event parser: the request reader builds
// a tree of our own values through an explicit stack, the camera-answer
// reader the flat form of compact.h.
#include "brindlecap/json/reader.h"

#include "brindlecap/bytes.h"
#include "brindlecap/json/compact.h"
#include "brindlecap/json/view.h"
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
#include <new>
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

}  // namespace

// What reading an answer works in: the flat form it fills, and the reader's
// own scratch. Reading a text again into memory reserved for the sizes its
// first reading recorded never asks for more.
struct readerMemory {
  struct frame {
    uint32_t header;
    bool isObject;
    uint32_t firstKey;  // where this object's keys start in keys
  };

  compactDocument doc;
  std::vector<frame> frames;
  std::vector<uint32_t> keys;  // word index of each key of the open objects, in document order
  std::string number;
  std::string scratch;  // a text with invalid bytes, on its way to U+FFFD
  std::vector<uint32_t> sortBuffer;  // the keys of one object, on their way to key order

  void clear() {
    doc.words.clear();
    doc.texts.clear();
    doc.members.clear();
    doc.sizes = {};
    frames.clear();
    keys.clear();
    number.clear();
    scratch.clear();
    sortBuffer.clear();
  }

  void reserve(const compactSizes& s) {
    doc.words.reserve(s.words);
    doc.texts.reserve(s.texts);
    doc.members.reserve(s.members);
    frames.reserve(s.depth);
    keys.reserve(s.openKeys);
    number.reserve(s.longestNumber);
    scratch.reserve(s.longestText);
    sortBuffer.reserve(s.widestObject);
  }
};

namespace {

// Event handler for boost::json::basic_parser that builds the flat form of a
// camera answer (compact.h) in the given memory.
class answerBuilder {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  explicit answerBuilder(readerMemory& memory) : m_(memory), doc_(memory.doc) {}
  answerBuilder(const answerBuilder&) = delete;
  answerBuilder& operator=(const answerBuilder&) = delete;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) {
    compactSizes& s = doc_.sizes;
    s.words = doc_.words.size();
    s.texts = doc_.texts.size();
    s.members = doc_.members.size();
    return true;
  }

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
    doc_.words.push_back(finishText());
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    appendText(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    appendText(s);
    m_.keys.push_back(static_cast<uint32_t>(doc_.words.size()));
    doc_.sizes.openKeys = std::max(doc_.sizes.openKeys, m_.keys.size());
    doc_.words.push_back(finishText());
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    appendNumber(s);
    return true;
  }
  // An integer literal the parser could hold is exact, and so is its
  // conversion, rounded as reading the literal would round it; only -0 needs
  // its sign from the text.
  bool on_int64(int64_t i, string_view s, error_code&) {
    const bool minus = (m_.number.empty() ? std::string_view(s.data(), s.size()) : m_.number).starts_with('-');
    m_.number.clear();
    pushNumber(i == 0 && minus ? -0.0 : static_cast<double>(i));
    return true;
  }
  bool on_uint64(uint64_t u, string_view, error_code&) {
    m_.number.clear();
    pushNumber(static_cast<double>(u));
    return true;
  }
  bool on_double(double, string_view s, error_code& ec) {
    double d = 0;
    bool fits;
    if (m_.number.empty()) {
      fits = toDouble(std::string_view(s.data(), s.size()), d);
      doc_.sizes.longestNumber = std::max(doc_.sizes.longestNumber, s.size());
    } else {
      appendNumber(s);
      fits = toDouble(m_.number, d);
    }
    m_.number.clear();
    if (!fits) {
      refusal = "number out of range";
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    pushNumber(d);
    return true;
  }

  bool on_bool(bool b, error_code&) {
    doc_.words.push_back(compactWord::make(b ? compactWord::trueValue : compactWord::falseValue, 0));
    return true;
  }
  bool on_null(error_code&) {
    doc_.words.push_back(compactWord::make(compactWord::null, 0));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  // Set when the handler itself refused the input.
  std::string_view refusal;

 private:
  void pushNumber(double d) { doc_.words.push_back(compactWord::ofNumber(d)); }

  void appendNumber(string_view s) {
    m_.number.append(s.data(), s.size());
    doc_.sizes.longestNumber = std::max(doc_.sizes.longestNumber, m_.number.size());
  }

  void open(bool isObject) {
    m_.frames.push_back(readerMemory::frame{static_cast<uint32_t>(doc_.words.size()), isObject,
                                            static_cast<uint32_t>(m_.keys.size())});
    doc_.sizes.depth = std::max(doc_.sizes.depth, m_.frames.size());
    doc_.words.push_back(0);
    if (isObject) doc_.words.push_back(0);
  }

  void close() {
    const readerMemory::frame top = m_.frames.back();
    m_.frames.pop_back();
    const uint64_t end = doc_.words.size();
    if (!top.isObject) {
      doc_.words[top.header] = compactWord::make(compactWord::list, end);
      return;
    }
    const auto first = m_.keys.begin() + top.firstKey;
    doc_.sizes.widestObject = std::max(doc_.sizes.widestObject, m_.keys.size() - top.firstKey);
    const auto last = orderMembers(first, m_.keys.end());
    doc_.words[top.header + 1] = doc_.members.size();
    doc_.members.push_back(static_cast<uint32_t>(last - first));
    doc_.members.insert(doc_.members.end(), first, last);
    doc_.words[top.header] = compactWord::make(compactWord::object, end);
    m_.keys.resize(top.firstKey);
  }

  // A stable merge sort through the memory's own buffer, which reading a
  // text again has reserved for its widest object: std::stable_sort would
  // ask for a buffer of its own, and an in-place sort can be led by the
  // order of the keys into its slow worst case.
  template <typename Less>
  void mergeSort(std::vector<uint32_t>::iterator first, std::vector<uint32_t>::iterator last, Less before) {
    const size_t n = static_cast<size_t>(last - first);
    m_.sortBuffer.resize(n);
    uint32_t* from = &*first;
    uint32_t* to = m_.sortBuffer.data();
    for (size_t width = 1; width < n; width *= 2) {
      for (size_t low = 0; low < n; low += 2 * width) {
        const size_t middle = std::min(low + width, n);
        const size_t high = std::min(low + 2 * width, n);
        // std::merge takes from the first run on ties: equal keys keep their order.
        std::merge(from + low, from + middle, from + middle, from + high, to + low, before);
      }
      std::swap(from, to);
    }
    if (from != &*first) std::copy(from, from + n, &*first);
  }

  // Sorts the keys by their bytes and keeps, of equal keys, the last: a later
  // duplicate wins. Answers usually come sorted already. Returns the end of
  // the keys kept.
  std::vector<uint32_t>::iterator orderMembers(std::vector<uint32_t>::iterator first,
                                               std::vector<uint32_t>::iterator last) {
    const auto key = [&](uint32_t at) { return textOf(doc_, doc_.words[at]); };
    const auto before = [&](uint32_t a, uint32_t b) { return key(a) < key(b); };
    const auto notBefore = [&](uint32_t a, uint32_t b) { return !before(a, b); };
    if (std::adjacent_find(first, last, notBefore) == last) return last;
    mergeSort(first, last, before);
    auto kept = first;
    for (auto i = first; i != last; ++i) {
      if (i + 1 != last && key(*i) == key(*(i + 1))) continue;
      *kept++ = *i;
    }
    return kept;
  }

  void appendText(string_view s) {
    if (textStart_ == kNoText) {
      textStart_ = doc_.texts.size();
      doc_.texts.append(sizeof(uint32_t), '\0');
    }
    doc_.texts.append(s.data(), s.size());
  }

  // The word of the text just read, its invalid bytes replaced.
  uint64_t finishText() {
    if (textStart_ == kNoText) appendText({});
    const size_t body = textStart_ + sizeof(uint32_t);
    const std::string_view read = std::string_view(doc_.texts).substr(body);
    doc_.sizes.longestText = std::max(doc_.sizes.longestText, read.size());
    if (!utf8::isValid(read)) {
      m_.scratch.assign(read);
      doc_.texts.resize(body);
      utf8::appendReplacingInvalid(doc_.texts, m_.scratch);
    }
    const auto length = static_cast<uint32_t>(doc_.texts.size() - body);
    std::memcpy(doc_.texts.data() + textStart_, &length, sizeof length);
    const uint64_t word = compactWord::make(compactWord::text, textStart_);
    textStart_ = kNoText;
    return word;
  }

  static constexpr size_t kNoText = static_cast<size_t>(-1);
  readerMemory& m_;
  compactDocument& doc_;
  size_t textStart_ = kNoText;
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
  } catch (const std::bad_alloc&) {
    return outOfMemory();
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

namespace {

// Upper bounds of the flat form of a text, from one pass over its bytes.
struct flatBound {
  size_t words = 0;
  size_t texts = 0;
};

flatBound flatBoundOf(std::string_view text) {
  // Every value and key is a word and an object one more: values of lists
  // are at most the commas plus one per list, values and keys of objects one
  // each per colon. Every string or key takes its 4-byte length, an ASCII
  // byte at most one byte and any other at most three (U+FFFD); escapes
  // only shrink.
  size_t commas = 0, colons = 0, opens = 0, strings = 0, ascii = 0, high = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (inString) {
      if (c == '"') {
        inString = false;
      } else if (c == '\\') {
        ++i;
        ascii += 2;
      } else if (c < 0x80) {
        ++ascii;
      } else {
        ++high;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; ++strings; break;
      case ',': ++commas; break;
      case ':': ++colons; break;
      case '[': case '{': ++opens; break;
      default: break;
    }
  }
  return {2 + commas + 2 * colons + 2 * opens, 8 + 4 * strings + ascii + 3 * high};
}

// Reads the whole text into memory, which is cleared first. On failure, the
// parser's description of the fault.
result<void> readInto(std::string_view text, readerMemory& memory) {
  memory.clear();
  boost::json::basic_parser<answerBuilder> parser(parserOptions(), memory);
  error_code ec;
  const size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) return failWith(describe(ec, parser.handler().refusal));
  if (used != text.size()) return failWith(error_code(boost::json::error::extra_data).message());
  return {};
}

}  // namespace

result<answer> readAnswer(std::string_view text) {
  try {
    std::optional<std::string> rewritten = withoutLoneSurrogates(text);
    auto kept = std::make_shared<const std::string>(rewritten ? std::move(*rewritten) : std::string(text));
    // Reserving what the flat form can take spares the copies of growing;
    // counted rather than guessed from the length, so that the address space
    // asked for stays near what is used.
    readerMemory memory;
    const flatBound bound = flatBoundOf(*kept);
    memory.doc.words.reserve(bound.words);
    memory.doc.texts.reserve(bound.texts);
    if (auto read = readInto(*kept, memory); !read) return std::unexpected(read.error());
    return answer{std::make_shared<const compactDocument>(std::move(memory.doc)), std::move(kept)};
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}

compactSizes largest(const compactSizes& a, const compactSizes& b) {
  return compactSizes{std::max(a.words, b.words),       std::max(a.texts, b.texts),
                      std::max(a.members, b.members),   std::max(a.depth, b.depth),
                      std::max(a.openKeys, b.openKeys), std::max(a.longestNumber, b.longestNumber),
                      std::max(a.longestText, b.longestText), std::max(a.widestObject, b.widestObject)};
}

answerWorkspace::answerWorkspace(const compactSizes& most) : memory_(std::make_unique<readerMemory>()) {
  memory_->reserve(most);
}

answerWorkspace::~answerWorkspace() = default;

const compactDocument* answerWorkspace::read(std::string_view text) {
  try {
    if (!readInto(text, *memory_)) return nullptr;
    return &memory_->doc;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace brindlecap::json
