#pragma once
// The scope policy: what file search never indexes, wherever a path is met
// (walks, worker rows, the watcher, the accelerated scan, the start-up sweep).
// Three parts: excluded roots (whole subtrees), fixed name rules ("node_modules",
// ".git/objects", ...) and browser profile folders (whose cache folders are
// out). It travels to worker children and the accelerator as its wire form
// `Spec`, from which every receiver rebuilds the same policy.
//
// Comparison keys are POSIX: case is kept (Linux names are case-sensitive) and
// trailing "/" are dropped down to "/"; only the fixed name rules compare
// ASCII-lower-cased components.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace native_runtime::file_search {

// The wire form; also what the fingerprint is computed from. Entries are the
// UTF-16LE bytes of paths.
struct Spec {
  std::uint32_t version = 0;
  std::vector<std::vector<std::uint8_t>> excluded;
  std::vector<std::vector<std::uint8_t>> browsers;
  bool operator==(const Spec&) const = default;
};

// An index root with the key of its volume or network location.
struct PolicyRoot {
  std::string path;
  std::string key;
  bool operator==(const PolicyRoot&) const = default;
};

struct ScopePolicy {
  std::vector<std::string> excluded;  // comparison keys, in Spec order
  std::vector<std::string> browsers;  // comparison keys, in Spec order
  std::vector<PolicyRoot> roots;      // empty until with_policy_roots
  std::optional<Spec> spec;           // none: the empty policy, which excludes nothing
};

inline constexpr std::uint32_t kSpecVersion = 1;
inline constexpr std::size_t kMaxExcludedEntries = 320;
inline constexpr std::size_t kMaxBrowserEntries = 16;
inline constexpr std::size_t kMaxSpecBytes = 262144;

// {"version":…,"excluded":[…],"browsers":[…]}, compact, in that order.
std::string serialize_spec(const Spec& spec);
// All three members required, an unknown or repeated member refused; the
// array form [version, excluded, browsers] is read too. The reader's error.
base::Result<Spec> read_spec(std::string_view text);

// Errors: "file-search:scope-policy" for a broken limit, an empty or too long
// entry, a relative path or a ".." component; "file-search:cache" for an
// entry of odd length.
base::Result<ScopePolicy> build_scope_policy(const std::optional<Spec>& spec);

// The policy of automatic indexing for the application data folder
// `app_data`: the temporary folder, the index's own folder, $SystemRoot when
// set, the local application data's Temp and CrashDumps; the profile folders
// of Chrome, Edge, Brave and Firefox as browser folders.
base::Result<ScopePolicy> default_scope_policy(os::Env& env, const std::filesystem::path& app_data);

bool scope_excludes(const ScopePolicy& policy, std::string_view path);

std::string path_compare_key(std::string_view path);
// Whether key `key` lies within key `root` (equal, or continuing after a "/").
bool key_lies_within(std::string_view key, std::string_view root);

// The key of the root that contains the path: of the matching roots the one
// whose path is longest in bytes, the later of equally long ones; none when no
// root matches.
std::optional<std::string> path_is_within_roots(std::span<const PolicyRoot> roots, std::string_view path);

// The policy that also excludes each root lying inside one of `paths` that
// belongs to another root key (a volume mounted in a folder is left to its own
// scan). The roots are kept.
base::Result<ScopePolicy> policy_excluding_nested_roots(const ScopePolicy& policy,
                                                        std::span<const std::string> paths);

ScopePolicy with_policy_roots(ScopePolicy policy, std::vector<PolicyRoot> roots);
std::optional<Spec> policy_spec(const ScopePolicy& policy);
// SHA-256 of serialize_spec (of "null" without a spec), 64 lower-case hex digits.
std::string policy_fingerprint(const ScopePolicy& policy);

}  // namespace native_runtime::file_search

template <>
struct payload::RecordTraits<native_runtime::file_search::Spec> {
  using Spec = native_runtime::file_search::Spec;
  static constexpr std::string_view name = "Spec";
  static constexpr bool deny_unknown = true;
  static constexpr auto fields = std::tuple{payload::field("version", &Spec::version),
                                            payload::field("excluded", &Spec::excluded),
                                            payload::field("browsers", &Spec::browsers)};
};
