#include "native_runtime/image/icon_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "native_runtime/core/file_commands/output_names.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace fs = std::filesystem;
namespace fc = core::file_commands;

namespace {

constexpr std::string_view kSessionUnavailable = "Icon archive write session is unavailable";

std::string error_text(int code) { return os::OsError{code}.text(); }

base::Result<std::string> publish(const fc::IconArchiveWriteSession& session) {
  struct stat info{};
  if (::lstat(session.partial_path.c_str(), &info) != 0)
    return base::fail("Cannot inspect icon archive: " + error_text(errno));
  if (info.st_size < 1 || static_cast<std::uint64_t>(info.st_size) > fc::kMaxIconArchiveBytes)
    return base::fail("Icon archive has an invalid size");
  for (int n = 0; n < kIconArchiveNameAttempts; ++n) {
    auto name = fc::validate_icon_archive_name(session.file_name);
    if (!name) return base::fail(name.error());
    std::string leaf = name->stem;
    if (n > 0) leaf += "_" + std::to_string(n);
    leaf += "." + name->extension;
    const fs::path candidate = session.directory / leaf;
    // A hard link never replaces an existing file, so a name taken meanwhile
    // by anyone else is simply skipped.
    if (::link(session.partial_path.c_str(), candidate.c_str()) == 0) return payload::display_path_string(candidate);
    if (errno != EEXIST) return base::fail("Cannot publish icon archive: " + error_text(errno));
  }
  return base::fail("Unable to reserve a unique icon archive name");
}

}  // namespace

base::Result<std::string> finalize_icon_archive_write(fc::OutputSessions& sessions, std::uint64_t session_id) {
  auto session = sessions.take_icon_archive_write_session(session_id);
  if (!session) return base::fail(std::string(kSessionUnavailable));
  base::Result<std::string> published;
  {
    // Waits for an append still writing into the file.
    std::lock_guard append(*session->append_lock);
    published = publish(*session);
  }
  ::unlink(session->partial_path.c_str());
  return published;
}

base::Status discard_icon_archive_write(fc::OutputSessions& sessions, std::uint64_t session_id) {
  auto session = sessions.take_icon_archive_write_session(session_id);
  if (!session) return base::fail(std::string(kSessionUnavailable));
  std::lock_guard append(*session->append_lock);
  if (::unlink(session->partial_path.c_str()) != 0)
    return base::fail("Cannot discard icon archive: " + error_text(errno));
  return base::ok();
}

}  // namespace native_runtime::image
