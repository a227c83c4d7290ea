// The JSON writer: one byte-exact form for every value, because the secure
// channel's tag and the caller's parsing of standard output both depend on it.
#include "brindlecap/json/writer.h"

#include "brindlecap/crypto/hex.h"
#include "brindlecap/json/compact.h"
#include "brindlecap/json/reader.h"
#include "brindlecap/text/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace brindlecap::json {
namespace {

// Where the text goes: into one string that grows, or through a buffer of a
// fixed size, set aside before the first byte, to a sink. Every piece is put
// through room(), which passes a full buffer on first, so the buffer never
// grows once writing has begun.
constexpr size_t kBuffer = 65536;
// The most one step puts at once: an escape, a code point, a number.
constexpr size_t kLargestStep = 64;

struct output {
  std::string text;
  const std::function<void(std::string_view)>* sink = nullptr;

  void room(size_t n) {
    if (sink != nullptr && text.size() + n > text.capacity()) flush();
  }
  void flush() {
    if (sink != nullptr && !text.empty()) {
      (*sink)(text);
      text.clear();
    }
  }
  void put(char c) {
    room(1);
    text += c;
  }
  // Pieces of at most kLargestStep bytes.
  void put(std::string_view s) {
    room(s.size());
    text += s;
  }
};

// A secret text as writeString's output, for login bodies written straight
// into secret storage.
struct secretOutput {
  secretText& text;
  void put(char c) { text += c; }
  void put(std::string_view s) { text += s; }
};

template <typename out>
void putEscape(out& o, unsigned char c) {
  const char escape[6] = {'\\', 'u', '0', '0', kLowerHexDigits[c >> 4], kLowerHexDigits[c & 0xF]};
  o.put(std::string_view(escape, sizeof escape));
}

template <typename out>
void writeString(out& o, std::string_view s) {
  o.put('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': o.put("\\\""); break;
        case '\\': o.put("\\\\"); break;
        case '\b': o.put("\\b"); break;
        case '\f': o.put("\\f"); break;
        case '\n': o.put("\\n"); break;
        case '\r': o.put("\\r"); break;
        case '\t': o.put("\\t"); break;
        // Escaped so that the output can sit inside HTML without changing it.
        case '<': case '>': case '&': putEscape(o, c); break;
        default:
          if (c < 0x20) {
            putEscape(o, c);
          } else {
            o.put(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const utf8::decodedRune d = utf8::decode(s, i);
    if (!d.valid) {
      o.put("\\ufffd");
    } else if (d.rune == 0x2028 || d.rune == 0x2029) {
      // Line separators end a JavaScript string literal, so they never go out raw.
      o.put(d.rune == 0x2028 ? "\\u2028" : "\\u2029");
    } else {
      o.put(s.substr(i, d.width));
    }
    i += d.width;
  }
  o.put('"');
}

// Shortest round-trip digits, laid out by hand: std::to_chars in fixed form
// prints the exact binary value of large integers (123456789012345683968),
// while the contract wants the shortest digits padded with zeros. Laid out
// in a buffer of its own: nothing here may ask for memory.
void writeNumber(output& o, double v) {
  char buf[64];
  // Most numbers are small integers. Below 2^53 every integer is a double of
  // its own, so its digits are the shortest form that reads back.
  if (v > -9007199254740992.0 && v < 9007199254740992.0) {
    const auto i = static_cast<int64_t>(v);
    if (static_cast<double>(i) == v) {
      if (i >= 0 && i < 10 && !std::signbit(v)) {
        o.put(static_cast<char>('0' + i));
      } else if (i == 0) {
        o.put("-0");
      } else {
        const auto done = std::to_chars(buf, buf + sizeof buf, i);
        o.put(std::string_view(buf, done.ptr));
      }
      return;
    }
  }
  if (!std::isfinite(v)) {
    o.put("null");
    return;
  }
  const auto done = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view text(buf, done.ptr - buf);
  char laid[kLargestStep];
  size_t n = 0;
  if (!text.empty() && text.front() == '-') {
    laid[n++] = '-';
    text.remove_prefix(1);
  }
  const size_t e = text.find('e');
  // At most 17 significant digits.
  char digitBuf[24];
  int count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digitBuf[count++] = c;
  }
  const std::string_view digits(digitBuf, static_cast<size_t>(count));
  int exponent = 0;
  std::string_view exp = text.substr(e + 1);
  if (exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), exponent);

  const auto append = [&](std::string_view part) {
    part.copy(laid + n, part.size());
    n += part.size();
  };
  const auto zeros = [&](int k) {
    for (int j = 0; j < k; ++j) laid[n++] = '0';
  };
  const double magnitude = std::fabs(v);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    laid[n++] = digits[0];
    if (count > 1) {
      laid[n++] = '.';
      append(digits.substr(1));
    }
    laid[n++] = 'e';
    laid[n++] = exponent < 0 ? '-' : '+';
    const auto written = std::to_chars(laid + n, laid + sizeof laid, exponent < 0 ? -exponent : exponent);
    n = static_cast<size_t>(written.ptr - laid);
  } else {
    // Digits before the decimal point; the exponent lies in [-7, 20] here.
    const int point = exponent + 1;
    if (point <= 0) {
      append("0.");
      zeros(-point);
      append(digits);
    } else if (point >= count) {
      append(digits);
      zeros(point - count);
    } else {
      append(digits.substr(0, static_cast<size_t>(point)));
      laid[n++] = '.';
      append(digits.substr(static_cast<size_t>(point)));
    }
  }
  o.put(std::string_view(laid, n));
}

// A frame of the flat form's walk: an object's member list and the next
// position in it, or a list's next element and end.
struct compactFrame {
  const uint32_t* order;  // null for a list
  uint32_t next;
  uint32_t end;           // a list's end, or the member count
  bool started;           // a list's first element is written
};

// A frame of the tree's walk.
struct treeFrame {
  const list* items = nullptr;
  size_t index = 0;
  const object* members = nullptr;
  object::const_iterator next;
};

// What writing needs besides the output: the two walks' stacks and the
// workspace for answers kept as their text, all made before the first byte.
struct writeMemory {
  std::vector<treeFrame> tree;
  std::vector<compactFrame> flat;
  std::unique_ptr<answerWorkspace> workspace;
};

// A value in the flat form, walked with an explicit stack like the tree below.
void writeCompact(output& o, std::vector<compactFrame>& stack, const compactDocument& doc, uint32_t root) {
  stack.clear();
  // Writes a scalar, or opens a list or object and pushes its frame.
  const auto open = [&](uint32_t node) {
    const uint64_t w = doc.words[node];
    if (compactWord::isNumber(w)) {
      writeNumber(o, compactWord::number(w));
      return;
    }
    switch (compactWord::tagOf(w)) {
      case compactWord::null: o.put("null"); return;
      case compactWord::falseValue: o.put("false"); return;
      case compactWord::trueValue: o.put("true"); return;
      case compactWord::text: writeString(o, textOf(doc, w)); return;
      case compactWord::list:
        o.put('[');
        stack.push_back(compactFrame{nullptr, node + 1, endOf(doc, node), false});
        return;
      default: {
        o.put('{');
        const uint32_t* order = membersOf(doc, node);
        stack.push_back(compactFrame{order, 1, order[0], false});
      }
    }
  };
  open(root);
  while (!stack.empty()) {
    compactFrame& top = stack.back();
    if (top.order == nullptr) {
      if (top.next == top.end) {
        o.put(']');
        stack.pop_back();
        continue;
      }
      if (top.started) o.put(',');
      top.started = true;
      const uint32_t node = top.next;
      top.next = endOf(doc, node);
      open(node);
      continue;
    }
    if (top.next > top.end) {
      o.put('}');
      stack.pop_back();
      continue;
    }
    if (top.next != 1) o.put(',');
    const uint32_t key = top.order[top.next++];
    writeString(o, textOf(doc, doc.words[key]));
    o.put(':');
    open(key + 1);
  }
}

void writeStored(output& o, writeMemory& memory, const storedAnswer& stored) {
  if (!memory.workspace) memory.workspace = std::make_unique<answerWorkspace>(*stored.sizes);
  const compactDocument* doc = memory.workspace->read(*stored.text);
  // The text read before and the workspace was made for it, so this cannot
  // happen; should it, the part is written as no value rather than cut.
  if (doc == nullptr) {
    o.put("null");
    return;
  }
  writeCompact(o, memory.flat, *doc, stored.node);
}

// Writes a scalar, or opens a list or object and pushes its frame.
void open(output& o, writeMemory& memory, const value& v) {
  struct visitor {
    output& o;
    writeMemory& memory;
    void operator()(std::monostate) const { o.put("null"); }
    void operator()(null) const { o.put("null"); }
    void operator()(bool b) const { o.put(b ? "true" : "false"); }
    void operator()(double d) const { writeNumber(o, d); }
    void operator()(const std::string& s) const { writeString(o, s); }
    void operator()(const numberText& n) const {
      for (char c : n.text) o.put(c);
    }
    void operator()(const compact& c) const { writeCompact(o, memory.flat, *c.doc, c.node); }
    void operator()(const storedAnswer& s) const { writeStored(o, memory, s); }
    void operator()(const list& l) const {
      o.put('[');
      memory.tree.push_back(treeFrame{&l, 0, nullptr, {}});
    }
    void operator()(const object& members) const {
      o.put('{');
      memory.tree.push_back(treeFrame{nullptr, 0, &members, members.begin()});
    }
  };
  std::visit(visitor{o, memory}, v.data);
}

// Lists and objects are walked with an explicit stack: values nested
// thousands deep are written too.
void writeValue(output& o, writeMemory& memory, const value& v) {
  std::vector<treeFrame>& stack = memory.tree;
  stack.clear();
  open(o, memory, v);
  while (!stack.empty()) {
    treeFrame& top = stack.back();
    if (top.items != nullptr) {
      if (top.index == top.items->size()) {
        o.put(']');
        stack.pop_back();
        continue;
      }
      if (top.index != 0) o.put(',');
      const value& item = (*top.items)[top.index++];
      open(o, memory, item);
      continue;
    }
    if (top.next == top.members->end()) {
      o.put('}');
      stack.pop_back();
      continue;
    }
    if (top.next != top.members->begin()) o.put(',');
    const auto& [key, member] = *top.next++;
    writeString(o, key);
    o.put(':');
    open(o, memory, member);
  }
}

// Sets aside everything writing the value will take: the deepest nesting of
// the tree and of its answers' flat forms, and a workspace for the largest
// answer kept as text.
void setAside(const value& root, writeMemory& memory) {
  size_t treeDepth = 0;
  size_t flatDepth = 0;
  std::optional<compactSizes> stored;
  std::vector<std::pair<const value*, size_t>> work{{&root, 1}};
  while (!work.empty()) {
    const auto [v, depth] = work.back();
    work.pop_back();
    if (const list* items = v->asList()) {
      treeDepth = std::max(treeDepth, depth);
      for (const value& item : *items) work.emplace_back(&item, depth + 1);
    } else if (const object* members = v->asObject()) {
      treeDepth = std::max(treeDepth, depth);
      for (const auto& member : *members) work.emplace_back(&member.second, depth + 1);
    } else if (const compact* c = std::get_if<compact>(&v->data)) {
      flatDepth = std::max(flatDepth, c->doc->sizes.depth);
    } else if (const storedAnswer* s = std::get_if<storedAnswer>(&v->data)) {
      stored = stored ? largest(*stored, *s->sizes) : *s->sizes;
    }
  }
  if (stored) {
    flatDepth = std::max(flatDepth, stored->depth);
    memory.workspace = std::make_unique<answerWorkspace>(*stored);
  }
  memory.tree.reserve(treeDepth);
  memory.flat.reserve(flatDepth);
}

}  // namespace

void appendString(secretText& out, std::string_view s) {
  secretOutput o{out};
  writeString(o, s);
}

std::string write(const value& v) {
  output o;
  writeMemory memory;
  writeValue(o, memory, v);
  return std::move(o.text);
}

result<void> write(const value& v, const std::function<void(std::string_view)>& sink) {
  output o;
  writeMemory memory;
  try {
    o.text.reserve(kBuffer);
    setAside(v, memory);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  }
  o.sink = &sink;
  writeValue(o, memory, v);
  o.flush();
  return {};
}

}  // namespace brindlecap::json
