/*
 * Ends an icon archive write session by either publishing its partial file or deleting it. Both
 * paths first take the session from the table, then hold its append lock while closing the file,
 * so the bytes can no longer change when the size is checked and a name is claimed. Publishing
 * tries numbered names until one is free.
 */
#include "native_runtime/image/icon_archive.h"

#include <cerrno>
#include <filesystem>
#include <mutex>

#include "native_runtime/core/file_commands/output_names.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "os/env.h"
#include "os/outputs.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace fs = std::filesystem;
namespace fc = core::file_commands;

namespace {

constexpr std::string_view kSessionUnavailable = "Icon archive write session is unavailable";

// The caller must hold the append lock and have closed the file, as the size is checked once and
// then relied on.
base::Result<std::string> publish(os::Env& env, const fc::IconArchiveWriteSession& session) {
  auto info = session.folder->file_info(session.partial_name, os::Follow::No);
  if (!info) return base::fail("Cannot inspect icon archive: " + info.error().text());
  // Both bounds are inclusive: one byte and exactly kMaxIconArchiveBytes are accepted.
  if (info->size < 1 || info->size > fc::kMaxIconArchiveBytes) return base::fail("Icon archive has an invalid size");
  for (int n = 0; n < kIconArchiveNameAttempts; ++n) {
    auto name = fc::validate_icon_archive_name(session.file_name);
    if (!name) return base::fail(name.error());
    std::string leaf = name->stem;
    // The first attempt uses the plain name. With stem "icons" and extension "zip" the order is
    // icons.zip, icons_1.zip, icons_2.zip, up to icons_9999.zip.
    if (n > 0) leaf += "_" + std::to_string(n);
    leaf += "." + name->extension;
    // Publishing never replaces an existing file, so a name taken meanwhile
    // by anyone else is simply skipped.
    auto published = os::publish_no_replace(*session.folder, session.partial_name, leaf);
    if (published) return os::answer_path(env, *session.folder, session.directory.native(), leaf);
    // Only a taken name justifies another attempt; any other error would not be cured by a new
    // suffix, so it ends the loop.
    if (published.error().code != EEXIST) return base::fail("Cannot publish icon archive: " + published.error().text());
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
    if (session->file) base::ignore_result(session->file->close(), "cleanup; the failure is returned");
    published = publish(sessions.env(), *session);
  }
  // Runs after success and failure alike. It removes only the partial name, so an archive
  // published under `leaf` stays.
  base::ignore_result(session->folder->remove(session->partial_name), "cleanup; the failure is returned");
  return published;
}

base::Status discard_icon_archive_write(fc::OutputSessions& sessions, std::uint64_t session_id) {
  auto session = sessions.take_icon_archive_write_session(session_id);
  if (!session) return base::fail(std::string(kSessionUnavailable));
  std::lock_guard append(*session->append_lock);
  if (session->file) base::ignore_result(session->file->close(), "cleanup; the failure is returned");
  // Here removal is the whole purpose, so its failure is returned, unlike in
  // finalize_icon_archive_write.
  if (auto removed = session->folder->remove(session->partial_name); !removed)
    return base::fail("Cannot discard icon archive: " + removed.error().text());
  return base::ok();
}

}  // namespace native_runtime::image
