/*
 * Converts the answers of the clipboard_history command into payload::Json values. The
 * RecordTraits tables pair JSON keys with member pointers, and payload::to_value picks the table
 * by the type it is given, so nested records such as a page's items go through their own tables.
 * The detail form has no table: record_detail sorts a Content into text, image or paths, and
 * clipboard_record_detail_value adds those three keys to the object made from the list form.
 */
#include "clipboard_history/payloads.h"

#include "clipboard_history/record_json.h"
#include "clipboard_history/settings_json.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "payload/write.h"

// A specialization has to be declared before the first use that would instantiate it, so these
// tables stand above the functions that call payload::to_value.
template <>
struct payload::RecordTraits<clipboard_history::ClipboardStatus> {
  using S = clipboard_history::ClipboardStatus;
  static constexpr std::string_view name = "ClipboardStatus";
  static constexpr auto fields = std::tuple{
      payload::field("enabled", &S::enabled),     payload::field("startedAt", &S::started_at),
      payload::field("captured", &S::captured),   payload::field("skipped", &S::skipped),
      payload::field("failed", &S::failed),       payload::field("lastError", &S::last_error),
      payload::field("total", &S::total),         payload::field("today", &S::today),
      payload::field("bytes", &S::bytes),         payload::field("revision", &S::revision),
      payload::field("latestId", &S::latest_id),  payload::field("settings", &S::settings)};
};

template <>
struct payload::RecordTraits<clipboard_history::ClipboardRecordView> {
  using V = clipboard_history::ClipboardRecordView;
  static constexpr std::string_view name = "ClipboardRecordView";
  static constexpr auto fields = std::tuple{
      payload::field("id", &V::id),
      payload::field("note", &V::note),
      payload::field("capturedAt", &V::captured_at),
      payload::field("offsetMinutes", &V::offset_minutes),
      payload::field("kind", &V::kind),
      payload::field("favorite", &V::favorite),
      payload::field("source", &V::source),
      payload::field("preview", &V::preview),
      payload::field("bytes", &V::bytes),
      payload::field("width", &V::width),
      payload::field("height", &V::height),
      payload::field("count", &V::count),
      payload::field("rich", &V::rich),
      payload::field("thumbnail", &V::thumbnail),
      payload::field("usedAt", &V::used_at)};
};

template <>
struct payload::RecordTraits<clipboard_history::ClipboardHistoryPage> {
  using P = clipboard_history::ClipboardHistoryPage;
  static constexpr std::string_view name = "ClipboardHistoryPage";
  static constexpr auto fields = std::tuple{payload::field("items", &P::items), payload::field("next", &P::next),
                                            payload::field("snapshot", &P::snapshot)};
};

template <>
struct payload::RecordTraits<clipboard_history::PhrasePage> {
  using P = clipboard_history::PhrasePage;
  static constexpr std::string_view name = "PhrasePage";
  static constexpr auto fields = std::tuple{payload::field("items", &P::items), payload::field("next", &P::next)};
};

namespace clipboard_history {

// Overwrites only the seven fields a Summary carries. The id, note, times, kind, favorite flag and
// source stay as the caller set them, so it can run before or after those are filled.
void apply_summary(ClipboardRecordView& view, const Summary& summary) {
  view.preview = summary.preview;
  view.bytes = summary.bytes;
  view.width = summary.width;
  view.height = summary.height;
  view.count = summary.count;
  view.rich = summary.rich;
  view.thumbnail = summary.thumbnail;
}

// Fills one of text, image and paths, depending on the alternative held; the other two keep their
// defaults. The view's kind is not compared with the content, so the caller must pass a matching
// pair.
ClipboardRecordDetail record_detail(ClipboardRecordView view, const Content& content) {
  ClipboardRecordDetail detail;
  detail.view = std::move(view);
  if (const auto* text = std::get_if<Text>(&content)) {
    detail.text = text->text;
  } else if (const auto* image = std::get_if<Image>(&content)) {
    // Base64 turns every 3 bytes into 4 characters, so a 3000-byte PNG becomes 4000 characters
    // after the prefix.
    detail.image = std::string(kPngDataUrlPrefix) + payload::encode_base64_standard(image->png);
  } else {
    // Files is reached by elimination. A fourth alternative in Content would make std::get throw
    // std::bad_variant_access here.
    detail.paths = std::get<Files>(content).paths;
  }
  return detail;
}

payload::Json clipboard_status_value(const ClipboardStatus& status) { return payload::to_value(status); }

payload::Json clipboard_settings_value(const Settings& settings) { return payload::to_value(settings); }

payload::Json clipboard_record_view_value(const ClipboardRecordView& view) { return payload::to_value(view); }

payload::Json clipboard_record_detail_value(const ClipboardRecordDetail& detail) {
  payload::Json value = payload::to_value(detail.view);
  // Both arms are payload::Json so that the conditional has a single type, and the key is present
  // even when the value is null.
  value["text"] = detail.text ? payload::Json(*detail.text) : payload::Json(nullptr);
  value["image"] = detail.image ? payload::Json(*detail.image) : payload::Json(nullptr);
  // Not optional like the other two: for a text or a picture this is an empty list, not null.
  value["paths"] = detail.paths;
  return value;
}

payload::Json clipboard_history_page_value(const ClipboardHistoryPage& page) { return payload::to_value(page); }

payload::Json phrase_value(const Phrase& phrase) { return payload::to_value(phrase); }

payload::Json phrase_page_value(const PhrasePage& page) { return payload::to_value(page); }

}  // namespace clipboard_history
