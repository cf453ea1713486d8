/*
 * Turns the path texts of a request into a checked scope and tests paths against it.
 * build_server_scope passes each root through scope_root, which decodes, checks and trims it, then
 * adds the built policy. scope_contains relies on that trimmed form: it compares text and does not
 * normalise the path it is given.
 */
#include "native_runtime/file_search/accelerator/scope.h"

#include "base/text_checks.h"
#include "native_runtime/file_search/accelerator/messages.h"
#include "os/path_codec.h"

namespace native_runtime::file_search::accelerator {

namespace {

inline constexpr std::size_t kMaxRootBytes = 65534;

// The size test keeps "/" itself from becoming empty; "/mnt/win//" becomes "/mnt/win".
std::string drop_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

base::Result<std::string> scope_root(std::string_view volume, std::string_view text) {
  const auto fail = [] { return base::fail(std::string(kScopeError)); };
  // Checked on the encoded text, before any work is spent on decoding it.
  if (text.size() > kMaxRootTextBytes) return fail();
  auto path = decode_path_text(text);
  if (!path || os::encode_path_bytes(*path).size() > kMaxRootBytes) return fail();
  if (base::holds_c0_control(*path)) return fail();
  // Walking components are refused because the later tests compare text: "/mnt/win/../etc" would
  // otherwise pass as lying under "/mnt/win".
  if (!os::path_is_absolute(*path) || has_walking_component(*path)) return fail();
  auto root = drop_trailing_separators(std::move(*path));
  // Components, not bytes: "/mnt/winx" is not on "/mnt/win".
  if (!os::path_lies_under(root, drop_trailing_separators(std::string(volume)))) return fail();
  return root;
}

}  // namespace

bool has_walking_component(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    // Whole components are compared, so "/a/../b" is caught at its third piece, while a name such
    // as "..b" passes.
    const auto component = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (component == "." || component == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

base::Result<ServerScope> build_server_scope(std::string_view volume, const std::vector<std::string>& roots,
                                             const std::optional<Spec>& policy) {
  if (roots.empty() || roots.size() > kMaxRoots) return base::fail(std::string(kScopeError));
  ServerScope scope;
  scope.volume = std::string(volume);
  for (const auto& text : roots) {
    auto root = scope_root(volume, text);
    // One bad root fails the whole request; it is not skipped.
    if (!root) return base::fail(std::move(root.error()));
    scope.roots.push_back(std::move(*root));
  }
  auto built = build_scope_policy(policy);
  if (!built) return base::fail(std::move(built.error()));
  scope.policy = std::move(*built);
  return scope;
}

bool scope_contains(const ServerScope& scope, std::string_view path) {
  for (const auto& root : scope.roots) {
    if (!path.starts_with(root)) continue;
    // With root "/mnt/win" (8 bytes), "/mnt/winx" has an "x" at index 8 and is passed over, while
    // "/mnt/win/a" has "/" there and matches. The root "/" already ends in the separator, so any
    // path that starts with it matches.
    if (path.size() == root.size() || root.back() == '/' || path[root.size()] == '/')
      return !scope_excludes(scope.policy, path);
  }
  return false;
}

}  // namespace native_runtime::file_search::accelerator
