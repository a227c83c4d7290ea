// The JSON writer: one byte-exact form for every value, because the secure
// channel's tag and the caller's parsing of standard output both depend on it.
#include "brindlecap/json/writer.h"

#include "brindlecap/json/utf8.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlecap::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void writeString(std::string& out, std::string_view s) {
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
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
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
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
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

// Lists and objects are walked with an explicit stack: camera answers nested
// thousands deep are passed through to the output.
struct frame {
  const list* items = nullptr;
  size_t index = 0;
  const object* members = nullptr;
  object::const_iterator next;
};

// Writes a scalar, or opens a list or object and pushes its frame.
void open(std::string& out, std::vector<frame>& stack, const value& v) {
  struct visitor {
    std::string& out;
    std::vector<frame>& stack;
    void operator()(std::monostate) const { out += "null"; }
    void operator()(null) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { writeNumber(out, d); }
    void operator()(const std::string& s) const { writeString(out, s); }
    void operator()(const numberText& n) const { out += n.text; }
    void operator()(const writtenJSON& w) const { out += w.text; }
    void operator()(const list& l) const {
      out += '[';
      stack.push_back(frame{&l, 0, nullptr, {}});
    }
    void operator()(const object& o) const {
      out += '{';
      stack.push_back(frame{nullptr, 0, &o, o.begin()});
    }
  };
  std::visit(visitor{out, stack}, v.data);
}

}  // namespace

std::string write(const value& v) {
  std::string out;
  std::vector<frame> stack;
  open(out, stack, v);
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.items != nullptr) {
      if (top.index == top.items->size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.index != 0) out += ',';
      const value& item = (*top.items)[top.index++];
      open(out, stack, item);
      continue;
    }
    if (top.next == top.members->end()) {
      out += '}';
      stack.pop_back();
      continue;
    }
    if (top.next != top.members->begin()) out += ',';
    const auto& [key, member] = *top.next++;
    writeString(out, key);
    out += ':';
    open(out, stack, member);
  }
  return out;
}

}  // namespace brindlecap::json
