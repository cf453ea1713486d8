/*
 * Keeps a shadow surface beneath its owner window and repaints it when the geometry changes.
 * Attaching finds the owner's state or creates it and registers it as a hook, then runs a sync;
 * later owner events reach the same sync through that hook. Each sync ends with the surface
 * hidden, shown in place, or an error that makes the caller hide it. A busy flag guards both
 * entries, so a sync is not started inside another.
 */
#include "platform/window_shadow/window_shadow.h"

#include <algorithm>
#include <memory>
#include <string>

namespace platform::window_shadow {
namespace {

// One owner's shadow, held by the owner's hook for the owner's life.
class ShadowState final : public OwnerHook {
 public:
  explicit ShadowState(std::unique_ptr<ShadowSurface> surface) : surface(std::move(surface)) {}

  void on_owner_event(ShadowOwner& owner, OwnerEvent kind) override;
  base::Status sync(ShadowOwner& owner);
  void hide() {
    if (surface) surface->hide();
  }

  // True while a sync runs: an owner event other than Destroyed is then ignored, and an attach
  // fails with kUpdateActive.
  bool busy = false;
  // Null once the owner is destroyed; from then on sync() fails and hide() does nothing.
  std::unique_ptr<ShadowSurface> surface;
  std::uint32_t radius = 0;  // capped at 32
  // What the surface shows now; an equal geometry is not painted again.
  std::optional<ShadowGeometry> painted;
  bool enabled = false;
};

std::shared_ptr<ShadowState> find_state(const ShadowOwner& owner) {
  // A hook of another type under this id casts to null and reads as no shadow.
  return std::dynamic_pointer_cast<ShadowState>(owner.find_hook(kShadowSubclassId));
}

// True when the client area reaches all four monitor edges, as a full-screen window does. On a
// 1920 x 1080 monitor at (0, 0), a client of that size at (0, 1) does not cover it. The sums are
// done in 64 bits to avoid overflow.
bool covers(const PhysicalPoint& origin, const PhysicalSize& size, const PhysicalRect& monitor) {
  const std::int64_t left = origin.x;
  const std::int64_t top = origin.y;
  return left <= monitor.x && top <= monitor.y && left + size.width >= std::int64_t{monitor.x} + monitor.width &&
         top + size.height >= std::int64_t{monitor.y} + monitor.height;
}

base::Status ShadowState::sync(ShadowOwner& owner) {
  if (!surface) return base::fail(std::string(kOwnerUnavailable));
  // A window the system no longer answers for counts as not shown.
  auto state = owner.state();
  if (!enabled || !state || !state->viewable || state->iconic || state->maximized || state->cloaked) {
    hide();
    return base::ok();
  }
  auto size = owner.client_size();
  if (!size) return base::fail(size.error());
  auto origin = owner.client_origin();
  if (!origin) return base::fail(std::string(kLocateOwnerFailed));
  if (auto monitor = owner.nearest_monitor(); monitor && covers(*origin, *size, *monitor)) {
    hide();
    return base::ok();
  }
  // An unknown dpi of 0 is raised to 96, since shadow_surface_size() would refuse it.
  const ShadowGeometry geometry{size->width, size->height, radius, std::max<std::uint32_t>(owner.dpi(), 96)};
  auto surface_size = shadow_surface_size(geometry);
  if (!surface_size) return base::fail(surface_size.error());
  const std::int64_t m = surface_size->margin;
  // The surface starts one margin up and left of the client area: origin (100, 50) with margin 12
  // gives (88, 38).
  const PhysicalPoint at{static_cast<std::int32_t>(origin->x - m), static_cast<std::int32_t>(origin->y - m)};
  const PhysicalSize extent{surface_size->width, surface_size->height};
  // A plain move leaves the geometry equal and goes straight to show_below() with the new
  // position. `painted` is set only after update() succeeds, so a failed update is tried again at
  // the next sync.
  if (!painted || *painted != geometry) {
    auto pixels = compute_rounded_shadow_alpha(geometry);
    if (!pixels) return base::fail(pixels.error());
    if (auto shown = surface->update(pixels->bytes(), extent, at); !shown) return base::fail(shown.error());
    painted = geometry;
  }
  return surface->show_below(owner, at, extent);
}

void ShadowState::on_owner_event(ShadowOwner& owner, OwnerEvent kind) {
  if (kind == OwnerEvent::Destroyed) {
    surface.reset();
    return;
  }
  if (busy) return;
  busy = true;
  // A display change may leave the old pixels wrong even at the same geometry.
  if (kind == OwnerEvent::DisplayChanged) painted.reset();
  // An event has nobody to report an error to, so a failed sync just hides the shadow.
  if (!sync(owner)) hide();
  busy = false;
}

}  // namespace

base::Status attach_window_shadow(ShadowOwner& owner, std::uint32_t radius, std::optional<bool> enabled) {
  if (!find_state(owner)) {
    // Nothing to hide on a window without a shadow.
    if (enabled != true) return base::ok();
    auto surface = owner.create_surface();
    if (!surface || !*surface) return base::fail(std::string(kCreateSurfaceFailed));
    auto created = std::make_shared<ShadowState>(std::move(*surface));
    // Dropping the state on failure destroys its surface.
    if (!owner.add_hook(kShadowSubclassId, created)) return base::fail(std::string(kObserveOwnerFailed));
  }
  // Looked up again so that a new and an existing shadow both go on with the state the owner
  // really holds.
  auto state = find_state(owner);
  if (!state) return base::fail(std::string(kOwnerUnavailable));
  if (state->busy) return base::fail(std::string(kUpdateActive));
  state->busy = true;
  state->radius = std::min(radius, kMaxShadowRadius);
  // The radius is replaced on each call, but an absent choice leaves the earlier one in force.
  if (enabled) state->enabled = *enabled;
  auto synced = state->sync(owner);
  if (!synced) state->hide();
  state->busy = false;
  return synced;
}

}  // namespace platform::window_shadow
