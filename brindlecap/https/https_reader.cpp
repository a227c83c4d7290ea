// Reading one answer off its connection: the heads, interim ones skipped,
// and the body under its byte limit, from the bytes as they arrive.
#include "brindlecap/https/https_parts.h"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace brindlecap {

namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

std::unexpected<failure> responseFailure(const error_code& ec) {
  return stepFailure(kResponseStep, ec.message());
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// RFC 9110 section 15.2: a client skips interim answers until the final
// one. 101 hands the connection to another protocol, so it is final.
bool isInterim(int status) { return status >= 100 && status <= 199 && status != 101; }

void startParser(std::optional<http::response_parser<http::buffer_body>>& parser, size_t headLimit) {
  parser.emplace();
  parser->header_limit(static_cast<uint32_t>(std::min<size_t>(headLimit, UINT32_MAX)));
  // The body sink keeps the limit.
  parser->body_limit(boost::none);
}

}  // namespace

answerReader::answerReader(size_t cap, size_t headerLimit)
    : cap_(cap), limit_(headerLimit), headBudget_(headerLimit) {
  startParser(parser_, headBudget_);
}

std::string_view answerReader::redirectLocation() const {
  if (!headDone_ || !isRedirect(answer_.status)) return {};
  auto location = parser_->get().find(http::field::location);
  if (location == parser_->get().end()) return {};
  return {location->value().data(), location->value().size()};
}

result<void> answerReader::put(std::span<const uint8_t> bytes) {
  while (!bytes.empty() && !done_) {
    // Only a head, a chunk line or a trailer is ever held whole, and none of
    // them may outgrow the limit.
    const size_t take = std::min(bytes.size(), limit_ - std::min(limit_, pending_.size()));
    if (take == 0) return responseFailure(headDone_ ? http::error::buffer_overflow : http::error::header_limit);
    pending_.insert(pending_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    bytes = bytes.subspan(take);
    auto parsed = headDone_ ? parseBody() : parseHeads();
    if (!parsed) return parsed;
  }
  return {};
}

result<void> answerReader::parseHeads() {
  while (!pending_.empty() && !headDone_) {
    error_code ec;
    const size_t used = parser_->put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    headBytes_ += used;
    if (ec == http::error::need_more) return {};
    if (ec) return responseFailure(ec);
    if (!parser_->is_header_done()) continue;
    // The parser applies its limit to the start line and to the fields
    // apart; the heads of one answer get it exactly, together.
    if (headBytes_ > headBudget_) return responseFailure(http::error::header_limit);
    const int status = static_cast<int>(parser_->get().result_int());
    if (!isInterim(status)) {
      headDone_ = true;
      answer_.status = status;
      return startBody();
    }
    headBudget_ -= headBytes_;
    headBytes_ = 0;
    startParser(parser_, headBudget_);
  }
  return {};
}

result<void> answerReader::startBody() {
  if (!redirectLocation().empty()) {
    done_ = true;
    pending_.clear();
    return {};
  }
  bool gzip = false;
  if (auto encoding = parser_->get().find(http::field::content_encoding); encoding != parser_->get().end())
    gzip = equalsIgnoreCase(trimmed(std::string_view(encoding->value().data(), encoding->value().size())), "gzip");
  sink_.emplace(answer_.body, cap_, gzip);
  if (parser_->is_done()) return finishBody();
  return parseBody();
}

result<void> answerReader::parseBody() {
  while (!pending_.empty() && !done_) {
    auto& piece = parser_->get().body();
    piece.data = piece_.data();
    piece.size = piece_.size();
    error_code ec;
    const size_t used = parser_->put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    const size_t got = piece_.size() - piece.size;
    if (got > 0) {
      auto put = sink_->put(byteView({piece_.data(), got}));
      if (!put) return put;
    }
    if (parser_->is_done() || sink_->full()) return finishBody();
    if (ec == http::error::need_more) return {};
    if (ec && ec != http::error::need_buffer) return responseFailure(ec);
    // No step forward: wait for more input rather than spin.
    if (used == 0 && got == 0 && !ec) return {};
  }
  return {};
}

result<void> answerReader::finishBody() {
  done_ = true;
  pending_.clear();
  // Once full, the rest of the body is not wanted, so it cannot be judged.
  if (sink_->full()) return {};
  return sink_->finish();
}

result<void> answerReader::end(bool clean) {
  if (done_) return {};
  const bool endsWithConnection = headDone_ && !parser_->chunked() && !parser_->content_length();
  if (!clean && !endsWithConnection) return responseFailure(boost::asio::ssl::error::stream_truncated);
  if (!parser_->got_some()) return responseFailure(http::error::end_of_stream);
  error_code ec;
  parser_->put_eof(ec);
  if (ec) return responseFailure(ec);
  return finishBody();
}

}  // namespace brindlecap
