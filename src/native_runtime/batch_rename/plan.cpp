#include "native_runtime/batch_rename/plan.h"

#include <unordered_set>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/core/scan_safety/scan_safety.h"
#include "os/dir_handle.h"
#include "os/env.h"

namespace native_runtime::batch_rename {
namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> failure(std::string_view text) { return std::unexpected(std::string(text)); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool reserved_stem(std::string_view name) {
  const std::string stem = ascii_upper(name.substr(0, name.find('.')));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CLOCK$") return true;
  if (!stem.starts_with("COM") && !stem.starts_with("LPT")) return false;
  const std::string_view rest = std::string_view(stem).substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  // The superscript digits one, two and three, in UTF-8.
  return rest == "\u00b9" || rest == "\u00b2" || rest == "\u00b3";
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
  if (name.empty() || base::utf8_to_utf16(name).size() > 240) return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  std::size_t at = 0;
  while (at < name.size()) {
    const char32_t c = base::next_code_point(name, at);
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
    if (std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) return false;
  }
  return !reserved_stem(name);
}

std::string rename_key(std::string_view path) { return core::scan_safety::full_lower(base::utf8_lossy(path)); }

base::Result<std::vector<PlannedRename>> validate_rename_entries(os::Env& env, const std::vector<Entry>& entries) {
  if (entries.empty() || entries.size() > kMaxEntries) return failure(kSelectFiles);
  std::vector<PlannedRename> plan;
  std::unordered_set<std::string> source_keys;
  std::unordered_set<std::string> target_keys;
  for (const auto& entry : entries) {
    if (!is_safe_file_name(entry.new_name)) return failure(std::string(kInvalidFilename) + entry.new_name);
    if (!entry.path.starts_with('/')) return failure(kAbsolutePathRequired);
    auto own = env.file_info(fs::path(entry.path), os::Follow::No);
    if (!own) return failure(entry.path + ": " + own.error().text());
    if (own->kind == os::FileKind::Directory || own->kind == os::FileKind::Symlink) return failure(kOnlyRegularFiles);
    auto canonical = os::canonical_path(entry.path);
    if (!canonical) return failure(canonical.error().text());
    const fs::path source(*canonical);
    if (!source.has_parent_path() || source == source.root_path()) return failure(kNoParent);
    // Linux allows names the journal reader refuses ("a:b", "con.txt"): a
    // batch with such a source could never be recovered from its journal.
    if (const std::string name = source.filename().string(); base::is_valid_utf8(name) && !is_safe_file_name(name))
      return failure(std::string(kInvalidFilename) + name);
    fs::path target = source.parent_path() / entry.new_name;
    // Keys, shell start files, menus, autostart entries, $PATH and the
    // program's own data: a rename there (or a new name that lands there,
    // ~/.profile) changes what runs or what the program trusts.
    if (core::data_folder::is_protected_write_target(env, source) ||
        core::data_folder::is_protected_write_target(env, target))
      return failure(kProtectedFolder);
    if (!source_keys.insert(rename_key(source.string())).second) return failure(kSourceTwice);
    if (!target_keys.insert(rename_key(target.string())).second)
      return failure(std::string(kDuplicateTarget) + entry.new_name);
    plan.push_back({source, std::move(target)});
  }
  for (const auto& pair : plan) {
    if (!env.file_info(pair.target, os::Follow::No)) continue;
    if (!source_keys.contains(rename_key(pair.target.string())))
      return failure(std::string(kTargetExists) + pair.target.string());
  }
  return plan;
}

}  // namespace native_runtime::batch_rename
