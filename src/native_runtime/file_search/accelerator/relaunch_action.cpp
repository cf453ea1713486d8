/*
 * Builds a polkit policy file for the running executable and installs or removes it in a given
 * folder. Both operations resolve the executable's path again and derive the action id, and so the
 * file name, from it. Removal therefore finds the file only when it runs from the same resolved
 * path as the write did. Neither operation reports failure to its caller: each gives up quietly.
 */
#include "native_runtime/file_search/accelerator/relaunch_action.h"

#include "base/result.h"
#include "os/digest.h"
#include "os/dir_handle.h"
#include "os/env.h"
#include "os/random.h"

namespace native_runtime::file_search::accelerator {
namespace {

namespace fs = std::filesystem;

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// a&b becomes a&amp;b. Single quotes pass unchanged, which is valid in element text, where the
// path goes.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The running executable as the system resolves it: what pkexec compares.
std::optional<std::string> executable_text(os::Env& env) {
  auto path = env.executable_path();
  if (!path) return std::nullopt;
  auto resolved = os::canonical_path(path->string());
  if (!resolved) return std::nullopt;
  return std::move(*resolved);
}

// Leaves a partial file behind on failure; the caller removes it.
base::Status write_whole(os::Env& env, const fs::path& path, std::string_view text) {
  auto file = env.create_file(path, 0644);
  if (!file) return base::fail(file.error().text());
  while (!text.empty()) {
    auto wrote = (*file)->write_some(text);
    // A write of 0 bytes counts as failure, because the loop would otherwise make no progress and
    // spin.
    if (!wrote || *wrote == 0) {
      base::ignore_result((*file)->close(), "the write failed already");
      return base::fail("short write");
    }
    text.remove_prefix(*wrote);
  }
  // Synced before the caller's rename, so the final name is not given to contents that may still
  // be unwritten.
  if (auto synced = (*file)->sync(); !synced) {
    base::ignore_result((*file)->close(), "the sync failed already");
    return base::fail(synced.error().text());
  }
  if (auto closed = (*file)->close(); !closed) return base::fail(closed.error().text());
  return base::ok();
}

}  // namespace

std::string relaunch_action_id(std::string_view executable) {
  const auto digest = os::sha256_hex(executable).value_or(std::string(16, '0'));
  return std::string(kRelaunchActionPrefix) + digest.substr(0, 16);
}

std::optional<std::string> relaunch_action_text(std::string_view executable) {
  if (!executable.starts_with('/')) return std::nullopt;
  // Read as unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and fail the test
  // below 0x20.
  for (unsigned char c : executable)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE policyconfig PUBLIC \"-//freedesktop//DTD PolicyKit Policy Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/PolicyKit/1/policyconfig.dtd\">\n"
         "<policyconfig>\n"
         "  <vendor>PlovArix</vendor>\n"
         "  <action id=\"" + relaunch_action_id(executable) + "\">\n"
         "    <description>Run PlovArix Desktop as administrator</description>\n"
         "    <message>Authentication is required to clean the system with PlovArix Desktop</message>\n"
         "    <defaults>\n"
         "      <allow_any>auth_admin</allow_any>\n"
         "      <allow_inactive>auth_admin</allow_inactive>\n"
         "      <allow_active>auth_admin</allow_active>\n"
         "    </defaults>\n"
         "    <annotate key=\"org.freedesktop.policykit.exec.path\">" + xml_escaped(executable) + "</annotate>\n"
         "    <annotate key=\"org.freedesktop.policykit.exec.allow_gui\">true</annotate>\n"
         "  </action>\n"
         "</policyconfig>\n";
}

void write_relaunch_action(os::Env& env, const fs::path& folder) {
  const auto executable = executable_text(env);
  const auto text = executable ? relaunch_action_text(*executable) : std::nullopt;
  const auto suffix = os::random_hex(8);
  // Nothing in the folder has been touched yet, so giving up here leaves an earlier policy file as
  // it was.
  if (!text || !suffix) return;
  const fs::path target = folder / (relaunch_action_id(*executable) + ".policy");
  // Kept in the target's own folder because a rename replaces a file atomically only within one
  // file system. The random suffix keeps two concurrent writers apart.
  const fs::path temporary = folder / ("." + relaunch_action_id(*executable) + "-" + *suffix + ".tmp");
  base::ignore_result(env.create_directories(folder), "a missing folder fails the write below");
  // The rename runs only after a complete write. If either step fails, the temporary file is
  // removed and the target keeps its earlier contents.
  if (!write_whole(env, temporary, *text) || !env.rename(temporary, target)) {
    base::ignore_result(env.remove(temporary), "nothing else to clear");
  }
}

void remove_relaunch_action(os::Env& env, const fs::path& folder) {
  const auto executable = executable_text(env);
  if (!executable) return;
  base::ignore_result(env.remove(folder / (relaunch_action_id(*executable) + ".policy")), "gone already is fine");
}

}  // namespace native_runtime::file_search::accelerator
