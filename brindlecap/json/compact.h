// The flat form a camera answer is decoded into: one 64-bit word per value
// and per key in document order, every text in one buffer, and each object's
// members in key order once. A million small values cost 8 MB here, where a
// tree of separately allocated values costs seven times that.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace brindlecap::json {

// Word layout. A word whose top twelve bits are not all set is a number, the
// bits of its double (the reader makes only finite numbers, and every double
// whose top twelve bits are all set is a negative NaN or minus infinity).
// Any other word is tagged by its next four bits, with 48 bits of payload:
//   null, false, true  no payload
//   text               offset into texts of its 4-byte length, then its bytes
//   list               index one past its last word; the elements follow it
//   object             index one past its last word; the next word is the
//                      offset of its member list in members, then each key (a
//                      text word) followed by its value, in document order
// A member list is the member count, then the word index of each key in
// ascending byte order of the keys, a key that occurs more than once only at
// its last occurrence.
//
// sizes records what reading the text took, so that the same text can be
// read again into memory set aside for exactly that (answerWorkspace).
struct compactSizes {
  size_t words = 0;
  size_t texts = 0;
  size_t members = 0;
  size_t depth = 0;          // lists and objects open at once, at the most
  size_t openKeys = 0;       // keys of the open objects, at the most
  size_t longestNumber = 0;  // bytes of the longest number literal
  size_t longestText = 0;    // bytes of the longest text as read, before U+FFFD
  size_t widestObject = 0;   // keys of the object with the most, equal keys each counted
};

struct compactDocument {
  std::vector<uint64_t> words;
  std::string texts;
  std::vector<uint32_t> members;
  compactSizes sizes;
};

enum class compactKind : uint8_t { null, boolean, number, text, list, object };

namespace compactWord {

inline constexpr uint64_t kTagged = 0xFFF0000000000000u;
inline constexpr uint64_t kPayload = 0x0000FFFFFFFFFFFFu;
enum tag : uint64_t { null = 1, falseValue = 2, trueValue = 3, text = 4, list = 5, object = 6 };

[[nodiscard]] inline bool isNumber(uint64_t w) { return (w & kTagged) != kTagged; }
[[nodiscard]] inline uint64_t tagOf(uint64_t w) { return (w >> 48) & 0xF; }
[[nodiscard]] inline uint64_t payloadOf(uint64_t w) { return w & kPayload; }
[[nodiscard]] inline uint64_t make(tag t, uint64_t payload) { return kTagged | (uint64_t{t} << 48) | payload; }

[[nodiscard]] inline double number(uint64_t w) {
  double d;
  std::memcpy(&d, &w, sizeof d);
  return d;
}

[[nodiscard]] inline uint64_t ofNumber(double d) {
  uint64_t w;
  std::memcpy(&w, &d, sizeof w);
  return w;
}

}  // namespace compactWord

// The kind of the value at word index node.
[[nodiscard]] inline compactKind kindOf(const compactDocument& doc, uint32_t node) {
  const uint64_t w = doc.words[node];
  if (compactWord::isNumber(w)) return compactKind::number;
  switch (compactWord::tagOf(w)) {
    case compactWord::null: return compactKind::null;
    case compactWord::falseValue:
    case compactWord::trueValue: return compactKind::boolean;
    case compactWord::text: return compactKind::text;
    case compactWord::list: return compactKind::list;
    default: return compactKind::object;
  }
}

// The text of a text word (a string value or a key).
[[nodiscard]] inline std::string_view textOf(const compactDocument& doc, uint64_t w) {
  const size_t at = compactWord::payloadOf(w);
  uint32_t length;
  std::memcpy(&length, doc.texts.data() + at, sizeof length);
  return std::string_view(doc.texts).substr(at + sizeof length, length);
}

// The index one past the last word of the value at node.
[[nodiscard]] inline uint32_t endOf(const compactDocument& doc, uint32_t node) {
  const uint64_t w = doc.words[node];
  if (compactWord::isNumber(w)) return node + 1;
  const uint64_t t = compactWord::tagOf(w);
  if (t == compactWord::list || t == compactWord::object) return static_cast<uint32_t>(compactWord::payloadOf(w));
  return node + 1;
}

// The member list of the object at node: its count at [0], key indices after.
[[nodiscard]] inline const uint32_t* membersOf(const compactDocument& doc, uint32_t node) {
  return doc.members.data() + doc.words[node + 1];
}

}  // namespace brindlecap::json
