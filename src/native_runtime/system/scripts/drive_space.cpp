/*
 * Answers how much room a disk has by sending a mount point through the script host and reading
 * the reply back as a record. read_cleanup_drive_space first narrows its text to a local mount
 * point, then runs the request; the collector registered at the end measures the path it receives
 * and prints the JSON that the reader parses. Both ends share the script id, the parameter name
 * and the record's fields, so they must change together. The drive-letter parser takes no part in
 * this path and only examines text.
 */
#include "native_runtime/system/scripts/drive_space.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/scan_safety/path_parts.h"
#include "native_runtime/system/scripts/embedded_scripts.h"
#include "native_runtime/system/scripts/runners.h"
#include "os/env.h"
#include "os/mounts.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::system::scripts {
namespace {

namespace safety = core::scan_safety;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The mount point that `text` names exactly, when it is one of a local file
// system.
std::optional<std::string> local_mount_point(os::Env& env, std::string_view text) {
  if (!text.starts_with('/')) return std::nullopt;
  std::string path(text);
  // The size test keeps "/" itself, which would otherwise become empty; "/data/" turns into
  // "/data" so that it can equal the table's entry.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  auto table = os::read_mount_table(env);
  // An unreadable mount table counts as "no mount point", so the caller gets an empty answer and
  // not an error.
  if (!table) return std::nullopt;
  const os::Mount* mount = os::mount_of(*table, path);
  if (mount == nullptr || mount->mount_point != path || os::is_network_filesystem(mount->type)) return std::nullopt;
  return path;
}

}  // namespace

std::string drive_space_invalid_data_error(std::string_view message) {
  return "Drive space returned invalid data: " + std::string(message);
}

std::optional<char> windows_drive_root_letter(std::string_view text) {
  std::string_view rest = base::trim_unicode(text);
  if (rest.starts_with("\\\\?\\")) rest.remove_prefix(4);
  if (rest.size() >= 2 && rest[1] == ':' && is_ascii_letter(rest[0]) &&
      rest.substr(2).find_first_not_of("\\/") == std::string_view::npos) {
    return ascii_upper(rest[0]);
  }
  // Spellings that the quick check refuses, such as "C:\." with its dot, get a second chance here.
  // Current-folder parts are dropped before counting, so exactly a drive prefix and a root must
  // remain.
  const auto split = safety::split_path(text, payload::PathStyle::Windows);
  std::vector<safety::PathPart> parts;
  for (const auto& part : split.parts)
    if (part.kind != safety::PartKind::Current) parts.push_back(part);
  const bool drive_prefix =
      split.prefix == safety::PrefixKind::Disk || split.prefix == safety::PrefixKind::VerbatimDisk;
  if (!drive_prefix || parts.size() != 2 || parts[0].kind != safety::PartKind::Prefix ||
      parts[1].kind != safety::PartKind::Root) {
    return std::nullopt;
  }
  const std::string_view prefix = parts[0].text;
  // The letter is the character just before the colon: in "\\?\C:" the colon is at 5 and the
  // letter at 4. Refusing a colon at 0 keeps the index from wrapping.
  const std::size_t colon = prefix.find(':');
  if (colon == 0 || colon == std::string_view::npos || !is_ascii_letter(prefix[colon - 1])) return std::nullopt;
  return ascii_upper(prefix[colon - 1]);
}

base::Result<std::optional<CleanupDriveSpace>> read_cleanup_drive_space(os::Env& env, ScriptHost& host,
                                                                        std::string_view root_path) {
  if (root_path.find('\0') != std::string_view::npos) return base::fail(std::string(kInvalidDrivePath));
  const auto mount_point = local_mount_point(env, base::trim_unicode(root_path));
  if (!mount_point) return std::optional<CleanupDriveSpace>();
  auto outcome = host.run(script_request(kDriveSpaceScript, {{std::string(kDriveRootParameter), *mount_point}}));
  if (!outcome) return base::fail(std::string(kCannotReadDriveSpace) + ": " + outcome.error());
  if (outcome->exit_code != 0) {
    const std::string error = clean_error_text(outcome->stderr_bytes, kErrorTextChars);
    if (error.empty()) return base::fail(std::string(kCannotReadDriveSpace));
    return base::fail(std::string(kCannotReadDriveSpace) + ": " + error);
  }
  const std::string text(base::trim_unicode(base::utf8_lossy(outcome->stdout_bytes)));
  // Empty output means there was nothing to measure, as when the collector gets no root parameter;
  // it must not reach the JSON reader.
  if (text.empty()) return std::optional<CleanupDriveSpace>();
  auto record = payload::from_text<CleanupDriveSpace>(text);
  if (!record) return base::fail(drive_space_invalid_data_error(record.error()));
  return std::optional<CleanupDriveSpace>(std::move(*record));
}

void register_drive_space_collector(CollectorRegistry& registry) {
  registry.add(std::string(kDriveSpaceScript), [](const CollectorContext& context) {
    const auto root = context.request.parameter(kDriveRootParameter);
    if (!root) return ScriptOutcome::printed("");
    auto space = os::file_system_space(*root);
    if (!space) return ScriptOutcome::failed(space.error().text());
    // The fields are filled by position: available bytes go to free_bytes, then the total. Both
    // are plain integers, so a swap would still compile.
    return ScriptOutcome::printed(
        payload::to_json(CleanupDriveSpace{*root, space->available_bytes, space->total_bytes}));
  });
}

}  // namespace native_runtime::system::scripts
