// Byte strings, kept apart from texts, and the two secret kinds, whose
// storage wipes itself.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace brindlecap {

using bytes = std::vector<uint8_t>;

// An allocator that wipes every block before it gives it back: a container
// of secrets leaves nothing in the heap when it grows, is assigned over or
// dies, since each of those frees its old block through here.
template <typename T>
struct cleansingAllocator {
  using value_type = T;

  cleansingAllocator() = default;
  template <typename U>
  constexpr cleansingAllocator(const cleansingAllocator<U>&) noexcept {}

  [[nodiscard]] T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    OPENSSL_cleanse(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <typename U>
  bool operator==(const cleansingAllocator<U>&) const noexcept {
    return true;
  }
};

// The storage of both secret kinds: a vector on the wiping allocator. A
// vector, not a string, because a string keeps short contents in an inline
// buffer that no allocator sees and that a move copies rather than takes;
// a vector's contents are only ever in its one heap block, which a move
// hands over whole.
template <typename T>
using secretStorage = std::vector<T, cleansingAllocator<T>>;

// Bytes of a key, password digest or shared secret: every block they ever
// occupied is wiped when it is freed, and bytes dropped by shrinking are
// wiped at once.
class secretBytes {
 public:
  secretBytes() = default;
  explicit secretBytes(std::span<const uint8_t> b) : data_(b.begin(), b.end()) {}

  [[nodiscard]] std::span<const uint8_t> view() const { return data_; }
  [[nodiscard]] const uint8_t* data() const { return data_.data(); }
  [[nodiscard]] uint8_t* data() { return data_.data(); }
  [[nodiscard]] size_t size() const { return data_.size(); }
  [[nodiscard]] bool empty() const { return data_.empty(); }

  // Growing fills with zeros.
  void resize(size_t n) {
    if (n < data_.size()) OPENSSL_cleanse(data_.data() + n, data_.size() - n);
    data_.resize(n);
  }
  void reserve(size_t n) { data_.reserve(n); }
  void append(std::span<const uint8_t> more) { data_.insert(data_.end(), more.begin(), more.end()); }

 private:
  secretStorage<uint8_t> data_;
};

// A text derived from the password: the password itself, its digests, any
// text joined with them, a request or login body that holds one. Kept like
// secretBytes; clear wipes what it drops, so a buffer used again for the
// next piece holds only that piece.
class secretText {
 public:
  secretText() = default;
  explicit secretText(std::string_view s) : text_(s.begin(), s.end()) {}

  [[nodiscard]] std::string_view view() const { return {text_.data(), text_.size()}; }
  [[nodiscard]] const char* data() const { return text_.data(); }
  [[nodiscard]] char* data() { return text_.data(); }
  [[nodiscard]] size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }

  void reserve(size_t n) { text_.reserve(n); }
  void append(std::string_view more) { text_.insert(text_.end(), more.begin(), more.end()); }
  void push_back(char c) { text_.push_back(c); }
  secretText& operator+=(std::string_view more) {
    append(more);
    return *this;
  }
  secretText& operator+=(char c) {
    text_.push_back(c);
    return *this;
  }

  // Wipes the text and leaves it empty, its buffer kept for reuse.
  void clear() {
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_.clear();
  }

  friend bool operator==(const secretText& a, const secretText& b) { return a.view() == b.view(); }
  friend bool operator==(const secretText& a, std::string_view b) { return a.view() == b; }

 private:
  secretStorage<char> text_;
};

// The parts joined into one secret text, allocated once at their total size.
[[nodiscard]] inline secretText joinedSecret(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  secretText text;
  text.reserve(total);
  for (std::string_view part : parts) text.append(part);
  return text;
}

// The text's bytes, viewed where they are: nothing is copied.
[[nodiscard]] inline std::span<const uint8_t> byteView(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// The bytes viewed as a text where they are: nothing is copied.
[[nodiscard]] inline std::string_view textView(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace brindlecap
