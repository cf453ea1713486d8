#pragma once
// Which of the shell's own "plugin:" commands a page may call, per window
// label. The application's own commands are open to every page of the
// application's origin and never consult this table.
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace app::context {

struct CapabilitySet {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns, "*" = any run of characters
  std::vector<std::string> webviews;  // glob patterns
  bool local = true;                  // applies to the application's own pages
  std::vector<std::string> permissions;  // command keys, "plugin:<plugin>|<command>"
};

enum class ExecutionContext { Local, Remote };

struct ResolvedGrant {
  std::string capability;
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

// The table the shell consults: command key -> grants, in identifier order.
struct RuntimeAuthority {
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> allowed;
  std::map<std::string, std::vector<ResolvedGrant>, std::less<>> denied;
  bool application_permissions = false;
};

// The calling page as the IPC layer knows it.
struct CallerIdentity {
  std::string_view window_label;
  std::string_view webview_label;
  bool local_origin = true;  // served from the embedded front end
};

inline constexpr std::string_view kPluginCommandPrefix = "plugin:";
// The shell's internal command through which pages collect streamed channel
// data; it is exempt from the check.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch_chunk";

// The four capability sets the application ships.
std::vector<CapabilitySet> application_capability_sets();

// Grants of the sets whose identifiers are in force.
RuntimeAuthority resolve_authority(std::span<const CapabilitySet> sets, std::span<const std::string> in_force);

// Whole-text glob match where "*" stands for any run of characters.
bool glob_matches(std::string_view pattern, std::string_view text);

// The first grant that admits the caller, or null.
const ResolvedGrant* find_grant(const RuntimeAuthority& authority, std::string_view key, const CallerIdentity& caller);

// Whether the call may run; refusals are "Command <key> not allowed by ACL".
base::Status authorize_command(const RuntimeAuthority& authority, std::string_view key, const CallerIdentity& caller);

std::string acl_refusal_text(std::string_view key);

}  // namespace app::context
