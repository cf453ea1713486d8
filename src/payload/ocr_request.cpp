/*
 * Checks local OCR requests and keeps the state needed to cancel them. gate_ocr_request turns a
 * window label and action name into a decision, and separate checks cover the image and the
 * request id. OcrCancellations joins cancels to recognitions by a key of label and id: begin hands
 * out a shared flag, cancel raises it, and end drops the table's entry. A cancel may come before
 * its begin, so early ones are held for a limited time. One mutex guards both tables.
 */
#include "payload/ocr_request.h"

#include "base/time.h"
#include "payload/base64.h"
#include "payload/read.h"

namespace payload {
namespace {

constexpr std::string_view kPngPrefix = "data:image/png;base64,";
constexpr std::string_view kJpegPrefix = "data:image/jpeg;base64,";

struct ActionName {
  std::string_view name;
  OcrAction action;
  // Consulted for the capture window alone; the main window may run every action in the table.
  bool capture_allowed;
};

constexpr ActionName kActions[] = {
    {"status", OcrAction::Status, true},          {"install", OcrAction::Install, false},
    {"cancel-install", OcrAction::CancelInstall, false}, {"remove", OcrAction::Remove, false},
    {"recognize", OcrAction::Recognize, true},    {"cancel", OcrAction::Cancel, true},
    {"open-manager", OcrAction::OpenManager, true},
};

}  // namespace

base::Result<OcrRequest> read_ocr_request(const Json& value) { return from_value<OcrRequest>(value); }

Json ocr_session_probe(const OcrRequest& request) {
  Json probe = Json::object();
  probe["session"] = request.session ? Json(*request.session) : Json(nullptr);
  return probe;
}

base::Result<OcrGateDecision> gate_ocr_request(std::string_view window_label, const OcrRequest& request,
                                               const OcrSessionCheck& verify_session) {
  OcrCaller caller;
  if (window_label == kOcrMainWindow) {
    caller = OcrCaller::Main;
  } else if (window_label == kOcrCaptureWindow) {
    caller = OcrCaller::Capture;
    // Calling an empty std::function throws, so a missing check is answered as an expired session.
    // The session is checked before the action, so its failure is reported even for an unknown
    // action.
    if (!verify_session) return base::fail("screenshot:expired");
    if (auto checked = verify_session(ocr_session_probe(request)); !checked) return base::fail(checked.error());
  } else {
    return base::fail("ocr:forbidden");
  }
  for (const auto& entry : kActions) {
    if (entry.name != request.action) continue;
    // Leaves the loop for the same answer an unknown action gets.
    if (caller == OcrCaller::Capture && !entry.capture_allowed) break;
    return OcrGateDecision{caller, entry.action};
  }
  return base::fail("ocr:forbidden");
}

base::Result<std::vector<std::uint8_t>> decode_ocr_image(const std::optional<std::string>& image) {
  if (!image) return base::fail("ocr:invalid-input");
  const std::string_view text = *image;
  // The limit counts the whole data URL, prefix included, and is applied before any decoding.
  if (text.size() > kOcrImageMaxBytes) return base::fail("ocr:image-too-large");
  if (text.size() < kPngPrefix.size()) return base::fail("ocr:invalid-image");
  std::string_view payload_text;
  if (text.starts_with(kPngPrefix)) {
    payload_text = text.substr(kPngPrefix.size());
  } else if (text.size() == kPngPrefix.size() || !text.starts_with(kJpegPrefix)) {
    // A text of 22 bytes, the length of the PNG prefix, cannot hold the 23-byte JPEG prefix
    // either.
    return base::fail("ocr:invalid-image");
  } else {
    payload_text = text.substr(kJpegPrefix.size());
  }
  auto bytes = decode_base64_standard(payload_text);
  if (!bytes) return base::fail("ocr:invalid-image");
  return std::move(*bytes);
}

bool is_valid_ocr_request_id(std::string_view id) {
  if (id.empty() || id.size() > kOcrRequestIdMaxBytes) return false;
  for (char c : id) {
    // The colon is not accepted, so in a key built from a checked id the last colon parts label
    // from id.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ocr_cancel_key(std::string_view window_label, std::string_view request_id) {
  std::string key;
  key.reserve(window_label.size() + 1 + request_id.size());
  key.append(window_label);
  key += ':';
  key.append(request_id);
  return key;
}

OcrCancellations::OcrCancellations() : OcrCancellations(base::monotonic_millis) {}

OcrCancellations::OcrCancellations(Clock clock) : clock_(std::move(clock)) {}

base::Result<std::shared_ptr<std::atomic<bool>>> OcrCancellations::begin(const std::string& key) {
  const std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  if (auto it = pending_.find(key); it != pending_.end()) {
    // A cancel 59999 ms old still counts; one 60000 ms old does not.
    const bool fresh = now - it->second < kOcrPendingCancelMillis;
    // Erased whether fresh or not, so one early cancel stops at most one recognition.
    pending_.erase(it);
    if (fresh) return base::fail("ocr:cancelled");
  }
  // Shared ownership keeps the flag valid for its holder after end erases the entry.
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // Replaces an entry already under this key; later cancels reach the new flag.
  running_[key] = flag;
  return flag;
}

void OcrCancellations::end(const std::string& key) {
  std::lock_guard lock(mutex_);
  running_.erase(key);
}

void OcrCancellations::cancel(const std::string& key) {
  const std::uint64_t now = clock_();
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(key); it != running_.end()) {
    it->second->store(true);
    // Returns without adding a pending entry, so this cancel does not also stop the next
    // recognition with the same key.
    return;
  }
  // Expired entries go first so that they do not use up the 32 places.
  std::erase_if(pending_, [&](const auto& entry) { return now - entry.second >= kOcrPendingCancelMillis; });
  if (pending_.size() < kOcrPendingCancelLimit) pending_.insert_or_assign(key, now);
}

void OcrCancellations::cancel_window(std::string_view window_label) {
  // An empty id leaves the label and its colon, such as "main:", so a label that merely starts
  // with "main" does not match.
  const std::string prefix = ocr_cancel_key(window_label, "");
  std::lock_guard lock(mutex_);
  for (const auto& [key, flag] : running_) {
    if (key.starts_with(prefix)) flag->store(true);
  }
}

void OcrCancellations::cancel_all() {
  std::lock_guard lock(mutex_);
  for (const auto& [key, flag] : running_) flag->store(true);
}

std::size_t OcrCancellations::pending_count() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

base::Status cancel_ocr_request(std::string_view window_label, const OcrRequest& request,
                                OcrCancellations& cancellations) {
  // Checked before the key is built, so a malformed id takes no pending place.
  if (!is_valid_ocr_request_id(request.request_id)) return base::fail("ocr:invalid-input");
  cancellations.cancel(ocr_cancel_key(window_label, request.request_id));
  return {};
}

}  // namespace payload
