/*
 * Drives the session calls in the order they need: create, register the root, register the files,
 * mark complete. The helpers go through the session's own Env, so a test's clock and file system
 * apply to them too.
 */
#pragma once
// A scan done by hand for the clean-up suites: a session with its root and
// files registered as a walk would register them, marked complete.
#include <filesystem>
#include <memory>
#include <vector>

#include "native_runtime/core/scan_safety/scan_safety.h"
#include "native_runtime/core/scan_sessions/scan_sessions.h"
#include "os/env.h"
#include "support/file_text.h"

namespace session_test {

namespace scan_sessions = native_runtime::core::scan_sessions;

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  test_support::write_text(path, text);
}

// A file whose info cannot be read is skipped without a word, so a mistyped path in a test ends up
// with no record. If just the identity cannot be read, the file is registered without one.
inline void register_file(scan_sessions::ScanSession& session, const std::filesystem::path& file) {
  auto& env = session.env();
  auto info = env.file_info(file, os::Follow::No);
  if (!info) return;
  std::optional<scan_sessions::FileIdentity> identity;
  if (auto read = native_runtime::core::scan_safety::read_file_identity(env, file.string())) identity = *read;
  scan_sessions::register_scanned_file(session, file.string(), *info, identity);
}

inline std::shared_ptr<scan_sessions::ScanSession> scanned(os::Env& env, const std::filesystem::path& root,
                                                           const std::vector<std::filesystem::path>& files) {
  auto session = scan_sessions::new_scan_session(env);
  // canonical() resolves symbolic links and throws if the root does not exist, so write a file
  // under it first.
  scan_sessions::register_scan_root(*session, std::filesystem::canonical(root).string());
  for (const auto& file : files) register_file(*session, file);
  session->mark_complete();
  return session;
}

}  // namespace session_test
