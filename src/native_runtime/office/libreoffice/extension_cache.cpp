/*
 * Keeps one copy of an installation's extension registration per user and hands it to new
 * profiles. Both directions first derive a key from the installation's files, so a changed
 * installation looks for a different cache folder. The same copy routine serves both: it lists and
 * checks the whole source before it writes anything. Restoring reads from the keyed folder, while
 * remembering fills a uniquely named seed folder beside it and renames that into place.
 */
#include "native_runtime/office/libreoffice/extension_cache.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "os/digest.h"
#include "os/env.h"
#include "os/outputs.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;

// Shared with the Word driver, which keeps and reads the same cache.
constexpr std::string_view kCachePrefix = "plovarix-word-extensions-v1-";
constexpr std::array<std::string_view, 2> kCacheFolders{"extensions", "uno_packages"};
constexpr std::array<std::string_view, 2> kKeyFiles{"version.ini", "fundamental.ini"};
constexpr std::uint64_t kMaxCacheBytes = 8u << 20;
// Counts regular files over both trees together; folders are not counted.
constexpr std::size_t kMaxCacheFiles = 2000;
constexpr int kMaxDepth = 32;

// Together with the process id this keeps seed names apart between threads and processes.
std::atomic<unsigned> seed_counter{0};

struct Entry {
  std::string relative;  // '/'-joined below the user folder
  bool folder = false;
};

// Every folder and file below `top` of `from`, refused whole at a link, an
// odd file or past the bounds.
bool list_tree(os::Folder& from, const std::string& prefix, int depth, std::vector<Entry>& entries,
               std::uint64_t& bytes, std::size_t& files) {
  if (depth > kMaxDepth) return false;
  auto names = from.list();
  if (!names) return false;
  for (const auto& name : *names) {
    auto info = from.file_info(name, os::Follow::No);
    if (!info) return false;
    const std::string relative = prefix + "/" + name;
    if (info->kind == os::FileKind::Directory) {
      // A folder is entered before its contents, so the copy creates parents ahead of their
      // children.
      entries.push_back({relative, true});
      auto sub = from.open_folder(name, false);
      if (!sub || !list_tree(**sub, relative, depth + 1, entries, bytes, files)) return false;
    } else if (info->kind == os::FileKind::Regular) {
      bytes += info->size;
      // The limits are inclusive: exactly 8 MiB and the 2,000th file pass, one byte or one file
      // more refuses the whole tree.
      if (bytes > kMaxCacheBytes || ++files > kMaxCacheFiles) return false;
      entries.push_back({relative, false});
    } else {
      return false;
    }
  }
  return true;
}

// Walks down one component at a time, opening each from the handle of the folder above it. `at`
// owns the latest handle and `current` points to it, or to the caller's root before the first
// step. Null when a step fails or `relative` has no component.
std::unique_ptr<os::Folder> open_path(os::Folder& root, std::string_view relative, bool create) {
  std::unique_ptr<os::Folder> at;
  os::Folder* current = &root;
  std::size_t begin = 0;
  while (begin <= relative.size()) {
    std::size_t end = relative.find('/', begin);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view part = relative.substr(begin, end - begin);
    if (!part.empty()) {
      auto next = current->open_folder(part, create);
      if (!next) return nullptr;
      at = std::move(*next);
      current = at.get();
    }
    begin = end + 1;
  }
  if (!at) return nullptr;
  return at;
}

// Both folders of `from` into `into`, or nothing when any check fails.
bool copy_registration(os::Folder& from, os::Folder& into) {
  std::vector<Entry> entries;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
  for (const auto top : kCacheFolders) {
    auto info = from.file_info(top, os::Follow::No);
    if (!info || info->kind != os::FileKind::Directory) return false;
    auto sub = from.open_folder(top, false);
    if (!sub) return false;
    entries.push_back({std::string(top), true});
    if (!list_tree(**sub, std::string(top), 0, entries, bytes, files)) return false;
  }
  // Reached only after both trees were listed in full, so a refused tree leaves `into` untouched.
  for (const auto& entry : entries) {
    if (entry.folder) {
      if (!open_path(into, entry.relative, true)) return false;
      continue;
    }
    // A slash is always found, since files are listed below a top folder. "extensions/a/b.xcu"
    // splits at 12 into folder "extensions/a" and name "b.xcu".
    const std::size_t slash = entry.relative.rfind('/');
    auto source = open_path(from, std::string_view(entry.relative).substr(0, slash), false);
    auto target = open_path(into, std::string_view(entry.relative).substr(0, slash), true);
    const std::string name = entry.relative.substr(slash + 1);
    if (!source || !target || !os::copy_no_replace(*source, name, *target, name, 0600)) return false;
  }
  return true;
}

// A real folder of this user that nobody else may write into.
bool private_folder(os::Env& env, const fs::path& path) {
  // The link itself is examined, so a link to a folder fails the directory test. Mode 0755 passes;
  // 0775 leaves 020 after the mask and is refused.
  auto info = env.file_info(path, os::Follow::No);
  return info && info->kind == os::FileKind::Directory && info->owner == ::getuid() && (info->mode & 022) == 0;
}

fs::path cache_parent(os::Env& env) { return env.temp_dir() / (std::string(kCachePrefix) + std::to_string(::getuid())); }

std::string stamp_line(os::Env& env, const fs::path& folder, std::string_view name) {
  auto info = env.file_info(folder / std::string(name), os::Follow::Yes);
  // A missing file adds nothing to the text, so its later appearance changes the key. The NULs
  // keep size and time apart: 12 and 3 cannot read as 1 and 23.
  if (!info) return {};
  return "\n" + std::string(name) + '\0' + std::to_string(info->size) + '\0' + std::to_string(info->modified_ns);
}

}  // namespace

std::string office_extension_cache_key(os::Env& env, const fs::path& soffice) {
  std::error_code error;
  // Resolving first gives a link to the launcher and the launcher itself the same key.
  const fs::path real = fs::canonical(soffice, error);
  if (error || !real.has_parent_path()) return {};
  const fs::path folder = real.parent_path();
  std::string text = folder.string();
  const bool has_bin = static_cast<bool>(env.file_info(folder / "soffice.bin", os::Follow::Yes));
  text += stamp_line(env, folder, has_bin ? std::string("soffice.bin") : real.filename().string());
  for (const auto name : kKeyFiles) text += stamp_line(env, folder, name);
  auto digest = os::sha256_hex(text);
  if (!digest) return {};
  return digest->substr(0, 24);
}

bool restore_office_extensions(os::Env& env, const fs::path& soffice, const fs::path& profile) {
  const std::string key = office_extension_cache_key(env, soffice);
  if (key.empty()) return false;
  const fs::path parent = cache_parent(env);
  // Someone else's folder could hand code to this user's office program.
  if (!private_folder(env, parent) || !private_folder(env, parent / key)) return false;
  auto cache = env.open_folder(parent / key, {.create = false, .follow = os::Follow::No});
  auto user = env.open_folder(profile / "user", {.create = true, .follow = os::Follow::No});
  if (!cache || !user) return false;
  return copy_registration(**cache, **user);
}

void remember_office_extensions(os::Env& env, const fs::path& soffice, const fs::path& profile) {
  const std::string key = office_extension_cache_key(env, soffice);
  if (key.empty()) return;
  const fs::path parent = cache_parent(env);
  // Whatever already has the key's name ends the call, so an existing cache is not refreshed.
  if (env.file_info(parent / key, os::Follow::No)) return;
  auto opened = os::open_private_folder(env, parent);
  if (!opened || !private_folder(env, parent)) return;
  auto user = env.open_folder(profile / "user", {.create = false, .follow = os::Follow::No});
  if (!user) return;
  const std::string seed = "seed-" + std::to_string(::getpid()) + "-" + std::to_string(seed_counter.fetch_add(1));
  auto made = (*opened)->make_folder(seed, 0700);
  if (!made) return;
  // The rename stays within one folder and shows the cache only when complete. If two runs finish
  // together, the second rename fails and that run's seed is removed.
  if (!copy_registration(**user, **made) || !(*opened)->rename_no_replace(seed, **opened, key)) {
    os::remove_tree(**opened, seed);
  }
}

}  // namespace native_runtime::office
