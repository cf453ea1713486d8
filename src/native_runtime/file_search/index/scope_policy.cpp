/*
 * Builds the scope policy from its wire form and answers whether a path is excluded.
 * build_scope_policy checks a Spec and decodes its entries into comparison keys; the default
 * policy and the nested-root policy both go through it, so they meet the same limits. The Spec is
 * kept beside the keys, because the fingerprint, the copy handed out by policy_spec and any later
 * rebuild start from it. Paths are tested as keys made by path_compare_key, which must also have
 * been applied to whatever they are compared with.
 */
#include "native_runtime/file_search/index/scope_policy.h"


#include <array>

#include "native_runtime/file_search/index/scope_paths.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/path_codec.h"
#include "payload/path_rules.h"
#include "payload/read.h"
#include "payload/write.h"

namespace native_runtime::file_search {
namespace {

// The names in these tables must be in lower case: equals_lowered folds only the path's component,
// so an entry with a capital letter would match nothing.
constexpr std::array<std::string_view, 9> kExcludedNames{
    ".venv",        ".cache",       ".gradle",      "__pycache__",
    "node_modules", "$recycle.bin", "$windows.~bt", "$windows.~ws",
    "system volume information"};
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kExcludedPairs{
    {{".git", "objects"}, {".git", "logs"}, {".svn", "pristine"}}};
constexpr std::array<std::string_view, 4> kRootFileNames{"dumpstack.log.tmp", "hiberfil.sys", "swapfile.sys",
                                                        "pagefile.sys"};
constexpr std::array<std::string_view, 5> kBrowserCacheNames{"cache", "cache2", "gpucache", "code cache",
                                                            "cachestorage"};

// `name` is given in lower case.
bool equals_lowered(std::string_view component, std::string_view name) {
  // Equal sizes let one index serve both strings in the loop, and keep a mere prefix from
  // matching. Only A-Z are folded; other bytes must be identical.
  if (component.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = component[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

template <std::size_t N>
bool is_one_of(std::string_view component, const std::array<std::string_view, N>& names) {
  for (const auto name : names)
    if (equals_lowered(component, name)) return true;
  return false;
}

// The pieces between separators, empty pieces included.
std::vector<std::string_view> split_components(std::string_view key) {
  // A leading "/" gives an empty first piece: "/a/b" becomes "", "a", "b". The root-file rule in
  // excluded_by_name counts on that piece.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = key.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(key.substr(start));
      return parts;
    }
    parts.push_back(key.substr(start, slash - start));
    start = slash + 1;
  }
}

bool excluded_by_name(std::span<const std::string_view> parts) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_one_of(parts[i], kExcludedNames)) return true;
    // A pair matches only as direct neighbours: "/r/.git/objects/x" is excluded, while
    // "/r/.git/hooks/objects" is not.
    if (i + 1 < parts.size())
      for (const auto& [first, second] : kExcludedPairs)
        if (equals_lowered(parts[i], first) && equals_lowered(parts[i + 1], second)) return true;
  }
  // Two parts mean a name directly below "/": "/pagefile.sys" splits into "" and "pagefile.sys"
  // and matches, but "/data/pagefile.sys" has three parts and does not.
  return parts.size() == 2 && is_one_of(parts[1], kRootFileNames);
}

base::Result<std::vector<std::string>> entry_keys(const std::vector<std::vector<std::uint8_t>>& entries) {
  std::vector<std::string> raw;
  raw.reserve(entries.size());
  for (const auto& entry : entries) raw.emplace_back(entry.begin(), entry.end());
  return decode_scope_root_entries(raw, PathStyle::Posix);
}

}  // namespace

std::string serialize_spec(const Spec& spec) { return payload::to_json(spec); }

base::Result<Spec> read_spec(std::string_view text) { return payload::from_text<Spec>(text); }

base::Result<ScopePolicy> build_scope_policy(const std::optional<Spec>& spec) {
  if (!spec) return ScopePolicy{};
  if (spec->version != kSpecVersion || spec->excluded.size() > kMaxExcludedEntries ||
      spec->browsers.size() > kMaxBrowserEntries)
    return base::fail("file-search:scope-policy");
  // The byte limit covers both lists together and is tested before decoding, so an oversized spec
  // is refused without building any keys.
  std::size_t total = 0;
  for (const auto* list : {&spec->excluded, &spec->browsers})
    for (const auto& entry : *list) total += entry.size();
  if (total > kMaxSpecBytes) return base::fail("file-search:scope-policy");
  auto excluded = entry_keys(spec->excluded);
  if (!excluded) return base::fail(std::move(excluded.error()));
  auto browsers = entry_keys(spec->browsers);
  if (!browsers) return base::fail(std::move(browsers.error()));
  // The spec is stored as it was given, not rebuilt from the keys, so serializing it again yields
  // the same fingerprint. The roots stay empty here; callers add them afterwards.
  return ScopePolicy{std::move(*excluded), std::move(*browsers), {}, spec};
}

base::Result<ScopePolicy> default_scope_policy(os::Env& env, const std::filesystem::path& app_data) {
  std::vector<std::filesystem::path> excluded{env.temp_dir(), app_data / "file-search"};
  // Folders whose variable or lookup gives nothing are left out. One that is present but relative
  // makes the whole policy fail in build_scope_policy.
  if (auto system_root = env.variable("SystemRoot")) excluded.emplace_back(*system_root);
  if (auto local = env.local_app_data_dir()) {
    excluded.push_back(*local / "Temp");
    excluded.push_back(*local / "CrashDumps");
  }
  std::vector<std::filesystem::path> browsers;
  if (auto config = env.config_home_dir()) {
    browsers.push_back(*config / "google-chrome");
    browsers.push_back(*config / "microsoft-edge");
    browsers.push_back(*config / "BraveSoftware/Brave-Browser");
  }
  if (auto home = env.home_dir()) browsers.push_back(*home / ".mozilla/firefox");
  Spec spec{kSpecVersion, {}, {}};
  for (const auto& path : excluded) spec.excluded.push_back(os::encode_path_bytes(path.native()));
  for (const auto& path : browsers) spec.browsers.push_back(os::encode_path_bytes(path.native()));
  return build_scope_policy(spec);
}

std::string path_compare_key(std::string_view path) {
  return payload::path_compare_key(path, payload::PathStyle::Posix);
}

bool key_lies_within(std::string_view key, std::string_view root) {
  if (!key.starts_with(root)) return false;
  // The prefix must end at a component boundary: for root "/a/b", key "/a/b/c" has "/" at index 4
  // and lies within, "/a/bc" has "c" there and does not. Equal lengths are tested first, so
  // key[root.size()] is never read past the end. Root "/" already ends in the separator.
  return key.size() == root.size() || (!root.empty() && root.back() == '/') || key[root.size()] == '/';
}

// Goes from excluded subtrees through the fixed names to the browser caches. Without a spec even
// the fixed name rules are off.
bool scope_excludes(const ScopePolicy& policy, std::string_view path) {
  if (!policy.spec) return false;
  const std::string key = path_compare_key(path);
  for (const auto& excluded : policy.excluded)
    if (key_lies_within(key, excluded)) return true;
  const auto parts = split_components(key);
  if (excluded_by_name(parts)) return true;
  for (const auto& browser : policy.browsers) {
    if (!key_lies_within(key, browser)) continue;
    for (const auto part : parts)
      if (is_one_of(part, kBrowserCacheNames)) return true;
    return false;  // only the first browser folder that holds the path counts
  }
  return false;
}

std::optional<std::string> path_is_within_roots(std::span<const PolicyRoot> roots, std::string_view path) {
  const std::string key = path_compare_key(path);
  const PolicyRoot* best = nullptr;
  for (const auto& root : roots) {
    if (!key_lies_within(key, path_compare_key(root.path))) continue;
    // Using >= rather than > lets the later of two equally long roots win.
    if (!best || root.path.size() >= best->path.size()) best = &root;
  }
  if (!best) return std::nullopt;
  return best->key;
}

base::Result<ScopePolicy> policy_excluding_nested_roots(const ScopePolicy& policy,
                                                        std::span<const std::string> paths) {
  if (!policy.spec) return ScopePolicy{policy.excluded, policy.browsers, policy.roots, std::nullopt};
  Spec spec = *policy.spec;
  for (const auto& root : policy.roots) {
    for (const auto& scanned : paths) {
      // Example: with roots "/data" of key A and "/data/usb" of key B, scanning "/data" finds
      // owner A for the scanned path, which differs from B, so "/data/usb" is excluded. The break
      // means only the first scanned path that holds the root decides.
      if (!os::path_lies_under(root.path, scanned)) continue;
      const auto owner = path_is_within_roots(policy.roots, scanned);
      if (!owner || *owner != root.key) spec.excluded.push_back(os::encode_path_bytes(root.path));
      break;
    }
  }
  // The added entries count towards the limits, so a spec already near them can fail here. The
  // rebuilt policy has no roots, hence the copy below.
  auto built = build_scope_policy(spec);
  if (!built) return built;
  built->roots = policy.roots;
  return built;
}

ScopePolicy with_policy_roots(ScopePolicy policy, std::vector<PolicyRoot> roots) {
  policy.roots = std::move(roots);
  return policy;
}

std::optional<Spec> policy_spec(const ScopePolicy& policy) { return policy.spec; }

std::string policy_fingerprint(const ScopePolicy& policy) {
  // Roots are not part of the hashed text, so policies differing only in roots share a
  // fingerprint, while reordering the entries changes it. A digest that gives no value yields an
  // empty string.
  const std::string spec = policy.spec ? serialize_spec(*policy.spec) : std::string("null");
  return os::sha256_hex(spec).value_or(std::string());
}

}  // namespace native_runtime::file_search
