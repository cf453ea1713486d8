#pragma once
// The `local_ocr` request record, its window gate, the image and id checks,
// and the table of running recognitions and early cancellations.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/json_fwd.h"
#include "payload/record.h"

namespace payload {

struct OcrRequest {
  std::string action;
  std::string request_id;
  std::optional<std::uint64_t> session;
  std::optional<std::string> image;
};

template <>
struct RecordTraits<OcrRequest> {
  static constexpr std::string_view name = "Request";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields =
      std::tuple{field("action", &OcrRequest::action), defaulted("requestId", &OcrRequest::request_id),
                 defaulted("session", &OcrRequest::session), defaulted("image", &OcrRequest::image)};
};

// An object or the positional array; anything else is the invalid-type error.
base::Result<OcrRequest> read_ocr_request(const Json& value);

inline constexpr std::string_view kOcrMainWindow = "main";
inline constexpr std::string_view kOcrCaptureWindow = "screenshot-capture";
inline constexpr std::size_t kOcrImageMaxBytes = 35651584;  // 34 MiB of data URL text
inline constexpr std::size_t kOcrRequestIdMaxBytes = 80;
inline constexpr std::uint64_t kOcrPendingCancelMillis = 60000;
inline constexpr std::size_t kOcrPendingCancelLimit = 32;

enum class OcrAction { Status, Install, CancelInstall, Remove, Recognize, Cancel, OpenManager };
enum class OcrCaller { Main, Capture };

struct OcrGateDecision {
  OcrCaller caller;
  OcrAction action;
};

// The capture session check of quick screenshot, given {"session": value or null}.
using OcrSessionCheck = std::function<base::Status(const Json& probe)>;

// {"session": the request's session, or null}
Json ocr_session_probe(const OcrRequest& request);

// Which caller runs which action: "ocr:forbidden" for other windows, unknown
// actions and the model actions from the capture window; the capture window's
// session failure is returned as it stands.
base::Result<OcrGateDecision> gate_ocr_request(std::string_view window_label, const OcrRequest& request,
                                               const OcrSessionCheck& verify_session);

// The decoded image of a "recognize" request: "ocr:invalid-input" without an
// image, "ocr:image-too-large" past the limit, "ocr:invalid-image" otherwise.
base::Result<std::vector<std::uint8_t>> decode_ocr_image(const std::optional<std::string>& image);

// 1 to 80 bytes of ASCII letters, digits, "-", "." and "_".
bool is_valid_ocr_request_id(std::string_view id);

// label + ":" + request id
std::string ocr_cancel_key(std::string_view window_label, std::string_view request_id);

// Running recognitions by key with their cancel flags, and cancellations that
// arrived before their recognition. Thread-safe.
class OcrCancellations {
 public:
  using Clock = std::function<std::uint64_t()>;  // monotonic milliseconds

  OcrCancellations();
  explicit OcrCancellations(Clock clock);

  // Registers a starting recognition; "ocr:cancelled" (and the pending entry
  // gone) when it was cancelled less than 60 s ago.
  base::Result<std::shared_ptr<std::atomic<bool>>> begin(const std::string& key);
  void end(const std::string& key);
  // Raises a running recognition's flag, or remembers the key as pending;
  // past 32 pending keys the cancellation is dropped.
  void cancel(const std::string& key);
  // Raises the flags of the running recognitions whose keys begin with the
  // label and ":"; nothing is remembered for later ones.
  void cancel_window(std::string_view window_label);
  // Raises every running recognition's flag.
  void cancel_all();
  std::size_t pending_count() const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running_;
  std::map<std::string, std::uint64_t> pending_;
};

// The "cancel" action: "ocr:invalid-input" for a malformed id.
base::Status cancel_ocr_request(std::string_view window_label, const OcrRequest& request,
                                OcrCancellations& cancellations);

}  // namespace payload
