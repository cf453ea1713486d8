/*
 * Builds the table of shell commands that windows may call and checks single calls against it. The
 * capability sets list command keys per window pattern; resolve_authority turns those in force
 * into a map from key to grants, copying what it needs. authorize_command then looks up the key,
 * matches the caller's labels against the grants' patterns, and lets a matching denial overrule a
 * grant. A key without an entry is refused for shell commands, so a new shell command works in a
 * window only after a set covering that window lists it.
 */
#include "app/context/acl.h"

#include <algorithm>

namespace app::context {
namespace {

// Joins prefix, plugin and command into the form the lookup uses: keys("app", {"version"}) yields
// "plugin:app|version". The text must equal the key of the call exactly, since the table is
// searched without globbing.
std::vector<std::string> keys(std::string_view plugin, std::initializer_list<std::string_view> commands) {
  std::vector<std::string> out;
  for (const auto command : commands) {
    out.push_back(std::string(kPluginCommandPrefix) + std::string(plugin) + "|" + std::string(command));
  }
  return out;
}

void append(std::vector<std::string>& to, std::vector<std::string> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

}  // namespace

std::vector<CapabilitySet> application_capability_sets() {
  std::vector<CapabilitySet> sets;

  // The braces fill identifier, windows, webviews, local and permissions in that order. The
  // webview list stays empty here and in the sets below, so these grants match by window label
  // alone.
  CapabilitySet main_set{"default", {"color-picker-overlay", "main"}, {}, true, {}};
  append(main_set.permissions, keys("app", {"version"}));
  append(main_set.permissions, keys("dialog", {"message", "open", "save"}));
  append(main_set.permissions, keys("event", {"emit", "emit_to", "listen", "unlisten"}));
  append(main_set.permissions,
         keys("window", {"close", "current_monitor", "hide", "is_decorated", "is_fullscreen", "is_maximized",
                         "is_resizable", "minimize", "set_always_on_top", "set_decorations", "set_focus",
                         "set_fullscreen", "set_max_size", "set_min_size", "set_position", "set_resizable",
                         "set_shadow", "set_size", "show", "start_dragging", "toggle_maximize", "unmaximize"}));
  sets.push_back(std::move(main_set));

  CapabilitySet screenshots{
      "screenshot-windows",
      {"screenshot-capture", "screenshot-history", "screenshot-history-menu", "screenshot-viewer-*"},
      {},
      true,
      {}};
  append(screenshots.permissions, keys("event", {"emit", "emit_to", "listen", "unlisten"}));
  append(screenshots.permissions,
         keys("window", {"close", "minimize", "set_always_on_top", "start_dragging", "toggle_maximize"}));
  sets.push_back(std::move(screenshots));

  sets.push_back({"desktop-feedback", {"screenshot-toast"}, {}, true, keys("event", {"listen", "unlisten"})});
  sets.push_back({"file-search-windows",
                  {"file-search-bar", "file-search-menu", "file-search-results"},
                  {},
                  true,
                  keys("event", {"listen", "unlisten"})});
  return sets;
}

// An identifier in force that no set carries is skipped without an error, and one listed twice
// still adds its set once, because the loop runs over the sets. The result leaves the denials
// empty and application_permissions false.
RuntimeAuthority resolve_authority(std::span<const CapabilitySet> sets, std::span<const std::string> in_force) {
  // Grants of one key are kept in the byte order of the granting sets' identifiers.
  std::vector<const CapabilitySet*> active;
  for (const auto& set : sets) {
    if (std::find(in_force.begin(), in_force.end(), set.identifier) != in_force.end()) active.push_back(&set);
  }
  // Sorting pointers leaves the caller's sets untouched. "default" comes before "desktop-feedback"
  // whatever the order in force, and find_grant returns the first match in this order.
  std::sort(active.begin(), active.end(),
            [](const CapabilitySet* a, const CapabilitySet* b) { return a->identifier < b->identifier; });

  RuntimeAuthority authority;
  for (const CapabilitySet* set : active) {
    for (const auto& key : set->permissions) {
      authority.allowed[key].push_back(ResolvedGrant{
          set->identifier, set->local ? ExecutionContext::Local : ExecutionContext::Remote, set->windows,
          set->webviews});
    }
  }
  return authority;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Greedy match with backtracking to the last "*".
  std::size_t p = 0, t = 0;
  // star remembers the last "*" seen and resume the text position from which it currently stops
  // swallowing.
  std::size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Lets the last "*" swallow one more character and retries what follows it. With "*ab" on
      // "aab", the "b" fails at index 1, so matching restarts at index 1 and then succeeds.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

const ResolvedGrant* find_grant(const RuntimeAuthority& authority, std::string_view key, const CallerIdentity& caller) {
  const auto entry = authority.allowed.find(key);
  if (entry == authority.allowed.end()) return nullptr;
  for (const auto& grant : entry->second) {
    // Grants for remote pages are passed over and a caller from another origin matches nothing, so
    // find_grant admits local pages only.
    if (grant.context != ExecutionContext::Local || !caller.local_origin) continue;
    if (any_matches(grant.windows, caller.window_label) || any_matches(grant.webviews, caller.webview_label)) {
      return &grant;
    }
  }
  return nullptr;
}

std::string acl_refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

base::Status authorize_command(const RuntimeAuthority& authority, std::string_view key, const CallerIdentity& caller) {
  if (key == kChannelFetchCommand) return base::ok();
  const bool shell_command = key.starts_with(kPluginCommandPrefix);
  // The application's own commands end here for local pages. From another origin they go on to
  // find_grant, which turns such a caller down.
  if (!shell_command && caller.local_origin && !authority.application_permissions) return base::ok();
  if (find_grant(authority, key, caller) == nullptr) return base::fail(acl_refusal_text(key));
  // Reached only with a grant in hand, so a denial can narrow access but its absence never opens
  // any. Unlike grants, denials are matched by label without regard to their context.
  if (authority.denied.contains(key)) {
    const auto& denials = authority.denied.find(key)->second;
    for (const auto& denial : denials) {
      if (any_matches(denial.windows, caller.window_label) || any_matches(denial.webviews, caller.webview_label)) {
        return base::fail(acl_refusal_text(key));
      }
    }
  }
  return base::ok();
}

}  // namespace app::context
