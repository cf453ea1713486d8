/*
 * Carries one stored item from the history store to a drop target in another program.
 * run_clipboard_drag loads the item on the blocking pool, claims the process-wide drag flag,
 * prepares the data on the pool again and then hands it to the window's drag loop. A text travels
 * in memory, while a picture is first written to a private folder that is purged of old files and
 * measured before each new one. For history pictures the entry id and file name are noted in the
 * state's slot, from which purge_drag_files_of_deleted later finds files whose entry is gone.
 */
#include "clipboard_history/drag.h"

#include <glib.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <optional>

#include "base/exclusive_flag.h"
#include "base/hex.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/history_queries.h"
#include "clipboard_history/library.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "os/random.h"
#include "payload/json.h"

namespace clipboard_history {
namespace {

namespace fs = std::filesystem;

// Shared by random_hex_name and is_drag_file_name, so that the purge recognises the names that
// writing creates.
constexpr std::size_t kDragNameDigits = 32;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// At most one drag-out at a time, process-wide.
base::ExclusiveFlag drag_in_progress;

// What is left of the drag files after a purge, which the limits are checked against.
struct FolderUse {
  std::size_t count = 0;
  std::uint64_t bytes = 0;
};

// Deletes drag files older than `lifetime_seconds` (all of them when it is
// negative) and counts the others.
std::optional<FolderUse> purge_and_count(os::Env& env, os::Folder& folder,
                                         std::int64_t lifetime_seconds = kDragFileLifetimeSeconds) {
  auto names = folder.list();
  if (!names) return std::nullopt;
  // With the default lifetime the cutoff is 86,400 seconds before now, in nanoseconds; a file
  // modified exactly then is kept.
  const std::int64_t oldest = static_cast<std::int64_t>(env.unix_time_nanos()) - lifetime_seconds * kNanosPerSecond;
  FolderUse use;
  for (const auto& name : *names) {
    // Files with other names are neither deleted nor counted towards the limits.
    if (!is_drag_file_name(name)) continue;
    auto info = folder.file_info(name, os::Follow::No);
    if (!info || info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) continue;
    // A file that is due but cannot be removed falls through and is counted, since it still takes
    // up room.
    if ((lifetime_seconds < 0 || info->modified_ns < oldest) && folder.remove(name)) continue;
    ++use.count;
    use.bytes += info->size;
  }
  return use;
}

// The drag folder as it is, never through a link in its own name.
os::OsResult<std::unique_ptr<os::Folder>> open_drag_folder(os::Env& env, const fs::path& folder) {
  auto parent = env.open_folder(folder.parent_path(), {.follow = os::Follow::Yes});
  if (!parent) return parent;
  return (*parent)->open_folder(folder.filename().native(), false);
}

std::optional<std::string> random_hex_name() {
  auto digits = os::random_hex(kDragNameDigits / 2);
  if (!digits) return std::nullopt;
  return std::string(kDragFilePrefix) + *digits + std::string(kDragFileSuffix);
}

std::string file_uri(const fs::path& path) {
  // GLib allocates the string, so it is copied and released with g_free. Null, for example for a
  // relative path, becomes an empty string that prepare_drag_data treats as a failure.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return {};
  std::string out(uri);
  g_free(uri);
  return out;
}

// Runs `job` on the host's blocking pool and waits; none when it threw or
// was dropped unrun.
template <class T, class F>
std::optional<T> on_blocking_pool(ClipboardHistoryHost& host, F job) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  host.spawn_blocking([promise, job = std::move(job)]() mutable {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  // Waiting here is what allows the jobs of run_clipboard_drag to capture its locals by reference.
  // An exception thrown by the job comes out of get() and turns into an empty result.
  try {
    return future.get();
  } catch (...) {
    return std::nullopt;
  }
}

base::Result<Content> load_drag_content(ClipboardHistoryState& state, Collection collection, std::int64_t id) {
  auto service = ensure_clipboard_service(state);
  if (!service) return std::unexpected(service.error());
  // The store lock covers the read only and is released on return, so it is not held while the
  // user drags.
  std::lock_guard lock((*service)->store_mutex());
  HistoryStore& store = (*service)->store();
  if (collection == Collection::History) return read_history_content(store, id);
  auto phrase = read_phrase(store, id);
  if (!phrase) return std::unexpected(phrase.error());
  return Content(Text{std::move(phrase->text), false});
}

payload::Json accepted_answer(bool accepted) { return payload::Json{{"accepted", accepted}}; }

}  // namespace

bool is_drag_file_name(std::string_view name) {
  // 14 + 32 + 4 = 50 characters. Checking the length first guarantees that the part between prefix
  // and suffix is exactly the 32 digits. This test decides what a purge may delete, so loosening
  // it puts other files at risk.
  if (name.size() != kDragFilePrefix.size() + kDragNameDigits + kDragFileSuffix.size()) return false;
  if (!name.starts_with(kDragFilePrefix) || !name.ends_with(kDragFileSuffix)) return false;
  const std::string_view digits = name.substr(kDragFilePrefix.size(), kDragNameDigits);
  for (char c : digits)
    if (!base::is_hex_digit(c)) return false;
  return true;
}

std::string encode_drag_text(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      // Skipping the LF of a pair keeps it from becoming a second line break: CR LF stays one
      // break, while CR CR LF gives two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

base::Result<fs::path> write_drag_image_file(os::Env& env, const fs::path& folder_path,
                                             std::span<const std::uint8_t> png) {
  auto folder = os::open_private_folder(env, folder_path);
  if (!folder) return fail(kDragFailed);
  auto use = purge_and_count(env, **folder);
  if (!use) return fail(kDragFailed);
  const std::uint64_t png_bytes = png.size();
  // The sum stops at the largest value instead of wrapping round to a small one that would pass
  // the limit.
  const std::uint64_t total = use->bytes > std::numeric_limits<std::uint64_t>::max() - png_bytes
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : use->bytes + png_bytes;
  // The count excludes the new file and the total includes it: with 63 files another is allowed,
  // with 64 it is refused, and a total of exactly 134,217,728 bytes still fits.
  if (use->count >= kMaxDragFiles || total > kMaxDragFolderBytes) return fail(kDragCapacity);
  auto name = random_hex_name();
  if (!name) return fail(kDragFailed);
  // The handle moves into held, so folder must not be dereferenced below this line.
  std::shared_ptr<os::Folder> held = std::move(*folder);
  os::StagedFile file(held, *name);
  auto out = file.create(0600);
  if (!out) return fail(kDragFailed);
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  // Sync and close are checked too, because a write error may show up only there and the drop
  // target would then read a damaged picture.
  if (!os::write_all(**out, bytes) || !(*out)->sync() || !(*out)->close()) return fail(kDragFailed);
  // The drag file keeps its own name: it is what the other program reads.
  file.release();
  return folder_path / *name;
}

base::Result<DragData> prepare_drag_data(os::Env& env, const fs::path& folder, const Content& content) {
  if (const auto* text = std::get_if<Text>(&content)) {
    return DragData{{std::string(kDragTextTarget), std::string(kDragUtf8Target)}, encode_drag_text(text->text), {}};
  }
  if (const auto* image = std::get_if<Image>(&content)) {
    auto path = write_drag_image_file(env, folder, image->png);
    if (!path) return std::unexpected(path.error());
    std::string uri = file_uri(*path);
    if (uri.empty()) return fail(kDragFailed);
    // The path goes along with the URI so that run_clipboard_drag can record the file under its
    // entry.
    return DragData{{std::string(kDragUriListTarget)}, uri + "\r\n", *path};
  }
  return fail(kDragUnsupported);
}

void purge_drag_folder(os::Env& env, const fs::path& folder_path) {
  auto folder = open_drag_folder(env, folder_path);
  if (!folder) return;
  (void)purge_and_count(env, **folder, -1);
}

// Locks are taken in the order store, then slot. run_clipboard_drag takes the slot's mutex without
// the store lock; code that took the store lock while holding the slot could deadlock with this.
void purge_drag_files_of_deleted(ClipboardHistoryState& state, HistoryStore& store) {
  DragFileSlot& slot = state.drag_files();
  std::lock_guard lock(slot.mutex);
  if (slot.files.empty()) return;
  auto folder_path = clipboard_drag_folder(state.env(), state.host().identifier());
  if (!folder_path) return;
  auto folder = open_drag_folder(state.env(), *folder_path);
  std::erase_if(slot.files, [&](const std::pair<std::int64_t, std::string>& file) {
    auto kept = query_exists(store.connection(), "SELECT EXISTS(SELECT 1 FROM events WHERE id=?1)", file.first);
    // A failed query counts as "still there", so the file and its record stay for a later call.
    if (!kept || *kept) return false;
    // The record is dropped even if the removal fails; the file is then left to the age limit in
    // purge_and_count.
    if (folder) base::ignore_result((*folder)->remove(file.second), "cleanup; the failure is returned");
    return true;
  });
}

base::Result<fs::path> clipboard_drag_folder(const os::Env& env, std::string_view identifier) {
  auto local = env.local_app_data_dir();
  if (!local) return fail(kDragFailed);
  return *local / identifier / kDragFolderName;
}

base::Result<payload::Json> run_clipboard_drag(ClipboardHistoryState& state, ClipboardDragWindow& window,
                                               Collection collection, std::int64_t id) {
  auto loaded = on_blocking_pool<base::Result<Content>>(
      state.host(), [&state, collection, id] { return load_drag_content(state, collection, id); });
  // There are two layers of failure: an empty optional means the job itself did not finish, while
  // the Result inside carries the error of loading.
  if (!loaded) return fail(kDragFailed);
  if (!*loaded) return std::unexpected(loaded->error());
  const Content content = std::move(**loaded);

  // Held until this function returns, so it spans the drag loop. A second drag is refused at once
  // rather than queued.
  const auto drag = drag_in_progress.try_acquire();
  if (!drag) return fail(kDragBusy);
  if (auto valid = validate_clipboard_content(content); !valid) return fail(kTooLarge);
  // The button may have been released while the item was loading. That is an ordinary answer, not
  // an error, and no drag file has been written yet.
  if (!window.left_button_down()) return accepted_answer(false);
  auto folder = clipboard_drag_folder(state.env(), state.host().identifier());
  if (!folder) return std::unexpected(folder.error());
  auto data = on_blocking_pool<base::Result<DragData>>(
      state.host(), [&state, &folder, &content] { return prepare_drag_data(state.env(), *folder, content); });
  if (!data) return fail(kDragFailed);
  if (!*data) return std::unexpected(data->error());
  // Recorded before the loop starts, so an entry deleted during the drag can still be matched to
  // its file. Phrases stay out because the purge looks the ids up in the events table, where a
  // phrase's id could belong to another entry.
  if (collection == Collection::History && (*data)->file) {
    std::lock_guard lock(state.drag_files().mutex);
    state.drag_files().files.emplace_back(id, (*data)->file->filename().string());
  }
  auto accepted = window.run_drag(**data);
  if (!accepted) return std::unexpected(accepted.error());
  return accepted_answer(*accepted);
}

}  // namespace clipboard_history
