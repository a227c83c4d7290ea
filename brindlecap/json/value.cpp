// The special members of the dynamic value, written without recursion: a
// value may be nested as deep as the readers allow (10,000 levels), and the
// implicit members would use one stack frame per level for each of them.
#include "brindlecap/json/value.h"

#include "brindlecap/json/writer.h"

#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace brindlecap::json {
namespace {

static_assert(std::is_nothrow_move_constructible_v<value>,
              "lists of values must move, not copy, when they grow");

bool holdsContainer(const value& v) {
  return std::holds_alternative<list>(v.data) || std::holds_alternative<object>(v.data);
}

bool isEmptyContainer(const value& v) {
  if (const list* l = std::get_if<list>(&v.data)) return l->empty();
  if (const object* o = std::get_if<object>(&v.data)) return o->empty();
  return true;
}

// Moves the non-empty containers among v's children to pending and empties v,
// so that destroying v no longer reaches below it.
void detachChildren(value& v, std::vector<value>& pending) {
  const auto take = [&](value& child) {
    if (isEmptyContainer(child)) return;
    try {
      pending.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
      // Without room for the work list, the child is destroyed in place,
      // recursively, which is still correct for any shallow subtree.
    }
  };
  if (list* l = std::get_if<list>(&v.data)) {
    for (value& child : *l) take(child);
    l->clear();
  } else if (object* o = std::get_if<object>(&v.data)) {
    for (auto& member : *o) take(member.second);
    o->clear();
  }
}

// A part of a camera answer, which compares by what it writes.
bool isAnswerPart(const value& v) {
  return std::holds_alternative<compact>(v.data) || std::holds_alternative<storedAnswer>(v.data);
}

}  // namespace

value::~value() {
  if (isEmptyContainer(*this)) return;
  std::vector<value> pending;
  detachChildren(*this, pending);
  while (!pending.empty()) {
    value next = std::move(pending.back());
    pending.pop_back();
    detachChildren(next, pending);
  }
}

value::value(const value& other) {
  if (!holdsContainer(other)) {
    data = other.data;
    return;
  }
  // Each entry is a source container and the still-empty value to copy it to;
  // targets stay put because lists are sized before their children are queued
  // and map nodes never move.
  std::vector<std::pair<const value*, value*>> work{{&other, this}};
  while (!work.empty()) {
    const auto [from, to] = work.back();
    work.pop_back();
    if (const list* items = std::get_if<list>(&from->data)) {
      list& copy = to->data.emplace<list>();
      copy.reserve(items->size());
      for (const value& item : *items) {
        if (holdsContainer(item)) {
          copy.emplace_back();
          work.emplace_back(&item, &copy.back());
        } else {
          copy.push_back(item);
        }
      }
    } else if (const object* members = std::get_if<object>(&from->data)) {
      object& copy = to->data.emplace<object>();
      for (const auto& [key, member] : *members) {
        const auto at = copy.emplace_hint(copy.end(), key, value());
        if (holdsContainer(member)) {
          work.emplace_back(&member, &at->second);
        } else {
          at->second.data = member.data;
        }
      }
    }
  }
}

value& value::operator=(const value& other) {
  if (this != &other) {
    value copy(other);
    // The old contents leave through copy's destructor, which does not recurse.
    data.swap(copy.data);
  }
  return *this;
}

value& value::operator=(value&& other) noexcept {
  if (this != &other) {
    value moved(std::move(other));
    data.swap(moved.data);
  }
  return *this;
}

bool value::operator==(const value& other) const {
  std::vector<std::pair<const value*, const value*>> work{{this, &other}};
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    if (isAnswerPart(*a) || isAnswerPart(*b)) {
      if (write(*a) != write(*b)) return false;
      continue;
    }
    if (a->data.index() != b->data.index()) return false;
    if (const list* x = std::get_if<list>(&a->data)) {
      const list& y = std::get<list>(b->data);
      if (x->size() != y.size()) return false;
      for (size_t i = 0; i < x->size(); ++i) work.emplace_back(&(*x)[i], &y[i]);
    } else if (const object* x = std::get_if<object>(&a->data)) {
      const object& y = std::get<object>(b->data);
      if (x->size() != y.size()) return false;
      for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
        if (i->first != j->first) return false;
        work.emplace_back(&i->second, &j->second);
      }
    } else if (a->data != b->data) {
      return false;
    }
  }
  return true;
}

}  // namespace brindlecap::json
