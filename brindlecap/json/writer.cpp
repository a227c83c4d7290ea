// The JSON writer: one byte-exact form for every value, because the secure
// channel's tag and the caller's parsing of standard output both depend on it.
#include "brindlecap/json/writer.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/json/compact.h"
#include "brindlecap/text/utf8.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlecap::json {
namespace {

template <typename text>
void writeString(text& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // Escaped so that the output can sit inside HTML without changing it.
        case '<': case '>': case '&':
          out += "\\u00";
          out += kLowerHexDigits[c >> 4];
          out += kLowerHexDigits[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kLowerHexDigits[c >> 4];
            out += kLowerHexDigits[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const utf8::decodedRune d = utf8::decode(s, i);
    if (!d.valid) {
      out += "\\ufffd";
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line separators end a JavaScript string literal, so they never go out raw.
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, d.width));
    }
    i += d.width;
  }
  out += '"';
}

// Shortest round-trip digits, laid out by hand: std::to_chars in fixed form
// prints the exact binary value of large integers (123456789012345683968),
// while the contract wants the shortest digits padded with zeros.
void writeNumber(std::string& out, double v) {
  char buf[64];
  // Most numbers are small integers. Below 2^53 every integer is a double of
  // its own, so its digits are the shortest form that reads back.
  if (v > -9007199254740992.0 && v < 9007199254740992.0) {
    const auto i = static_cast<int64_t>(v);
    if (static_cast<double>(i) == v) {
      if (i >= 0 && i < 10 && !std::signbit(v)) {
        out += static_cast<char>('0' + i);
      } else if (i == 0) {
        out += "-0";
      } else {
        const auto done = std::to_chars(buf, buf + sizeof buf, i);
        out.append(buf, done.ptr);
      }
      return;
    }
  }
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  const auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, done.ptr - buf);
  if (!text.empty() && text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);

  const double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return;
  }
  // Digits before the decimal point.
  const int point = exponent + 1;
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
}

// Where the text goes: into one string, or on to a sink in pieces of about
// kPiece bytes.
constexpr size_t kPiece = 65536;

struct output {
  std::string text;
  const std::function<void(std::string_view)>* sink = nullptr;

  // Called between values: passes a full buffer on.
  void pieceDone() {
    if (sink != nullptr && text.size() >= kPiece) {
      (*sink)(text);
      text.clear();
    }
  }

  // Already written text; a large one goes to the sink as it stands rather
  // than through the buffer.
  void append(std::string_view written) {
    if (sink != nullptr && written.size() >= kPiece) {
      if (!text.empty()) (*sink)(text);
      text.clear();
      (*sink)(written);
      return;
    }
    text += written;
  }
};

// A value in the flat form, walked with an explicit stack like the tree below.
void writeCompact(output& o, const compactDocument& doc, uint32_t root) {
  struct frame {
    const uint32_t* order;  // an object's member list; null for a list
    uint32_t next;          // a list's next element, or the next position in order
    uint32_t end;           // a list's end, or the member count
    bool started = false;   // a list's first element is written
  };
  std::vector<frame> stack;
  // Writes a scalar, or opens a list or object and pushes its frame.
  const auto open = [&](uint32_t node) {
    const uint64_t w = doc.words[node];
    if (compactWord::isNumber(w)) {
      writeNumber(o.text, compactWord::number(w));
      return;
    }
    switch (compactWord::tagOf(w)) {
      case compactWord::null: o.text += "null"; return;
      case compactWord::falseValue: o.text += "false"; return;
      case compactWord::trueValue: o.text += "true"; return;
      case compactWord::text: writeString(o.text, textOf(doc, w)); return;
      case compactWord::list:
        o.text += '[';
        stack.push_back(frame{nullptr, node + 1, endOf(doc, node), false});
        return;
      default: {
        o.text += '{';
        const uint32_t* order = membersOf(doc, node);
        stack.push_back(frame{order, 1, order[0], false});
      }
    }
  };
  open(root);
  while (!stack.empty()) {
    o.pieceDone();
    frame& top = stack.back();
    if (top.order == nullptr) {
      if (top.next == top.end) {
        o.text += ']';
        stack.pop_back();
        continue;
      }
      if (top.started) o.text += ',';
      top.started = true;
      const uint32_t node = top.next;
      top.next = endOf(doc, node);
      open(node);
      continue;
    }
    if (top.next > top.end) {
      o.text += '}';
      stack.pop_back();
      continue;
    }
    if (top.next != 1) o.text += ',';
    const uint32_t key = top.order[top.next++];
    writeString(o.text, textOf(doc, doc.words[key]));
    o.text += ':';
    open(key + 1);
  }
}

// Lists and objects are walked with an explicit stack: camera answers nested
// thousands deep are passed through to the output.
struct frame {
  const list* items = nullptr;
  size_t index = 0;
  const object* members = nullptr;
  object::const_iterator next;
};

// Writes a scalar, or opens a list or object and pushes its frame.
void open(output& o, std::vector<frame>& stack, const value& v) {
  struct visitor {
    output& o;
    std::vector<frame>& stack;
    void operator()(std::monostate) const { o.text += "null"; }
    void operator()(null) const { o.text += "null"; }
    void operator()(bool b) const { o.text += b ? "true" : "false"; }
    void operator()(double d) const { writeNumber(o.text, d); }
    void operator()(const std::string& s) const { writeString(o.text, s); }
    void operator()(const numberText& n) const { o.text += n.text; }
    void operator()(const writtenJSON& w) const { o.append(w.text); }
    void operator()(const compact& c) const { writeCompact(o, *c.doc, c.node); }
    void operator()(const list& l) const {
      o.text += '[';
      stack.push_back(frame{&l, 0, nullptr, {}});
    }
    void operator()(const object& members) const {
      o.text += '{';
      stack.push_back(frame{nullptr, 0, &members, members.begin()});
    }
  };
  std::visit(visitor{o, stack}, v.data);
}

void writeValue(output& o, const value& v) {
  std::vector<frame> stack;
  open(o, stack, v);
  while (!stack.empty()) {
    o.pieceDone();
    frame& top = stack.back();
    if (top.items != nullptr) {
      if (top.index == top.items->size()) {
        o.text += ']';
        stack.pop_back();
        continue;
      }
      if (top.index != 0) o.text += ',';
      const value& item = (*top.items)[top.index++];
      open(o, stack, item);
      continue;
    }
    if (top.next == top.members->end()) {
      o.text += '}';
      stack.pop_back();
      continue;
    }
    if (top.next != top.members->begin()) o.text += ',';
    const auto& [key, member] = *top.next++;
    writeString(o.text, key);
    o.text += ':';
    open(o, stack, member);
  }
}

}  // namespace

void appendString(secretText& out, std::string_view s) { writeString(out, s); }

std::string write(const value& v) {
  output o;
  writeValue(o, v);
  return std::move(o.text);
}

void write(const value& v, const std::function<void(std::string_view)>& sink) {
  output o;
  o.sink = &sink;
  writeValue(o, v);
  if (!o.text.empty()) sink(o.text);
}

}  // namespace brindlecap::json
