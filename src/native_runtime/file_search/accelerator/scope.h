#pragma once
// What one scan or journal request may see: its roots, each at or below the
// volume's mount point, and the scope policy it brought.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/file_search/index/scope_policy.h"

namespace native_runtime::file_search::accelerator {

inline constexpr std::string_view kScopeError = "file-search:scope";

struct ServerScope {
  std::string volume;               // the mount point
  std::vector<std::string> roots;   // absolute, no trailing "/" except "/" itself, in request order
  ScopePolicy policy;
};

// Whether a component is "." or "..".
bool has_walking_component(std::string_view path);

// `volume` is the decoded mount point, `roots` the request's path texts.
// "file-search:scope" for a root that breaks a rule; the policy builder's
// own error passes through.
base::Result<ServerScope> build_server_scope(std::string_view volume, const std::vector<std::string>& roots,
                                             const std::optional<Spec>& policy);

// The path is a root or lies below one (the first matching root decides) and
// the policy does not exclude it.
bool scope_contains(const ServerScope& scope, std::string_view path);

}  // namespace native_runtime::file_search::accelerator
