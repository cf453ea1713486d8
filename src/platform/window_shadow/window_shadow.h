#pragma once
// The soft shadow of a frameless owner window: a surface of its own that
// never takes input or the focus, covers the owner's client area plus a
// margin, shows the shadow pixels, and stays directly below the owner. It
// follows the owner's moves, sizes, scale, display, visibility and desktop,
// and goes when the owner goes. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/window_shadow/chrome_window.h"
#include "platform/window_shadow/shadow_pixels.h"

namespace platform::window_shadow {

inline constexpr std::string_view kCreateSurfaceFailed = "Unable to create shadow surface";
inline constexpr std::string_view kObserveOwnerFailed = "Unable to observe shadow owner";
inline constexpr std::string_view kOwnerUnavailable = "Shadow owner is unavailable";
inline constexpr std::string_view kUpdateActive = "Shadow update is already active";
inline constexpr std::string_view kLocateOwnerFailed = "Unable to locate shadow owner";

// "PVSH": the id of the owner's hook that holds its shadow.
inline constexpr std::uint32_t kShadowSubclassId =
    (std::uint32_t{'P'} << 24) | (std::uint32_t{'V'} << 16) | (std::uint32_t{'S'} << 8) | std::uint32_t{'H'};

// Creates, updates, shows or hides the owner's shadow. `enabled` absent
// keeps the owner's earlier choice; without a shadow yet, only true makes
// one. Fails with the texts above, those of the shadow pixels, or the
// system's description; a failed update leaves the shadow hidden.
base::Status attach_window_shadow(ShadowOwner& owner, std::uint32_t radius, std::optional<bool> enabled);

}  // namespace platform::window_shadow
