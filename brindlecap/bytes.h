// Byte strings, kept apart from texts, and the two secret kinds that wipe
// themselves.
#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecap {

using bytes = std::vector<uint8_t>;

// Overwrites every byte of the text's buffer and leaves it empty. The whole
// capacity is wiped, since a text that was moved from or shrunk keeps old
// bytes there (in its inline buffer, for short texts) that its size no longer
// covers; growing it to its capacity first, which never reallocates, puts
// them inside the text. The one wipe of a text that holds a secret: the
// secret kinds below use it, and so does code that must clear a copy held in
// a library's own object (a JSON tree, an HTTP message).
inline void wipeText(std::string& s) {
  s.resize(s.capacity());
  OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Bytes of a key, password digest or shared secret: wiped when destroyed,
// overwritten or shrunk, so no copy of a secret outlives its use.
class secretBytes {
 public:
  secretBytes() = default;
  explicit secretBytes(std::span<const uint8_t> b) : data_(b.begin(), b.end()) {}
  secretBytes(const secretBytes& o) : data_(o.data_) {}
  secretBytes(secretBytes&& o) noexcept : data_(std::move(o.data_)) { o.data_.clear(); }
  secretBytes& operator=(const secretBytes& o) {
    if (this != &o) {
      wipe();
      data_ = o.data_;
    }
    return *this;
  }
  secretBytes& operator=(secretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      data_ = std::move(o.data_);
      o.data_.clear();
    }
    return *this;
  }
  ~secretBytes() { wipe(); }

  [[nodiscard]] std::span<const uint8_t> view() const { return data_; }
  [[nodiscard]] const uint8_t* data() const { return data_.data(); }
  [[nodiscard]] uint8_t* data() { return data_.data(); }
  [[nodiscard]] size_t size() const { return data_.size(); }
  [[nodiscard]] bool empty() const { return data_.empty(); }

  // The bytes dropped by shrinking are wiped; growing beyond the capacity
  // moves the bytes to a new buffer and wipes the old one before it is freed.
  void resize(size_t n) {
    if (n <= data_.size()) {
      OPENSSL_cleanse(data_.data() + n, data_.size() - n);
      data_.resize(n);
      return;
    }
    if (n > data_.capacity()) {
      bytes grown;
      grown.reserve(n);
      grown.assign(data_.begin(), data_.end());
      wipe();
      data_ = std::move(grown);
    }
    data_.resize(n);
  }

 private:
  void wipe() {
    data_.resize(data_.capacity());
    if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
    data_.clear();
  }
  bytes data_;
};

// A text derived from the password (the password itself, its digests, any
// text joined with them): wiped when destroyed or overwritten, and never
// reallocated without wiping the buffer it leaves.
class secretText {
 public:
  secretText() = default;
  explicit secretText(std::string_view s) : text_(s) {}
  explicit secretText(const char* s) : text_(s) {}
  // Takes over the text's buffer; what a short text keeps in its own inline
  // buffer after the move is wiped there.
  explicit secretText(std::string&& s) : text_(std::move(s)) { wipeText(s); }
  secretText(const secretText& o) : text_(o.text_) {}
  secretText(secretText&& o) noexcept : text_(std::move(o.text_)) { wipeText(o.text_); }
  secretText& operator=(const secretText& o) {
    if (this != &o) {
      wipeText(text_);
      text_ = o.text_;
    }
    return *this;
  }
  secretText& operator=(secretText&& o) noexcept {
    if (this != &o) {
      wipeText(text_);
      text_ = std::move(o.text_);
      wipeText(o.text_);
    }
    return *this;
  }
  ~secretText() { wipeText(text_); }

  [[nodiscard]] std::string_view view() const { return text_; }
  [[nodiscard]] size_t size() const { return text_.size(); }
  [[nodiscard]] bool empty() const { return text_.empty(); }

  // Appends the text; a buffer outgrown on the way is wiped before it is
  // freed.
  void append(std::string_view more) {
    if (text_.size() + more.size() > text_.capacity()) {
      std::string grown;
      grown.reserve(std::max(text_.size() + more.size(), 2 * text_.capacity()));
      grown.append(text_);
      wipeText(text_);
      text_ = std::move(grown);
    }
    text_.append(more);
  }

  // Wipes the text and leaves it empty.
  void clear() { wipeText(text_); }

 private:
  std::string text_;
};

// The parts joined into one secret text, allocated once at their total size.
[[nodiscard]] inline secretText joinedSecret(std::initializer_list<std::string_view> parts) {
  size_t total = 0;
  for (std::string_view part : parts) total += part.size();
  std::string text;
  text.reserve(total);
  for (std::string_view part : parts) text.append(part);
  return secretText(std::move(text));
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
