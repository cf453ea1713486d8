#pragma once
// Per-page content security policy: the configured policy with the page's
// script hashes added to "script-src" and the frozen directives untouched.
#include <span>
#include <string>
#include <string_view>

#include "app/context/embedded_front_end.h"

namespace app::context {

// Adds 'self' to "script-src" unless present, then every script hash, after
// the configured sources. Nothing else changes; a frozen "script-src" is left
// as well, and a missing one is appended.
std::string build_page_policy(std::string_view policy, std::span<const CspHashEntry> hashes,
                              std::span<const std::string> frozen);

}  // namespace app::context
