/*
 * Lets a test see the clipboard service from both ends. What the service reports arrives in
 * RecordingHost and RecordingTrayItem, which may be called from other threads and so keep it under
 * a mutex and hand out copies. What the service stored is read by entries(), which takes the store
 * lock, joins events with their contents and opens the sealed columns with the store's key.
 */
#pragma once
// Recording on a real X server: a display and a temporary profile of the
// suite's own, a host that keeps what the service emits, a tray item that
// keeps what it was told, and the entries as the store holds them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../store_support.h"
#include "clipboard_history/history_service.h"
#include "clipboard_history/record_readers.h"
#include "clipboard_history/sealed_value.h"
#include "support/display.h"
#include "support/eventually.h"
#include "support/threads.h"
#include "support/xclip.h"

namespace recording_test {

using namespace std::chrono_literals;
using clipboard_test::Bytes;

inline constexpr char kIdentifier[] = "com.plovarix.desktop";

struct Emitted {
  std::string label;
  std::string event;
  std::string payload;
};

class RecordingHost final : public clipboard_history::ClipboardHistoryHost {
 public:
  std::string identifier() const override { return kIdentifier; }
  void emit_to(std::string_view label, std::string_view event, std::string_view payload) override {
    std::lock_guard lock(mutex_);
    // The views are copied into strings because the caller's buffers need not outlive the call.
    emitted_.push_back({std::string(label), std::string(event), std::string(payload)});
  }
  void set_tray_tooltip(std::string_view tooltip) override {
    std::lock_guard lock(mutex_);
    tooltip_ = tooltip;
  }
  // Jobs run at once, on the caller's thread.
  void spawn_blocking(std::function<void()> job) override { job(); }

  // Returns a copy, so a test can index and compare it while the service goes on emitting.
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  std::string tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
  }

 private:
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::string tooltip_;
};

class RecordingTrayItem final : public clipboard_history::ClipboardTrayItem {
 public:
  void set_checked(bool checked) override {
    std::lock_guard lock(mutex_);
    checked_ = checked;
  }
  void set_text(std::string text) override {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }
  bool checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  bool checked_ = false;
  std::string text_;
};

// One stored entry, opened.
struct Entry {
  std::string kind;
  clipboard_history::Summary summary;
  std::optional<std::string> source;
  clipboard_history::Content content;
};

// Gives the entries in order of event id, so index 0 is the oldest. The store lock is held until
// return, so the caller must not hold it already.
inline std::vector<Entry> entries(clipboard_history::ClipboardHistoryService& service) {
  using namespace clipboard_history;
  std::lock_guard lock(service.store_mutex());
  HistoryStore& store = service.store();
  std::vector<Entry> out;
  // Events with the same content share one contents row through its hash; the join still yields
  // one entry for each event.
  auto rows = store.connection().prepare(
      "SELECT e.kind, c.hash, c.body, c.summary, e.source FROM events e JOIN contents c ON c.hash=e.hash ORDER BY e.id");
  EXPECT_TRUE(rows);
  if (!rows) return out;
  while (true) {
    auto step = rows->step();
    if (!step || !*step) break;
    const std::string hash = rows->column_text(1);
    // Body and summary are opened with the row's own hash as data, the source with the fixed
    // kSourceData. A value that does not open fails the test but yields an empty string, so the
    // scan goes on.
    auto open = [&](int column, std::string_view data) {
      auto plain = open_stored_value(store.key(), rows->column_blob(column), data);
      EXPECT_TRUE(plain);
      return plain ? std::string(reinterpret_cast<const char*>(plain->data()), plain->size()) : std::string();
    };
    Entry entry;
    entry.kind = rows->column_text(0);
    // A part that cannot be parsed keeps its default value and the entry is still added, so
    // positions in the result match the rows.
    if (auto content = read_content_text(open(2, hash))) entry.content = *content;
    if (auto summary = read_summary_text(open(3, hash))) entry.summary = *summary;
    if (auto provenance = read_provenance_text(open(4, kSourceData))) entry.source = provenance->source;
    out.push_back(std::move(entry));
  }
  return out;
}

using test_support::eventually;

using test_support::threads_named;

}  // namespace recording_test
