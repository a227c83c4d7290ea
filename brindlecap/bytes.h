// Byte strings, kept apart from texts, and the secret kind that wipes itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/crypto.h>

namespace brindlecap {

using bytes = std::vector<uint8_t>;

// Bytes of a key, password digest or shared secret: cleansed when destroyed
// or overwritten, so no copy of a secret outlives its use.
class secretBytes {
 public:
  secretBytes() = default;
  explicit secretBytes(std::span<const uint8_t> b) : data_(b.begin(), b.end()) {}
  secretBytes(const secretBytes& o) : data_(o.data_) {}
  secretBytes(secretBytes&& o) noexcept : data_(std::move(o.data_)) { o.data_.clear(); }
  secretBytes& operator=(const secretBytes& o) {
    if (this != &o) { wipe(); data_ = o.data_; }
    return *this;
  }
  secretBytes& operator=(secretBytes&& o) noexcept {
    if (this != &o) { wipe(); data_ = std::move(o.data_); o.data_.clear(); }
    return *this;
  }
  ~secretBytes() { wipe(); }

  [[nodiscard]] std::span<const uint8_t> view() const { return data_; }
  [[nodiscard]] const uint8_t* data() const { return data_.data(); }
  [[nodiscard]] uint8_t* data() { return data_.data(); }
  [[nodiscard]] size_t size() const { return data_.size(); }
  [[nodiscard]] bool empty() const { return data_.empty(); }
  void resize(size_t n) { data_.resize(n); }

 private:
  void wipe() {
    if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
    data_.clear();
  }
  bytes data_;
};

// The bytes of a text, unchanged.
[[nodiscard]] inline std::span<const uint8_t> asBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A text holding the given bytes, unchanged.
[[nodiscard]] inline std::string_view asText(std::span<const uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Overwrites a text that held a secret before it is dropped. The whole
// capacity is wiped, since a text that was moved from or shrunk keeps old
// bytes there (in its inline buffer, for short texts) that size() no longer
// covers.
inline void cleanseText(std::string& s) {
  OPENSSL_cleanse(s.data(), s.capacity());
  s.clear();
}

}  // namespace brindlecap
