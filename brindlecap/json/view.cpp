// Looking up values in the flat form where they lie.
#include "brindlecap/json/view.h"

#include <algorithm>

namespace brindlecap::json {

std::optional<double> view::number() const {
  if (!is(compactKind::number)) return std::nullopt;
  return compactWord::number(doc_->words[node_]);
}

std::optional<std::string_view> view::text() const {
  if (!is(compactKind::text)) return std::nullopt;
  return textOf(*doc_, doc_->words[node_]);
}

// An engaged optional holding false is a stored false; nullopt means another kind or absent.
std::optional<bool> view::boolean() const {
  if (!is(compactKind::boolean)) return std::nullopt;
  return compactWord::tagOf(doc_->words[node_]) == compactWord::trueValue;
}

view view::member(std::string_view key) const {
  if (!isObject()) return {};
  // The member list is in ascending byte order of the keys, one entry per key.
  const uint32_t* order = membersOf(*doc_, node_);
  // order[0] is the count, so three members occupy order[1] to order[3].
  const uint32_t* first = order + 1;
  const uint32_t* last = first + order[0];
  const auto keyAt = [this](uint32_t at) { return textOf(*doc_, doc_->words[at]); };
  const uint32_t* found =
      std::lower_bound(first, last, key, [&](uint32_t at, std::string_view want) { return keyAt(at) < want; });
  // The search stops at the first key not below the wanted one: between "a" and "c", "b" lands on
  // "c".
  if (found == last || keyAt(*found) != key) return {};
  return view(*doc_, *found + 1);
}

// For a non-list both ends stand at 0, so a loop stops before dereferencing doc_, which may be
// null.
view::iterator view::begin() const {
  if (!isList()) return iterator(doc_, 0);
  return iterator(doc_, node_ + 1);
}

view::iterator view::end() const {
  if (!isList()) return iterator(doc_, 0);
  return iterator(doc_, endOf(*doc_, node_));
}

// Steps over whole elements, so [[1,2],3] gives 2, in time linear in that count.
size_t view::length() const {
  size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

// The leaf keeps the whole document alive, however small the part.
value writtenFromFlatForm(const answerPart& part) { return value(compact{part.whole.doc, part.node}); }

// Copies the sizes, so the leaf holds the text but not the flat document.
value writtenFromText(const answerPart& part) {
  return value(storedAnswer{part.whole.text, part.node, std::make_shared<const compactSizes>(part.whole.doc->sizes)});
}

}  // namespace brindlecap::json
