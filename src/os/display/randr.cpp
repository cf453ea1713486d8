// The RandR requests behind a layout and a mode change.
#include <xcb/randr.h>

#include <string>

#include "os/display/display.h"
#include "os/env.h"

namespace os::display {
namespace {

// Enough for a base block and many extension blocks.
constexpr std::uint32_t kMaxEdidWords = 8192;

// Code 0 stands for a reply that did not arrive, as opposed to an error the server sent.
std::string x_error(std::string_view what, const X11Error& e) {
  if (e.code == 0) return std::string(what) + ": the X connection broke";
  return std::string(what) + ": X error " + std::to_string(e.code);
}

Connection connection_of(std::uint8_t c) {
  switch (c) {
    case XCB_RANDR_CONNECTION_CONNECTED:
      return Connection::Connected;
    case XCB_RANDR_CONNECTION_DISCONNECTED:
      return Connection::Disconnected;
    // A value outside the two known ones lands here as well, instead of passing for connected.
    default:
      return Connection::Unknown;
  }
}

// The server's answers to the resource request, either form.
struct Resources {
  // Kept because later CRTC and output requests must name the configuration these ids came from.
  std::uint32_t config_timestamp = 0;
  std::vector<CrtcId> crtcs;
  std::vector<OutputId> outputs;
  std::vector<Mode> modes;
};

// The two resource replies have the same fields but different types, each with its own accessor
// functions, so the accessors are passed in and the copying is written once. The arrays lie inside
// the reply's memory, hence the copies into vectors that outlive it.
template <class Reply, class ModesFn, class NamesFn, class CrtcsFn, class OutputsFn>
Resources resources_of(const Reply& r, ModesFn modes_of, NamesFn names_of, CrtcsFn crtcs_of, OutputsFn outputs_of) {
  Resources out;
  out.config_timestamp = r.config_timestamp;
  const auto* crtcs = crtcs_of(&r);
  out.crtcs.assign(crtcs, crtcs + r.num_crtcs);
  const auto* outputs = outputs_of(&r);
  out.outputs.assign(outputs, outputs + r.num_outputs);
  const xcb_randr_mode_info_t* modes = modes_of(&r);
  const char* names = reinterpret_cast<const char*>(names_of(&r));
  std::size_t name_at = 0;
  for (std::uint16_t i = 0; i < r.num_modes; ++i) {
    const auto& m = modes[i];
    // Filled by position, so the order must follow the fields of Mode; the name comes next.
    Mode mode{m.id, {}, m.width, m.height, m.dot_clock, m.htotal, m.vtotal, m.mode_flags};
    // Names follow each other without separators, in the modes' order.
    if (name_at + m.name_len <= r.names_len) mode.name.assign(names + name_at, m.name_len);
    // Moves on even when a name did not fit, which keeps the offsets in step with the modes. With
    // names of 9 and 8 bytes, the second starts at 9 and a third at 17.
    name_at += m.name_len;
    out.modes.push_back(std::move(mode));
  }
  return out;
}

// Leaves out id and name on purpose: two modes that differ only in those put the same picture on
// the monitor.
bool same_timings(const Mode& a, const Mode& b) {
  return a.width == b.width && a.height == b.height && a.dot_clock == b.dot_clock && a.htotal == b.htotal &&
         a.vtotal == b.vtotal && a.flags == b.flags;
}

}  // namespace

std::optional<RandrScreen> RandrScreen::connect(const Env& env) {
  auto x = X11Connection::open(env.variable("DISPLAY"));
  if (!x || !x->has_extension(xcb_randr_id)) return std::nullopt;
  // Asks for 1.3, the highest version whose requests decide anything here; the answer is the
  // version both sides then use.
  auto version = x->reply(xcb_randr_query_version_reply, xcb_randr_query_version(x->get(), 1, 3));
  if (!version) return std::nullopt;
  const auto major = (*version)->major_version;
  const auto minor = (*version)->minor_version;
  // CRTCs and outputs came with RandR 1.2, so a layout cannot be read below it.
  if (major < 1 || (major == 1 && minor < 2)) return std::nullopt;
  RandrScreen screen(std::move(*x));
  // The check above leaves major at 1 or more, so minor matters only for 1.x: 1.2 gives false and
  // 1.3 true.
  screen.current_resources_ = major > 1 || minor >= 3;
  return screen;
}

// The resource list has to come first, since it gives the ids and the timestamp for the requests
// after it. Each CRTC and output then costs its own round trip, and one failure among them fails
// the reading, so a caller does not get a partial layout.
base::Result<Layout> RandrScreen::read_layout() {
  auto* c = x_.get();
  Resources res;
  // The current resources do not make the server probe every connector again.
  if (current_resources_) {
    auto r = x_.reply(xcb_randr_get_screen_resources_current_reply,
                      xcb_randr_get_screen_resources_current(c, x_.root()));
    if (!r) return base::fail(x_error("screen resources", r.error()));
    res = resources_of(**r, xcb_randr_get_screen_resources_current_modes,
                       xcb_randr_get_screen_resources_current_names, xcb_randr_get_screen_resources_current_crtcs,
                       xcb_randr_get_screen_resources_current_outputs);
  } else {
    auto r = x_.reply(xcb_randr_get_screen_resources_reply, xcb_randr_get_screen_resources(c, x_.root()));
    if (!r) return base::fail(x_error("screen resources", r.error()));
    res = resources_of(**r, xcb_randr_get_screen_resources_modes, xcb_randr_get_screen_resources_names,
                       xcb_randr_get_screen_resources_crtcs, xcb_randr_get_screen_resources_outputs);
  }
  Layout layout;
  layout.config_timestamp = res.config_timestamp;
  layout.modes = std::move(res.modes);

  auto range = x_.reply(xcb_randr_get_screen_size_range_reply, xcb_randr_get_screen_size_range(c, x_.root()));
  if (!range) return base::fail(x_error("screen size range", range.error()));
  layout.size_range = {(*range)->min_width, (*range)->min_height, (*range)->max_width, (*range)->max_height};
  auto geometry = x_.reply(xcb_get_geometry_reply, xcb_get_geometry(c, x_.root()));
  if (!geometry) return base::fail(x_error("screen size", geometry.error()));
  // The millimetres as this connection was told them; a fresh connection's are current.
  layout.screen = {(*geometry)->width, (*geometry)->height, x_.screen().width_in_millimeters,
                   x_.screen().height_in_millimeters};

  for (CrtcId id : res.crtcs) {
    auto r = x_.reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(c, id, res.config_timestamp));
    if (!r) return base::fail(x_error("CRTC", r.error()));
    const auto& info = **r;
    // Positional again, in the order of Crtc's fields. The size reported here already has the
    // rotation applied, which screen_for_mode relies on.
    Crtc crtc{id, info.x, info.y, info.width, info.height, info.mode, info.rotation, {}};
    const auto* outputs = xcb_randr_get_crtc_info_outputs(&info);
    crtc.outputs.assign(outputs, outputs + info.num_outputs);
    layout.crtcs.push_back(std::move(crtc));
  }

  const xcb_atom_t edid = x_.atom("EDID");
  for (OutputId id : res.outputs) {
    auto r = x_.reply(xcb_randr_get_output_info_reply, xcb_randr_get_output_info(c, id, res.config_timestamp));
    if (!r) return base::fail(x_error("output", r.error()));
    const auto& info = **r;
    Output output;
    output.id = id;
    // The name in the reply has no NUL at its end, so its length must be passed along.
    output.name.assign(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(&info)),
                       xcb_randr_get_output_info_name_length(&info));
    output.connection = connection_of(info.connection);
    output.crtc = info.crtc;
    const auto* modes = xcb_randr_get_output_info_modes(&info);
    output.modes.assign(modes, modes + info.num_modes);
    output.mm_width = info.mm_width;
    output.mm_height = info.mm_height;
    // Without the atom there is no such property to ask for, and the request is spared.
    if (edid != XCB_ATOM_NONE) {
      // The length is in 4-byte units, so 8192 allows 32,768 bytes. A failed request does not fail
      // the layout: the output just has no EDID.
      auto p = x_.reply(xcb_randr_get_output_property_reply,
                        xcb_randr_get_output_property(c, id, edid, XCB_ATOM_ANY, 0, kMaxEdidWords, 0, 0));
      // Format 8 makes num_items a count of bytes. A property that is not there comes back with
      // format 0 and no items.
      if (p && (*p)->format == 8 && (*p)->num_items > 0) {
        output.edid.emplace(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(p->get())),
                            (*p)->num_items);
      }
    }
    layout.outputs.push_back(std::move(output));
  }
  return layout;
}

base::Status RandrScreen::set_screen_size(const ScreenSize& size) {
  // The checked form ties a refusal to this very request, so the caller can stop before it touches
  // the CRTC.
  if (auto e = x_.check(xcb_randr_set_screen_size_checked(x_.get(), x_.root(), size.width, size.height, size.mm_width,
                                                          size.mm_height))) {
    return base::fail(x_error("screen size change", *e));
  }
  return base::ok();
}

base::Status RandrScreen::set_crtc_mode(CrtcId crtc_id, ModeId mode_id) {
  // Read afresh, so that position, rotation, outputs and timestamp describe the present state and
  // not one the caller saw earlier.
  auto layout = read_layout();
  if (!layout) return std::unexpected(layout.error());
  const Crtc* crtc = layout->crtc(crtc_id);
  if (!crtc || !layout->mode(mode_id)) return base::fail("no such CRTC or mode");
  auto size = screen_for_mode(*layout, crtc_id, mode_id);
  if (!size) return base::fail("the mode does not fit the screen's size range");
  const ScreenSize before = layout->screen;
  // Both can be true: from 1920x1080 to 1080x1920 the height grows while the width shrinks.
  const bool grow = size->width > before.width || size->height > before.height;
  const bool shrink = size->width < before.width || size->height < before.height;

  // Other clients see the change in one piece.
  xcb_grab_server(x_.get());
  // The destructor releases the grab on every return below. The flush is needed because the ungrab
  // would otherwise wait in the output buffer while other clients stay locked out.
  struct Ungrab {
    X11Connection& x;
    ~Ungrab() {
      xcb_ungrab_server(x.get());
      xcb_flush(x.get());
    }
  } ungrab{x_};

  if (grow) {
    // Takes the larger of old and new on each side, so the old and the new mode both fit
    // meanwhile. In the example above the screen is 1920x1920 until the CRTC has switched.
    ScreenSize larger = *size;
    larger.width = std::max(size->width, before.width);
    larger.height = std::max(size->height, before.height);
    if (auto grown = set_screen_size(larger); !grown) return grown;
  }
  // The server refuses a CRTC that reaches past the screen, which is why growing comes first.
  // `crtc` points into `layout`, and the layout's timestamp lets the server turn the change down
  // if the configuration has moved on since.
  auto answer = x_.reply(xcb_randr_set_crtc_config_reply,
                         xcb_randr_set_crtc_config(x_.get(), crtc_id, XCB_CURRENT_TIME, layout->config_timestamp,
                                                   crtc->x, crtc->y, mode_id, crtc->rotation,
                                                   static_cast<std::uint32_t>(crtc->outputs.size()),
                                                   crtc->outputs.data()));
  // An X error and a reply with a failure status are two different ways to be refused; gathering
  // both into one text lets the undo below serve them alike.
  std::string refused;
  if (!answer) {
    refused = x_error("CRTC change", answer.error());
  } else if ((*answer)->status != XCB_RANDR_SET_CONFIG_SUCCESS) {
    refused = "the server refused the CRTC change (status " + std::to_string((*answer)->status) + ")";
  }
  if (!refused.empty()) {
    // Only growing has changed anything by this point, so without it there is nothing to put back.
    if (grow) base::ignore_result(set_screen_size(before), "the screen only goes back to its size");
    return base::fail(refused);
  }
  // Has to wait until the CRTC has switched, since the old mode may still have covered the area
  // being cut off. In the example it takes the screen from 1920x1920 to 1080x1920.
  if (shrink) base::ignore_result(set_screen_size(*size), "a larger screen than needed still shows the mode");
  auto check = x_.reply(xcb_randr_get_crtc_info_reply, xcb_randr_get_crtc_info(x_.get(), crtc_id, XCB_CURRENT_TIME));
  if (!check) return base::fail(x_error("CRTC read-back", check.error()));
  // The server may report another mode of the same timings.
  const Mode* shown = layout->mode((*check)->mode);
  // `shown` is null when the CRTC reads back as off or with a mode the layout does not know. The
  // wanted mode was found in this same layout at the start, so its pointer can be followed.
  if (!shown || !same_timings(*shown, *layout->mode(mode_id))) {
    return base::fail("the CRTC shows another mode after the change");
  }
  return base::ok();
}

}  // namespace os::display

namespace os::display {

// Gives no error to the caller: a failed list request returns an empty vector, and a provider
// whose own request fails is left out, so the result may be shorter than the server's list.
std::vector<Provider> RandrScreen::read_providers() {
  std::vector<Provider> out;
  auto* c = x_.get();
  auto r = x_.reply(xcb_randr_get_providers_reply, xcb_randr_get_providers(c, x_.root()));
  if (!r) return out;
  // Points into the reply `r`, which therefore has to stay alive until the loop is done.
  const auto* ids = xcb_randr_get_providers_providers(r->get());
  const int count = xcb_randr_get_providers_providers_length(r->get());
  for (int i = 0; i < count; ++i) {
    // Sends the timestamp that came with the list, so the server can relate the id to that
    // configuration.
    auto info = x_.reply(xcb_randr_get_provider_info_reply,
                         xcb_randr_get_provider_info(c, ids[i], (*r)->timestamp));
    if (!info) continue;
    Provider provider;
    provider.name.assign(reinterpret_cast<const char*>(xcb_randr_get_provider_info_name(info->get())),
                         xcb_randr_get_provider_info_name_length(info->get()));
    const auto* outputs = xcb_randr_get_provider_info_outputs(info->get());
    provider.outputs.assign(outputs, outputs + xcb_randr_get_provider_info_outputs_length(info->get()));
    out.push_back(std::move(provider));
  }
  return out;
}

}  // namespace os::display
