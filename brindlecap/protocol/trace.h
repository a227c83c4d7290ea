// The wire trace a request may ask for: every HTTPS request of the run, hop
// by hop, with what it was for and how the camera answered. It shows sizes,
// statuses, codes, TLS names, times and failure texts, never a header, path,
// body or anything derived from the password.
#pragma once

#include "brindlecap/failure.h"
#include "brindlecap/https/https.h"
#include "brindlecap/json/value.h"
#include "brindlecap/json/view.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brindlecap {

// What the protocol knows of one hop beside what the client saw.
struct traceNote {
  std::string purpose;        // "negotiation", a login message's name, or "command"
  std::string cameraMethod;   // the camera method of a command
  int hop = 1;                // 1 for the request itself, 2 after its first redirect, ...
  std::optional<int64_t> errorCode;  // the camera's code, when its answer carried one
  std::string error;          // the text the exchange ended with, on its last hop
};

// The run's trace: the client appends to hops, the protocol a note for each.
struct wireTrace {
  std::vector<httpsHop> hops;
  std::vector<traceNote> notes;
};

// One exchange with the camera, from the scope's start to its end: every
// hop sent meanwhile is noted under the purpose, the last one with the
// camera's code and the failure the exchange ended with. Without a trace
// it does nothing and keeps nothing.
class tracedExchange {
 public:
  tracedExchange(wireTrace* trace, std::string_view purpose, std::string_view cameraMethod = {});
  tracedExchange(const tracedExchange&) = delete;
  tracedExchange& operator=(const tracedExchange&) = delete;
  ~tracedExchange() { noteHops(); }

  // Notes the answer's "error_code" when it is a number, read as a code.
  void answered(json::view answer);

  // Notes the code itself.
  void answered(int64_t code);

  // Notes the failure on the exchange's last hop, with the camera's code
  // when it carries one and none was noted; a failure before any hop is
  // noted nowhere. Returns it, for the caller to return.
  std::unexpected<failure> fail(failure error);
  std::unexpected<failure> fail(std::unexpected<failure> error) { return fail(std::move(error.error())); }

 private:
  // Notes, under the purpose, each hop appended since the last call; the
  // exchange's last note, or null when it has sent nothing.
  traceNote* noteHops();

  wireTrace* trace_;
  std::string_view purpose_;
  std::string_view cameraMethod_;
  size_t first_ = 0;  // the exchange's first hop
};

// The trace as the document's "trace" list: one object per hop, in order,
// with "purpose", "hop", "duration_ms" (to the microsecond), "bytes_sent",
// "bytes_received" always, and "camera_method", "status", "error_code",
// "tls_version", "cipher" and "error" when known.
[[nodiscard]] json::list traceList(const wireTrace& trace);

}  // namespace brindlecap
