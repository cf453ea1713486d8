#pragma once
// The answers of the clipboard_history command as generic JSON values (keys
// in ascending byte order, every key present, absent values null), and the
// `Phrase` record that the phrase library also stores.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"
#include "payload/json_fwd.h"

namespace clipboard_history {

struct ClipboardStatus {
  bool enabled = false;
  std::optional<std::int64_t> started_at;
  std::uint64_t captured = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::optional<std::string> last_error;
  std::uint64_t total = 0;
  std::uint64_t today = 0;
  std::uint64_t bytes = 0;
  std::uint64_t revision = 0;
  std::int64_t latest_id = 0;
  Settings settings;
};

// One history record in the list form.
struct ClipboardRecordView {
  std::int64_t id = 0;
  std::string note;  // empty without a note
  std::int64_t captured_at = 0;
  std::int32_t offset_minutes = 0;
  std::string kind;
  bool favorite = false;
  std::optional<std::string> source;
  std::string preview;
  std::uint64_t bytes = 0;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::uint64_t count = 0;
  bool rich = false;
  std::optional<std::string> thumbnail;
  std::optional<std::int64_t> used_at;
};

// The detail form: the list form and the record's content.
struct ClipboardRecordDetail {
  ClipboardRecordView view;
  std::optional<std::string> text;
  std::optional<std::string> image;  // a "data:image/png;base64," URL of the whole PNG
  std::vector<std::string> paths;
};

struct ClipboardHistoryPage {
  std::vector<ClipboardRecordView> items;
  std::optional<std::int64_t> next;
  std::int64_t snapshot = 0;
};

struct Phrase {
  std::int64_t id = 0;
  std::string title;
  std::string text;
  std::string note;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const Phrase&) const = default;
};

struct PhrasePage {
  std::vector<Phrase> items;
  std::optional<std::int64_t> next;
};

// The view's fields from the content's opened Summary.
void apply_summary(ClipboardRecordView& view, const Summary& summary);
// The detail form of a record from its list form and its opened Content.
ClipboardRecordDetail record_detail(ClipboardRecordView view, const Content& content);

payload::Json clipboard_status_value(const ClipboardStatus& status);
payload::Json clipboard_settings_value(const Settings& settings);
payload::Json clipboard_record_view_value(const ClipboardRecordView& view);
payload::Json clipboard_record_detail_value(const ClipboardRecordDetail& detail);
payload::Json clipboard_history_page_value(const ClipboardHistoryPage& page);
payload::Json phrase_value(const Phrase& phrase);
payload::Json phrase_page_value(const PhrasePage& page);

}  // namespace clipboard_history
