#include "native_runtime/core/file_commands/output_sessions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <string_view>
#include <system_error>

#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/core/file_commands/output_names.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

os::UniqueFd create_new(const fs::path& path) {
  return os::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
}

// The destination folder in canonical form, created when missing and
// checked by the gate both as given and once it resolves.
struct Destination {
  fs::path directory;
};
enum class DestinationStep { GateGiven, Create, NotFolder, Canonical, GateCanonical };
struct DestinationError {
  DestinationStep step;
  std::string text;
};

std::expected<Destination, DestinationError> prepare_destination(os::Env& env, const std::string& directory) {
  auto given = data_folder::ensure_path_allowed_resolved(env, directory);
  if (!given) return std::unexpected(DestinationError{DestinationStep::GateGiven, given.error()});
  std::error_code error;
  fs::create_directories(*given, error);
  if (error)
    return std::unexpected(DestinationError{DestinationStep::Create, base::os_error_text(error.value())});
  struct stat info;
  if (::stat(given->c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    return std::unexpected(DestinationError{DestinationStep::NotFolder, {}});
  auto canonical = data_folder::canonicalize(*given);
  if (!canonical) return std::unexpected(DestinationError{DestinationStep::Canonical, canonical.error()});
  if (auto allowed = data_folder::ensure_path_allowed(env, canonical->native()); !allowed)
    return std::unexpected(DestinationError{DestinationStep::GateCanonical, allowed.error()});
  return Destination{*canonical};
}

}  // namespace

std::string pdf_enhance_partial_name(std::uint64_t session_id) {
  return ".plovarix-pdf-enhance-" + std::to_string(::getpid()) + "-" + std::to_string(session_id) + ".part";
}

std::string icon_archive_partial_name(std::uint64_t session_id) {
  return ".plovarix-icon-" + std::to_string(::getpid()) + "-" + std::to_string(session_id) + ".part";
}

base::Result<std::uint64_t> OutputSessions::begin_pdf_enhance_write(const std::string& directory,
                                                                    const std::string& file_name,
                                                                    std::uint32_t expected_pages) {
  if (expected_pages < 1 || expected_pages > 100) return base::fail("pdf-enhance:too-many-pages");
  const auto output_path = [] { return base::fail("pdf-enhance:output-path"); };
  if (directory.find('\0') != std::string::npos) return output_path();
  if (!validate_pdf_enhance_file_name(file_name)) return output_path();
  auto destination = prepare_destination(env_, directory);
  if (!destination) return output_path();

  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  if (table.sessions.size() >= kMaxOpenPdfEnhanceSessions) return base::fail("pdf-enhance:enhancement-failed");
  for (int attempt = 0; attempt < kSessionNameAttempts; ++attempt) {
    const std::uint64_t id = table.next_id.fetch_add(1);
    const fs::path partial = destination->directory / pdf_enhance_partial_name(id);
    os::UniqueFd file = create_new(partial);
    if (!file) {
      if (errno == EEXIST) continue;
      return output_path();
    }
    PdfEnhanceWriteSession session;
    session.partial_path = partial;
    session.directory = destination->directory;
    session.file_name = file_name;
    session.file = std::move(file);
    session.expected_pages = expected_pages;
    table.sessions.emplace(id, std::move(session));
    return id;
  }
  return output_path();
}

base::Status OutputSessions::append_pdf_enhance_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes) {
  const auto failed = [] { return base::fail("pdf-enhance:enhancement-failed"); };
  if (bytes.empty()) return failed();
  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  auto found = table.sessions.find(session_id);
  if (found == table.sessions.end()) return failed();
  PdfEnhanceWriteSession& session = found->second;
  if (bytes.size() > kMaxPdfEnhanceBytes || session.written > kMaxPdfEnhanceBytes - bytes.size())
    return base::fail("pdf-enhance:output-too-large");
  if (!os::write_all(session.file.get(), as_text(bytes))) {
    // Cut off whatever part of the chunk reached the file, so the session
    // stays exactly what was acknowledged; if that fails the session is gone.
    const auto at = static_cast<off_t>(session.written);
    if (::ftruncate(session.file.get(), at) != 0 || ::lseek(session.file.get(), at, SEEK_SET) != at) {
      const fs::path partial = session.partial_path;
      table.sessions.erase(found);
      ::unlink(partial.c_str());
    }
    return failed();
  }
  session.written += bytes.size();
  return base::ok();
}

base::Status OutputSessions::discard_pdf_enhance_write(std::uint64_t session_id) {
  auto session = take_pdf_enhance_write_session(session_id);
  if (!session) return base::fail("pdf-enhance:enhancement-failed");
  session->file.reset();
  if (::unlink(session->partial_path.c_str()) != 0 && errno != ENOENT)
    return base::fail("pdf-enhance:enhancement-failed");
  return base::ok();
}

std::optional<PdfEnhanceWriteSession> OutputSessions::take_pdf_enhance_write_session(std::uint64_t session_id) {
  auto& table = pdf_;
  std::lock_guard guard(table.lock);
  auto found = table.sessions.find(session_id);
  if (found == table.sessions.end()) return std::nullopt;
  PdfEnhanceWriteSession session = std::move(found->second);
  table.sessions.erase(found);
  return session;
}

base::Result<std::uint64_t> OutputSessions::begin_icon_archive_write(const std::string& directory,
                                                                     const std::string& file_name) {
  if (directory.find('\0') != std::string::npos) return base::fail("Invalid icon archive output directory");
  if (auto name = validate_icon_archive_name(file_name); !name) return base::fail(name.error());
  auto destination = prepare_destination(env_, directory);
  if (!destination) {
    const auto& error = destination.error();
    switch (error.step) {
      case DestinationStep::GateGiven:
      case DestinationStep::GateCanonical:
        return base::fail(error.text);
      case DestinationStep::Create:
        return base::fail("Failed to create icon output directory: " + error.text);
      case DestinationStep::NotFolder:
        return base::fail("Icon archive output path is not a directory");
      case DestinationStep::Canonical:
        return base::fail("Invalid icon output directory: " + error.text);
    }
  }
  auto& table = icon_;
  for (int attempt = 0; attempt < kSessionNameAttempts; ++attempt) {
    const std::uint64_t id = table.next_id.fetch_add(1);
    const fs::path partial = destination->directory / icon_archive_partial_name(id);
    os::UniqueFd file = create_new(partial);
    if (!file) {
      if (errno == EEXIST) continue;
      return base::fail("Failed to create icon archive: " + base::last_os_error_text());
    }
    {
      std::lock_guard guard(table.lock);
      IconArchiveWriteSession session;
      session.partial_path = partial;
      session.directory = destination->directory;
      session.file_name = file_name;
      table.sessions.emplace(id, std::move(session));
    }
    return id;
  }
  return base::fail("Unable to reserve icon archive output");
}

base::Status OutputSessions::append_icon_archive_chunk(std::uint64_t session_id, const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return base::fail("Icon archive chunk is empty");
  fs::path partial;
  std::shared_ptr<std::mutex> append_lock;
  {
    auto& table = icon_;
    std::lock_guard guard(table.lock);
    auto found = table.sessions.find(session_id);
    if (found == table.sessions.end()) return base::fail("Icon archive write session is unavailable");
    partial = found->second.partial_path;
    append_lock = found->second.append_lock;
  }
  std::lock_guard appending(*append_lock);
  struct stat info;
  if (::lstat(partial.c_str(), &info) != 0) return base::fail("Cannot inspect icon archive: " + base::last_os_error_text());
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > UINT64_MAX - bytes.size()) return base::fail("Icon archive is too large");
  if (size + bytes.size() > kMaxIconArchiveBytes) return base::fail("Icon archive exceeds the 32 MB limit");
  os::UniqueFd file(::open(partial.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW));
  if (!file) return base::fail("Cannot append icon archive: " + base::last_os_error_text());
  if (auto written = os::write_all(file.get(), as_text(bytes)); !written) {
    // A torn chunk would corrupt the archive: cut the file back.
    (void)::ftruncate(file.get(), static_cast<off_t>(size));
    return base::fail("Cannot write icon archive: " + written.error());
  }
  return base::ok();
}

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
