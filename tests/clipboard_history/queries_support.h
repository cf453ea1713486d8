#pragma once
// Entries put into an open store the way the storage thread puts them, and
// many more copied in by SQL for scans that must take a while.
#include <chrono>
#include <cstdint>
#include <string>

#include "clipboard_history/capture_storage.h"
#include "clipboard_history/history_store.h"
#include "image_codec/png.h"
#include "store_support.h"

namespace clipboard_test {

inline clipboard_history::Settings roomy_settings() {
  clipboard_history::Settings settings;
  settings.max_records = clipboard_history::kMaxRecords;
  return settings;
}

inline std::int64_t add_entry(clipboard_history::HistoryStore& store, const clipboard_history::Content& content,
                              std::optional<std::string> source = std::nullopt, std::int64_t at = 0) {
  // Recent enough that no retention pass removes them.
  static std::int64_t clock = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  auto id = clipboard_history::insert_clipboard_record(store, content, clipboard_history::Provenance{std::move(source)},
                                                       at ? at : ++clock, 0, roomy_settings());
  EXPECT_TRUE(id) << (id ? "" : id.error());
  return id ? *id : 0;
}

inline std::int64_t add_text(clipboard_history::HistoryStore& store, std::string text) {
  return add_entry(store, clipboard_history::Text{std::move(text), false});
}

inline clipboard_history::Image small_image(std::uint32_t width = 4, std::uint32_t height = 3) {
  auto image = image_codec::make_image(width, height, image_codec::ColorType::Rgba, 8);
  auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  return clipboard_history::Image{*png, width, height};
}

// `count` more entries of entry `id`'s content, captured after it.
inline void copy_entry(clipboard_history::SqliteConnection& db, std::int64_t id, int count) {
  const std::string sql =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
      ") INSERT INTO events(captured_at,offset_minutes,kind,hash,source) SELECT e.captured_at+i,0,e.kind,e.hash,"
      "e.source FROM n, events e WHERE e.id=" + std::to_string(id) +
      "; INSERT OR IGNORE INTO history_order SELECT id,id FROM events";
  auto ran = db.execute(sql);
  EXPECT_TRUE(ran);
}

}  // namespace clipboard_test
