/*
 * Describes the outputs of a Wayland compositor and copies their pixels into one BGRA picture
 * through wlr-screencopy. open_session connects, binds the outputs and makes one round trip,
 * during which the listeners fill in the Output records. physical_area turns those records into
 * pixel rectangles, used both for the layout and for placing each copy. copy_output then runs one
 * frame per output: wait for the buffer's description, supply shared memory, wait for the copy,
 * and take over the part inside the wanted area. Each public call opens and closes its own
 * session.
 */
#include "os/capture/wayland_screen.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "os/wayland/connection.h"
#include "os/wayland/protocols/wlr-screencopy.h"
#include "os/wayland/protocols/xdg-output.h"

namespace os::capture {
namespace {

using os::wayland::Connection;
using os::wayland::Wait;

// What the compositor says of one output.
struct Output {
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::int32_t x = 0, y = 0;                  // wl_output.geometry: compositor space
  std::int32_t logical_x = 0, logical_y = 0;  // xdg-output, when offered
  std::int32_t logical_width = 0, logical_height = 0;
  bool has_logical = false;
  std::int32_t mode_width = 0, mode_height = 0;
  std::int32_t scale = 1;
  // The xdg object was made from the output, so it goes first. The release request exists since
  // version 3 of wl_output; an object bound lower can only be destroyed on the client's side.
  ~Output() {
    if (xdg) zxdg_output_v1_destroy(xdg);
    if (!output) return;
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(output)) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      wl_output_release(output);
    } else {
      wl_output_destroy(output);
    }
  }
};

void on_geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t, std::int32_t,
                 const char*, const char*, std::int32_t) {
  auto* out = static_cast<Output*>(data);
  out->x = x;
  out->y = y;
}
void on_mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height, std::int32_t) {
  // A compositor may announce several modes; only the current one gives the output's size in
  // pixels.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* out = static_cast<Output*>(data);
  out->mode_width = width;
  out->mode_height = height;
}
void on_done(void*, wl_output*) {}
// A factor below 1 is raised to 1, so sizes and positions multiplied by it do not collapse to 0.
void on_scale(void* data, wl_output*, std::int32_t factor) { static_cast<Output*>(data)->scale = std::max(1, factor); }
// Four handlers cover the events of wl_output up to version 3. Version 4 adds events that have no
// handler here, so the version bound in open_session must not be raised without adding them.
const wl_output_listener kOutputListener = {on_geometry, on_mode, on_done, on_scale};

void on_logical_position(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
  auto* out = static_cast<Output*>(data);
  out->logical_x = x;
  out->logical_y = y;
  // The flag is needed because 0, 0 is a valid position and cannot stand for "not told".
  out->has_logical = true;
}
void on_logical_size(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
  auto* out = static_cast<Output*>(data);
  out->logical_width = width;
  out->logical_height = height;
}
void on_xdg_done(void*, zxdg_output_v1*) {}
void on_xdg_name(void*, zxdg_output_v1*, const char*) {}
void on_xdg_description(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutputListener = {on_logical_position, on_logical_size, on_xdg_done, on_xdg_name,
                                                    on_xdg_description};

struct Session {
  std::unique_ptr<Connection> connection;
  std::vector<std::unique_ptr<Output>> outputs;
  zxdg_output_manager_v1* xdg_manager = nullptr;
  ~Session() {
    // Outputs hold objects made by the manager, so they go before it. The connection is the first
    // member and therefore is destroyed last, after the proxies that live on it.
    outputs.clear();
    if (xdg_manager) zxdg_output_manager_v1_destroy(xdg_manager);
  }
};

std::expected<std::unique_ptr<Session>, WaylandCaptureError> open_session(const Env& env) {
  auto connection = Connection::open(env);
  if (!connection) return std::unexpected(WaylandCaptureError::NoDisplay);
  auto session = std::make_unique<Session>();
  session->connection = std::move(*connection);
  Connection& c = *session->connection;
  // The manager is optional: without it the outputs keep has_logical false, and physical_area uses
  // the wl_output geometry and scale.
  if (auto manager = c.find(zxdg_output_manager_v1_interface.name)) {
    session->xdg_manager =
        static_cast<zxdg_output_manager_v1*>(c.bind(*manager, &zxdg_output_manager_v1_interface, 2));
  }
  for (const auto& global : c.find_all(wl_output_interface.name)) {
    auto out = std::make_unique<Output>();
    out->output = static_cast<wl_output*>(c.bind(global, &wl_output_interface, 3));
    // The listener keeps the address of the Output. That address stays valid because the vector
    // holds pointers: moving one or growing the vector does not move the Output itself.
    wl_output_add_listener(out->output, &kOutputListener, out.get());
    if (session->xdg_manager) {
      out->xdg = zxdg_output_manager_v1_get_xdg_output(session->xdg_manager, out->output);
      zxdg_output_v1_add_listener(out->xdg, &kXdgOutputListener, out.get());
    }
    session->outputs.push_back(std::move(out));
  }
  // The listeners run during this round trip. Before it the outputs have no sizes, so nothing may
  // be computed from them earlier.
  if (!c.roundtrip()) return std::unexpected(WaylandCaptureError::NoDisplay);
  return session;
}

// The output's physical rectangle: its logical place times its own scale,
// its mode's size.
base::PhysicalRect physical_area(const Output& out) {
  // The mode's size is preferred; logical size times scale stands in when no current mode was
  // announced.
  const std::int32_t width = out.mode_width > 0 ? out.mode_width : out.logical_width * out.scale;
  const std::int32_t height = out.mode_height > 0 ? out.mode_height : out.logical_height * out.scale;
  double ratio = out.scale;
  // The ratio of pixels to logical units catches fractional scales that the integer factor cannot
  // express. A mode 3840 wide shown as 2560 logical units gives 1.5, so a logical x of 1920
  // becomes 2880.
  if (out.has_logical && out.logical_width > 0) ratio = double(width) / out.logical_width;
  const std::int32_t x = out.has_logical ? static_cast<std::int32_t>(out.logical_x * ratio) : out.x;
  const std::int32_t y = out.has_logical ? static_cast<std::int32_t>(out.logical_y * ratio) : out.y;
  return {x, y, static_cast<std::uint32_t>(std::max(0, width)), static_cast<std::uint32_t>(std::max(0, height))};
}

WaylandLayout layout_of(const Session& session) {
  WaylandLayout layout;
  // The edges start at the opposite extremes, so the first output sets all four. Outputs of
  // 1920x1080 at 0, 0 and 2560x1440 at 1920, 0 give bounds of 4480x1440 at 0, 0.
  std::int64_t left = std::numeric_limits<std::int64_t>::max(), top = left;
  std::int64_t right = std::numeric_limits<std::int64_t>::min(), bottom = right;
  for (const auto& out : session.outputs) {
    const auto area = physical_area(*out);
    // An output without a size has no pixels to show and must not stretch the bounds.
    if (area.width == 0 || area.height == 0) continue;
    double scale = out->scale;
    if (out->has_logical && out->logical_width > 0) scale = double(area.width) / out->logical_width;
    layout.outputs.push_back({area, scale});
    left = std::min<std::int64_t>(left, area.x);
    top = std::min<std::int64_t>(top, area.y);
    right = std::max<std::int64_t>(right, std::int64_t{area.x} + area.width);
    bottom = std::max<std::int64_t>(bottom, std::int64_t{area.y} + area.height);
  }
  // With no usable output the edges still hold their extremes, and their difference would be
  // meaningless, so the bounds keep their default.
  if (!layout.outputs.empty()) {
    layout.bounds = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
  }
  return layout;
}

// One copy of one output.
struct Frame {
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  // buffer_known, ready and failed are what copy_output waits on; the handlers set them while
  // events are dispatched.
  bool buffer_known = false;
  bool y_invert = false;
  bool ready = false;
  bool failed = false;
};

void on_frame_buffer(void* data, zwlr_screencopy_frame_v1*, std::uint32_t format, std::uint32_t width,
                     std::uint32_t height, std::uint32_t stride) {
  // An unusable format fails the frame only while no usable one is known, so it does not undo an
  // earlier good offer. A usable offer resets the record but carries y_invert over.
  auto* frame = static_cast<Frame*>(data);
  // Both lay a pixel out as blue, green, red, alpha (or unused) in memory.
  if (format != WL_SHM_FORMAT_ARGB8888 && format != WL_SHM_FORMAT_XRGB8888) {
    if (!frame->buffer_known) frame->failed = true;
    return;
  }
  *frame = Frame{format, width, height, stride, true, frame->y_invert, false, false};
}
void on_frame_flags(void* data, zwlr_screencopy_frame_v1*, std::uint32_t flags) {
  static_cast<Frame*>(data)->y_invert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
}
void on_frame_ready(void* data, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {
  static_cast<Frame*>(data)->ready = true;
}
void on_frame_failed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
void on_frame_damage(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_frame_dmabuf(void*, zwlr_screencopy_frame_v1*, std::uint32_t, std::uint32_t, std::uint32_t) {}
void on_frame_buffer_done(void*, zwlr_screencopy_frame_v1*) {}
const zwlr_screencopy_frame_v1_listener kFrameListener = {on_frame_buffer, on_frame_flags,  on_frame_ready,
                                                          on_frame_failed, on_frame_damage, on_frame_dmabuf,
                                                          on_frame_buffer_done};

// Copies `out` into `pixels` (BGRA of `area`), placed at `place`.
bool copy_output(Session& session, zwlr_screencopy_manager_v1* manager, wl_shm* shm, Output& out,
                 const base::PhysicalRect& place, const base::PhysicalRect& area, std::vector<std::uint8_t>& pixels) {
  Connection& c = *session.connection;
  Frame frame;
  // The 0 leaves the mouse pointer out of the picture.
  auto* handle = zwlr_screencopy_manager_v1_capture_output(manager, 0, out.output);
  // The listener writes into the Frame on this function's stack, so the handle must be destroyed
  // before returning. That is why failures fall through to the end instead of returning early.
  zwlr_screencopy_frame_v1_add_listener(handle, &kFrameListener, &frame);
  // Version 2 of the protocol: the one buffer event comes before anything else.
  const Wait described = c.dispatch_until([&frame] { return frame.buffer_known || frame.failed; },
                                          os::wayland::kAnswerTimeout);
  bool ok = false;
  // Rows are read at multiples of the stride, so a stride shorter than a row of 4-byte pixels is
  // refused.
  if (described == Wait::Done && frame.buffer_known && !frame.failed && frame.stride >= frame.width * 4 &&
      frame.height > 0) {
    const std::size_t bytes = std::size_t{frame.stride} * frame.height;
    auto memory = os::wayland::shared_memory(bytes);
    if (memory) {
      wl_shm_pool* pool = wl_shm_create_pool(shm, memory->fd.get(), static_cast<std::int32_t>(bytes));
      wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(frame.width),
                                                    static_cast<std::int32_t>(frame.height),
                                                    static_cast<std::int32_t>(frame.stride), frame.format);
      // The pool can go at once: the buffer made from it keeps the shared storage alive on the
      // compositor's side.
      wl_shm_pool_destroy(pool);
      zwlr_screencopy_frame_v1_copy(handle, buffer);
      // The compositor fills the memory some time after the request; the pixels are valid only
      // once the ready event has come.
      const Wait copied =
          c.dispatch_until([&frame] { return frame.ready || frame.failed; }, os::wayland::kAnswerTimeout);
      if (copied == Wait::Done && frame.ready) {
        const auto* source = static_cast<const std::uint8_t*>(memory->data);
        const std::int64_t row_bytes = std::int64_t{area.width} * 4;
        for (std::uint32_t row = 0; row < frame.height; ++row) {
          // This is the row within the wanted area. With the output at y = 100 and the area at y =
          // 300, row 0 gives -200 and is skipped; row 200 is the first to be copied.
          const std::int64_t y = std::int64_t{place.y} + row - area.y;
          if (y < 0 || y >= area.height) continue;
          // An inverted frame holds its bottom row first: at a height of 1080, row 0 is taken from
          // source row 1079.
          const std::uint32_t from_row = frame.y_invert ? frame.height - 1 - row : row;
          // first and last bound the columns shared by output and area. An output at x = 1920,
          // 2560 wide, and an area at x = 1800, 400 wide, share 1920 to 2200: 280 pixels, read
          // from source column 0 and written at column 120 of the area.
          const std::int64_t first = std::max<std::int64_t>(area.x, place.x);
          const std::int64_t last =
              std::min<std::int64_t>(std::int64_t{area.x} + area.width, std::int64_t{place.x} + frame.width);
          if (first >= last) continue;
          std::memcpy(pixels.data() + y * row_bytes + (first - area.x) * 4,
                      source + std::size_t{from_row} * frame.stride + (first - place.x) * 4,
                      static_cast<std::size_t>(last - first) * 4);
        }
        // Reached also when the output lies wholly outside the area: nothing is copied, but that
        // is no failure.
        ok = true;
      }
      wl_buffer_destroy(buffer);
    }
  }
  zwlr_screencopy_frame_v1_destroy(handle);
  return ok;
}

}  // namespace

std::expected<WaylandLayout, WaylandCaptureError> wayland_screen_layout(const Env& env) {
  auto session = open_session(env);
  if (!session) return std::unexpected(session.error());
  auto layout = layout_of(**session);
  if (layout.outputs.empty()) return std::unexpected(WaylandCaptureError::Failed);
  // Missing screencopy is reported in the layout rather than as an error, since the outputs can be
  // described without it.
  layout.screencopy = (*session)->connection->find(zwlr_screencopy_manager_v1_interface.name).has_value();
  return layout;
}

std::expected<std::vector<std::uint8_t>, WaylandCaptureError> read_wayland_screen_bgra(
    const Env& env, const base::PhysicalRect& area) {
  if (area.width == 0 || area.height == 0) return std::unexpected(WaylandCaptureError::Failed);
  auto opened = open_session(env);
  if (!opened) return std::unexpected(opened.error());
  Session& session = **opened;
  Connection& c = *session.connection;
  auto manager_global = c.find(zwlr_screencopy_manager_v1_interface.name);
  if (!manager_global) return std::unexpected(WaylandCaptureError::NotOffered);
  auto shm_global = c.find(wl_shm_interface.name);
  if (!shm_global) return std::unexpected(WaylandCaptureError::Failed);
  // Version 2 is tied to the wait in copy_output, which goes on at the first usable buffer event.
  // From version 3 on, a compositor may announce several buffer kinds and closes the list with
  // buffer_done, which the handler here ignores.
  auto* manager =
      static_cast<zwlr_screencopy_manager_v1*>(c.bind(*manager_global, &zwlr_screencopy_manager_v1_interface, 2));
  auto* shm = static_cast<wl_shm*>(c.bind(*shm_global, &wl_shm_interface, 1));
  // Starts as zeros, so parts of the area that no output covers come out black.
  std::vector<std::uint8_t> pixels(std::size_t{area.width} * area.height * 4, 0);
  bool ok = true;
  for (const auto& out : session.outputs) {
    const auto place = physical_area(*out);
    if (place.width == 0 || place.height == 0) continue;
    // One failed output fails the whole picture, so a caller is not handed one with a silent hole.
    // The loop is left by break so that the two objects below are still destroyed.
    if (!copy_output(session, manager, shm, *out, place, area, pixels)) {
      ok = false;
      break;
    }
  }
  // Both are destroyed while the session, and with it the connection they belong to, is still
  // alive.
  wl_shm_destroy(shm);
  zwlr_screencopy_manager_v1_destroy(manager);
  if (!ok) return std::unexpected(WaylandCaptureError::Failed);
  // The fourth byte is undefined in XRGB frames and 0 in uncovered parts; setting it makes the
  // whole picture opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
  return pixels;
}

}  // namespace os::capture
