// Noting each exchange's hops as it ends, and the trace's list form.
#include "brindlecap/protocol/trace.h"

#include "brindlecap/protocol/answer.h"

#include <chrono>
#include <utility>

namespace brindlecap {

// Pairs each hop the client appends with a note of the same index, then writes both out as one
// list. An exchange remembers where the hops stood when it began; reporting an answer or a failure
// first notes the new hops, then marks the last one, and the destructor picks up whatever is left.
// Un-noted hops go to whichever exchange notes first, so one must have noted its own before
// another starts to send.
tracedExchange::tracedExchange(wireTrace* trace, std::string_view purpose, std::string_view cameraMethod)
    : trace_(trace), purpose_(purpose), cameraMethod_(cameraMethod) {
  if (trace_ != nullptr) first_ = trace_->hops.size();
}

traceNote* tracedExchange::noteHops() {
  if (trace_ == nullptr) return nullptr;
  auto& notes = trace_->notes;
  while (notes.size() < trace_->hops.size()) {
    const size_t index = notes.size();
    // With first_ at 3, the hops at indexes 3 and 4 become hop 1 and hop 2.
    notes.push_back(traceNote{.purpose = std::string(purpose_),
                              .cameraMethod = std::string(cameraMethod_),
                              .hop = static_cast<int>(index - first_ + 1)});
  }
  // Without new hops the last note belongs to an earlier exchange, which must not be overwritten.
  if (notes.size() <= first_) return nullptr;
  return &notes.back();
}

void tracedExchange::answered(json::view answer) {
  if (trace_ == nullptr) return;
  // An answer without a numeric code leaves the note's code unset; its hops are still noted later.
  if (memberValue(answer, "error_code").number()) answered(errorCode(answer));
}

void tracedExchange::answered(int64_t code) {
  if (traceNote* last = noteHops()) last->errorCode = code;
}

std::unexpected<failure> tracedExchange::fail(failure error) {
  if (traceNote* last = noteHops()) {
    last->error = error.message;
    if (error.protocol && !last->errorCode) last->errorCode = error.protocol->Code;
  }
  return std::unexpected(std::move(error));
}

json::list traceList(const wireTrace& trace) {
  json::list out;
  out.reserve(trace.hops.size());
  for (size_t i = 0; i < trace.hops.size(); ++i) {
    const httpsHop& hop = trace.hops[i];
    // A hop no exchange noted cannot happen; it still shows what it was.
    const traceNote note = i < trace.notes.size() ? trace.notes[i] : traceNote{.purpose = "unknown"};
    json::object entry;
    entry["purpose"] = note.purpose;
    if (!note.cameraMethod.empty()) entry["camera_method"] = note.cameraMethod;
    entry["hop"] = note.hop;
    // Whole microseconds are counted first, so 1,234,567 ns becomes 1234 and is written as 1.234.
    const double micros = std::chrono::duration_cast<std::chrono::microseconds>(hop.duration).count();
    entry["duration_ms"] = micros / 1000.0;
    entry["bytes_sent"] = static_cast<int64_t>(hop.bytesSent);
    entry["bytes_received"] = static_cast<int64_t>(hop.bytesReceived);
    if (hop.status != 0) entry["status"] = hop.status;
    if (note.errorCode) entry["error_code"] = *note.errorCode;
    if (!hop.tlsVersion.empty()) entry["tls_version"] = hop.tlsVersion;
    if (!hop.cipher.empty()) entry["cipher"] = hop.cipher;
    // The exchange's own failure text wins over the one the client recorded for the hop.
    if (!note.error.empty()) entry["error"] = note.error;
    else if (!hop.error.empty()) entry["error"] = hop.error;
    out.emplace_back(std::move(entry));
  }
  return out;
}

}  // namespace brindlecap
