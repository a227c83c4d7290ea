// Camera answers as they are read: a look at the flat form where it lies.
// Nothing is unfolded into maps or lists, so looking up a member of an
// object of a hundred thousand costs a binary search, not a tree.
#pragma once

#include "brindlecap/json/compact.h"
#include "brindlecap/json/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brindlecap::json {

// One value of a flat document, or nothing (absent). An absent value, or one
// of another kind, answers every question with its empty answer: no members,
// no elements, no number, no text. Views do not own the document.
class view {
 public:
  view() = default;
  view(const compactDocument& doc, uint32_t node) : doc_(&doc), node_(node) {}

  [[nodiscard]] bool isAbsent() const { return doc_ == nullptr; }
  [[nodiscard]] bool is(compactKind kind) const { return doc_ != nullptr && kindOf(*doc_, node_) == kind; }
  [[nodiscard]] bool isNull() const { return is(compactKind::null); }
  [[nodiscard]] bool isObject() const { return is(compactKind::object); }
  [[nodiscard]] bool isList() const { return is(compactKind::list); }

  [[nodiscard]] std::optional<double> number() const;
  [[nodiscard]] std::optional<std::string_view> text() const;
  [[nodiscard]] std::optional<bool> boolean() const;

  // The member under key (the last of equal keys); absent when there is
  // none or this is not an object.
  [[nodiscard]] view member(std::string_view key) const;
  // How many members an object has (equal keys counted once); 0 otherwise.
  [[nodiscard]] size_t memberCount() const { return isObject() ? membersOf(*doc_, node_)[0] : 0; }

  // The elements of a list, in order; none for anything else.
  class iterator {
   public:
    iterator(const compactDocument* doc, uint32_t at) : doc_(doc), at_(at) {}
    view operator*() const { return view(*doc_, at_); }
    iterator& operator++() {
      at_ = endOf(*doc_, at_);
      return *this;
    }
    bool operator!=(const iterator& other) const { return at_ != other.at_; }

   private:
    const compactDocument* doc_;
    uint32_t at_;
  };
  [[nodiscard]] iterator begin() const;
  [[nodiscard]] iterator end() const;
  [[nodiscard]] size_t length() const;

  [[nodiscard]] const compactDocument* document() const { return doc_; }
  [[nodiscard]] uint32_t node() const { return node_; }

 private:
  const compactDocument* doc_ = nullptr;
  uint32_t node_ = 0;
};

// A camera answer read into its flat form, with the text it was read from
// (as the parser saw it), so that a part of it can be read again later from
// those bytes alone. Views of it live as long as it does.
struct answer {
  std::shared_ptr<const compactDocument> doc;
  std::shared_ptr<const std::string> text;

  [[nodiscard]] view root() const { return doc ? view(*doc, 0) : view(); }
  // So that an answer can be handed to anything that reads a view.
  operator view() const { return root(); }  // NOLINT(google-explicit-constructor)
};

// One value of a camera answer, with the answer it lies in.
struct answerPart {
  answer whole;
  uint32_t node = 0;

  [[nodiscard]] view get() const { return view(*whole.doc, node); }
};

// The part as a leaf of a document, written straight from the flat form the
// answer holds.
[[nodiscard]] value writtenFromFlatForm(const answerPart& part);

// The part as a leaf of a document that keeps only the answer's text, which
// the writer reads again: at most the text's size, whatever the answer's shape.
[[nodiscard]] value writtenFromText(const answerPart& part);

}  // namespace brindlecap::json
