/*
 * Keeps chunked output writes open between calls, for PDF-enhance files and icon archives. A begin
 * call checks the names, opens the destination folder through the gate, creates a hidden partial
 * file there and stores a session under a fresh id. Append calls then add bytes by that id, and a
 * take call moves the session out of its table for whoever finishes it. The two kinds have
 * separate tables, each with a lock and an id counter. PDF appends count their bytes in the
 * session, while icon appends read the size from the disk.
 */
#include "native_runtime/core/file_commands/output_sessions.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string_view>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "os/files.h"
#include "os/outputs.h"
#include "native_runtime/core/file_commands/output_names.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr std::uint32_t kPartialMode = 0666;

// The destination folder, made when missing, held open and checked by the
// gate both as given and where the opened folder is.
struct Destination {
  // Shared, because the session made from it keeps the same open folder after the begin call
  // returns.
  std::shared_ptr<os::Folder> folder;
  fs::path directory;
};
// Tells the stages apart because the icon archive call words each one differently; the PDF call
// gives one code for them all.
enum class DestinationStep { Gate, Create, Canonical };
struct DestinationError {
  DestinationStep step;
  std::string text;
};

std::expected<Destination, DestinationError> prepare_destination(os::Env& env, const std::string& directory) {
  auto opened = data_folder::open_gated_folder(env, directory, true);
  if (opened) return Destination{std::move(opened->folder), std::move(opened->path)};
  const auto& error = opened.error();
  switch (error.step) {
    case data_folder::GatedFolderStep::Gate:
      return std::unexpected(DestinationError{DestinationStep::Gate, error.text});
    case data_folder::GatedFolderStep::Open:
      return std::unexpected(DestinationError{DestinationStep::Create, base::os_error_text(error.code)});
    case data_folder::GatedFolderStep::NotFolder:
      // Making the folder is what fails where a file holds its name.
      return std::unexpected(DestinationError{DestinationStep::Create, base::os_error_text(ENOTDIR)});
    case data_folder::GatedFolderStep::Locate:
      break;
  }
  return std::unexpected(DestinationError{DestinationStep::Canonical, base::os_error_text(error.code)});
}

}  // namespace

// The process id keeps two running processes apart and the session id keeps the sessions of one
// process apart.
std::string pdf_enhance_partial_name(std::uint64_t session_id) {
  return ".plovarix-pdf-enhance-" + std::to_string(::getpid()) + "-" + std::to_string(session_id) + ".part";
}

std::string icon_archive_partial_name(std::uint64_t session_id) {
  return ".plovarix-icon-" + std::to_string(::getpid()) + "-" + std::to_string(session_id) + ".part";
}

// Names and folder are checked before the lock is taken. From the sweep of idle sessions to the
// insertion the lock is held, so two calls cannot both take the last free place.
base::Result<std::uint64_t> OutputSessions::begin_pdf_enhance_write(const std::string& directory,
                                                                    const std::string& file_name,
                                                                    std::uint32_t expected_pages) {
  if (expected_pages < 1 || expected_pages > 100) return base::fail("pdf-enhance:too-many-pages");
  const auto output_path = [] { return base::fail("pdf-enhance:output-path"); };
  if (base::holds_unsafe_name_character(directory)) return output_path();
  if (!validate_pdf_enhance_file_name(file_name)) return output_path();
  auto destination = prepare_destination(env_, directory);
  if (!destination) return base::fail("pdf-enhance:output-path" + os::folder_write_fault(directory));

  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  const std::uint64_t now = env_.monotonic_millis();
  for (auto it = table.sessions.begin(); it != table.sessions.end();) {
    // Both times come from the same monotonic clock and are read under this lock, so the unsigned
    // difference cannot wrap.
    if (now - it->second.last_used_ms < kPdfEnhanceIdleMillis) {
      ++it;
      continue;
    }
    it->second.file.reset();
    base::ignore_result(it->second.folder->remove(it->second.partial_name), "an abandoned session's leftover");
    it = table.sessions.erase(it);
  }
  if (table.sessions.size() >= kMaxOpenPdfEnhanceSessions) return base::fail("pdf-enhance:enhancement-failed");
  for (int attempt = 0; attempt < kSessionNameAttempts; ++attempt) {
    const std::uint64_t id = table.next_id.fetch_add(1);
    const std::string partial = pdf_enhance_partial_name(id);
    auto file = destination->folder->create_file(partial, kPartialMode);
    if (!file) {
      // A leftover file may hold this name; the next attempt draws a new id, so ids can skip
      // numbers.
      if (file.error().code == EEXIST) continue;
      return base::fail("pdf-enhance:output-path" +
                        os::output_fault_detail(file.error().code, destination->directory, 0));
    }
    PdfEnhanceWriteSession session;
    session.folder = destination->folder;
    session.partial_name = partial;
    session.partial_path = destination->directory / partial;
    session.directory = destination->directory;
    session.file_name = file_name;
    session.file = std::move(*file);
    session.expected_pages = expected_pages;
    session.last_used_ms = now;
    // Stored only once the partial file exists, so an id found in the table has an open file
    // behind it.
    table.sessions.emplace(id, std::move(session));
    return id;
  }
  return output_path();
}

// The table lock is held through the disk write, so a session cannot be taken, swept or discarded
// in the middle of a chunk, and appends to different PDF sessions wait for each other.
base::Status OutputSessions::append_pdf_enhance_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes) {
  const auto failed = [] { return base::fail("pdf-enhance:enhancement-failed"); };
  if (bytes.empty()) return failed();
  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  auto found = table.sessions.find(session_id);
  if (found == table.sessions.end()) return failed();
  PdfEnhanceWriteSession& session = found->second;
  // Subtracting from the limit avoids a sum that could overflow, and the size test in front keeps
  // the subtraction from wrapping. With 10 bytes of room left, a chunk of 10 passes and one of 11
  // is refused.
  if (bytes.size() > kMaxPdfEnhanceBytes || session.written > kMaxPdfEnhanceBytes - bytes.size())
    return base::fail("pdf-enhance:output-too-large");
  if (auto written = os::write_all(*session.file, as_text(bytes)); !written) {
    const std::string cause = os::output_fault_detail(written.error().code, session.directory, bytes.size());
    // Cut off whatever part of the chunk reached the file, so the session
    // stays exactly what was acknowledged; if that fails the session is gone.
    if (!session.file->truncate(session.written)) {
      // Copied out first, because erasing the entry destroys the session that the reference points
      // to.
      auto folder = session.folder;
      const std::string partial = session.partial_name;
      table.sessions.erase(found);
      base::ignore_result(folder->remove(partial), "cleanup; the failure is returned");
    }
    return base::fail("pdf-enhance:enhancement-failed" + cause);
  }
  session.written += bytes.size();
  session.last_used_ms = env_.monotonic_millis();
  return base::ok();
}

// Swapping the sessions out under the lock makes later appends find nothing, and the slower file
// removal then runs without the lock.
void OutputSessions::discard_open_pdf_enhance_sessions() {
  std::map<std::uint64_t, PdfEnhanceWriteSession> open;
  {
    std::lock_guard guard(pdf_.lock);
    open.swap(pdf_.sessions);
  }
  for (auto& [id, session] : open) {
    session.file.reset();
    base::ignore_result(session.folder->remove(session.partial_name), "exit: nothing is left to report to");
  }
}

// Takes the session first, so a second discard of the same id fails. A partial file that is
// already gone counts as removed, since the goal is met.
base::Status OutputSessions::discard_pdf_enhance_write(std::uint64_t session_id) {
  auto session = take_pdf_enhance_write_session(session_id);
  if (!session) return base::fail("pdf-enhance:enhancement-failed");
  session->file.reset();
  if (auto removed = session->folder->remove(session->partial_name); !removed && removed.error().code != ENOENT)
    return base::fail("pdf-enhance:enhancement-failed");
  return base::ok();
}

// Moves the session out under the lock, so of two callers with the same id just one gets it. The
// partial file stays on disk, and finishing or removing it passes to the caller.
std::optional<PdfEnhanceWriteSession> OutputSessions::take_pdf_enhance_write_session(std::uint64_t session_id) {
  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  auto found = table.sessions.find(session_id);
  if (found == table.sessions.end()) return std::nullopt;
  PdfEnhanceWriteSession session = std::move(found->second);
  table.sessions.erase(found);
  return session;
}

// The file is created without the table lock: the id counter is atomic and a name collision shows
// as EEXIST, so the lock is needed only for the insertion.
base::Result<std::uint64_t> OutputSessions::begin_icon_archive_write(const std::string& directory,
                                                                     const std::string& file_name) {
  if (base::holds_unsafe_name_character(directory)) return base::fail("Invalid icon archive output directory");
  if (auto name = validate_icon_archive_name(file_name); !name) return base::fail(name.error());
  auto destination = prepare_destination(env_, directory);
  if (!destination) {
    const auto& error = destination.error();
    switch (error.step) {
      case DestinationStep::Gate:
        return base::fail(error.text);
      case DestinationStep::Create:
        return base::fail("Failed to create icon output directory: " + error.text);
      case DestinationStep::Canonical:
        return base::fail("Invalid icon output directory: " + error.text);
    }
  }
  auto& table = icon_;
  for (int attempt = 0; attempt < kSessionNameAttempts; ++attempt) {
    const std::uint64_t id = table.next_id.fetch_add(1);
    const std::string partial = icon_archive_partial_name(id);
    auto file = destination->folder->create_file(partial, kPartialMode);
    if (!file) {
      if (file.error().code == EEXIST) continue;
      return base::fail("Failed to create icon archive: " + file.error().text());
    }
    {
      std::lock_guard guard(table.lock);
      IconArchiveWriteSession session;
      session.folder = destination->folder;
      session.partial_name = partial;
      session.file = std::move(*file);
      session.partial_path = destination->directory / partial;
      session.directory = destination->directory;
      session.file_name = file_name;
      table.sessions.emplace(id, std::move(session));
    }
    return id;
  }
  return base::fail("Unable to reserve icon archive output");
}

// Copies the shared handles under the table lock and writes under the session's own lock, so a
// slow write holds up only appends to the same archive. The copies keep the file and folder alive
// if the session is taken meanwhile.
base::Status OutputSessions::append_icon_archive_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return base::fail("Icon archive chunk is empty");
  std::shared_ptr<os::Folder> folder;
  std::string partial;
  std::shared_ptr<os::WritableFile> file;
  std::shared_ptr<std::mutex> append_lock;
  {
    auto& table = icon_;
    std::lock_guard guard(table.lock);
    auto found = table.sessions.find(session_id);
    if (found == table.sessions.end()) return base::fail("Icon archive write session is unavailable");
    folder = found->second.folder;
    partial = found->second.partial_name;
    file = found->second.file;
    append_lock = found->second.append_lock;
  }
  std::lock_guard appending(*append_lock);
  // The size is read while appending is locked; otherwise two chunks could see the same end and
  // overwrite each other.
  auto info = folder->file_info(partial, os::Follow::No);
  if (!info) return base::fail("Cannot inspect icon archive: " + info.error().text());
  const std::uint64_t size = info->size;
  // Rules out overflow in the sum on the next line, where a chunk that lands exactly on the limit
  // still passes.
  if (size > UINT64_MAX - bytes.size()) return base::fail("Icon archive is too large");
  if (size + bytes.size() > kMaxIconArchiveBytes) return base::fail("Icon archive exceeds the 32 MB limit");
  // Always at the end of what is there, even after a chunk was cut back.
  if (auto moved = file->seek(size); !moved) return base::fail("Cannot append icon archive: " + moved.error().text());
  if (auto written = os::write_all(*file, as_text(bytes)); !written) {
    // A torn chunk would corrupt the archive: cut the file back.
    base::ignore_result(file->truncate(size),
                        "the write failure is returned and the front end then discards the whole session");
    return base::fail("Cannot write icon archive: " + written.error().text());
  }
  return base::ok();
}

// Does not wait for an append that already copied its handles; the lock guarding that append moves
// along inside the session.
std::optional<IconArchiveWriteSession> OutputSessions::take_icon_archive_write_session(std::uint64_t session_id) {
  auto& table = icon_;
  std::lock_guard guard(table.lock);
  auto found = table.sessions.find(session_id);
  if (found == table.sessions.end()) return std::nullopt;
  IconArchiveWriteSession session = std::move(found->second);
  table.sessions.erase(found);
  return session;
}

}  // namespace native_runtime::core::file_commands
