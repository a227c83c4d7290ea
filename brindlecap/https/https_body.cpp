// Collecting an answer body under its byte limit, inflating gzip on the way.
#include "brindlecap/https/https_parts.h"

#include <algorithm>

namespace brindlecap {

namespace {

constexpr size_t kInflateStep = 64 * 1024;

// Grows the buffer's capacity without the usual doubling past the cap, so
// that a body never costs more than the cap in memory.
void makeRoom(bytes& out, size_t wanted, size_t cap) {
  if (wanted <= out.capacity()) return;
  out.reserve(std::min(cap, std::max(wanted, out.capacity() * 2)));
}

}  // namespace

bodySink::bodySink(bytes& out, size_t cap, bool gzip) : out_(out), cap_(cap), gzip_(gzip) {}

bodySink::~bodySink() {
  if (started_) inflateEnd(&z_);
}

result<void> bodySink::put(std::span<const uint8_t> piece) {
  if (!gzip_) {
    size_t take = std::min(piece.size(), cap_ - std::min(cap_, out_.size()));
    makeRoom(out_, out_.size() + take, cap_);
    out_.insert(out_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(take));
    return {};
  }
  if (piece.empty()) return {};
  sawInput_ = true;
  if (!started_) {
    // 16 + MAX_WBITS: a gzip wrapper, nothing else.
    const int init = inflateInit2(&z_, 16 + MAX_WBITS);
    if (init == Z_MEM_ERROR) return outOfMemory();
    if (init != Z_OK) return failWith(kInvalidGzip);
    started_ = true;
  }
  z_.next_in = const_cast<Bytef*>(piece.data());
  z_.avail_in = static_cast<uInt>(piece.size());
  while (z_.avail_in > 0 && !full()) {
    // A gzip body may hold several members one after another.
    if (between_) {
      if (inflateReset(&z_) != Z_OK) return failWith(kInvalidGzip);
      between_ = false;
    }
    size_t before = out_.size();
    size_t room = std::min(cap_ - before, kInflateStep);
    makeRoom(out_, before + room, cap_);
    out_.resize(before + room);
    z_.next_out = out_.data() + before;
    z_.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z_, Z_NO_FLUSH);
    out_.resize(before + room - z_.avail_out);
    // Having filled the last byte of room, zlib may go on to decode the next
    // symbol and fail on it; that lies beyond the cap and is not wanted, or
    // the outcome would depend on how the body was cut into pieces.
    if (full()) return {};
    if (rc == Z_STREAM_END) {
      between_ = true;
      continue;
    }
    if (rc == Z_BUF_ERROR && z_.avail_out == 0) continue;
    if (rc == Z_MEM_ERROR) return outOfMemory();
    if (rc != Z_OK) return failWith(kInvalidGzip);
  }
  return {};
}

result<void> bodySink::finish() const {
  if (gzip_ && sawInput_ && !between_) return failWith(kTruncatedGzip);
  return {};
}

}  // namespace brindlecap
