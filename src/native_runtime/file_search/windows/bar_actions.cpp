/*
 * Carries out one window action on the shared search state and answers with the whole state
 * object. run_window_action picks the handler; a handler reads the request through the small
 * member helpers, changes state.inner under inner_mutex, and hands native window work to
 * run_window_task. Where a handler takes both locks, the lane permit from hold_window_lock comes
 * first and inner_mutex second. inner_mutex is let go again before a window task runs or a state
 * event goes out, so neither runs with it held.
 */
#include "native_runtime/file_search/windows/bar_actions.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "payload/appearance.h"
#include "native_runtime/file_search/query/lane_lock.h"
#include "native_runtime/file_search/query/query_records.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/windows/search_present.h"
#include "native_runtime/file_search/windows/search_windows.h"
#include "native_runtime/file_search/service_state.h"
#include "native_runtime/file_search/settings.h"
#include "native_runtime/file_search/windows/window_actions.h"
#include "native_runtime/file_search/windows/window_operations.h"
#include "native_runtime/file_search/windows/window_task.h"
#include "native_runtime/file_search/windows/window_tasks.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

using Answer = base::Result<payload::Json>;

constexpr const char* kWindowError = "file-search:window";
// navigate_action forwards these names and refuses the rest. The match is exact, so "enter" is not
// "Enter".
constexpr std::array<std::string_view, 8> kNavigationKeys = {"Home",     "End",      "Enter",     "PageUp",
                                                             "PageDown", "ArrowUp",  "ArrowDown", "Escape"};

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

// A null pointer means that the request is no object or lacks the key. A key holding JSON null
// still gives a pointer, so callers test the type as well.
const payload::Json* member(const payload::Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

const payload::Json& member_or_null(const payload::Json& request, const char* key) {
  // Static because the function returns a reference, which must outlive the call.
  static const payload::Json null;
  const payload::Json* value = member(request, key);
  return value ? *value : null;
}

std::optional<std::uint64_t> unsigned_member(const payload::Json& request, const char* key) {
  const payload::Json* value = member(request, key);
  // Negative numbers, fractions and strings all count as absent; a caller cannot tell them from a
  // missing key.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

bool string_is(const payload::Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

Answer state_answer(FileSearchState& state) { return file_search_state_json(state); }

// The settings with `enabled` changed, saved, then put in place.
base::Status save_enabled(FileSearchState& state, bool enabled) {
  FileSearchHost* host = state.host();
  if (!host) return base::fail("file-search:storage");
  // Held across the copy, the save and the assignment, so that another change made under this lock
  // cannot slip in between and be overwritten. Callers must not hold inner_mutex already.
  std::lock_guard lock(state.inner_mutex);
  FileSearchSettings settings = state.inner.settings;
  settings.enabled = enabled;
  // A failed save returns before the assignment, which leaves the settings in memory as they were.
  if (auto saved = save_file_search_settings(host->env(), host->app_data_dir(), settings); !saved) return saved;
  state.inner.settings = std::move(settings);
  return base::ok();
}

// The drag counter moves on only after the native move has begun. fetch_add gives the old value,
// so with the counter at 4 this drag settles as number 5, and a failed start uses up no number.
Answer drag_action(FileSearchState& state, std::string_view label) {
  auto started = run_window_task<void>(state, [&state, label]() -> base::Status {
    SearchWindowHost* host = search_windows_of(state);
    if (!host || !host->begin_move_drag(label)) return base::fail(kWindowError);
    return base::ok();
  });
  if (!started) return failure(kWindowError);
  // The move's own position reports come only at its end, with the button
  // up: the settle starts with the move instead.
  spawn_drag_settle(state, state.drag_generation.fetch_add(1) + 1);
  return state_answer(state);
}

Answer ready_action(FileSearchState& state, std::string_view label) {
  // Taken before the enabled check and kept through the presentation, so that the check, the ready
  // mark and the windows shown belong to one turn of the lane.
  LanePermit permit = hold_window_lock(state);
  bool enabled = false;
  {
    std::lock_guard lock(state.inner_mutex);
    enabled = state.inner.settings.enabled;
    // The label is recorded only while the search is enabled. A window that reports ready while it
    // is disabled is answered normally but leaves no mark.
    if (enabled) state.inner.ready_windows.insert(std::string(label));
  }
  if (!enabled) return state_answer(state);
  // Reads the generation without advancing it: a window becoming ready joins the current
  // presentation and does not start a new one.
  const std::uint64_t n = state.generation.load();
  if (auto shown = run_window_task<void>(state, [&state, n] { return present_operation(state, n); }); !shown) {
    return failure(kWindowError);
  }
  permit.release();
  return state_answer(state);
}

// Works as a patch on the stored query: members left out keep their old value. With text "a" and
// extension "pdf" stored, a request holding only text "b" gives "b" and "pdf" before normalizing.
// A text or extension of the wrong type is ignored, but an unreadable sort refuses the whole
// request.
Answer query_action(FileSearchState& state, std::string_view label, const payload::Json& request) {
  if (auto gate = check_query_window(state, label); !gate) return std::unexpected(gate.error());
  {
    std::lock_guard lock(state.inner_mutex);
    Query query;
    if (auto stored = payload::file_search::read_query(state.inner.query)) query = *stored;
    if (const auto* text = member(request, "text"); text && text->is_string()) query.text = text->get<std::string>();
    if (const auto* extension = member(request, "extension"); extension && extension->is_string()) {
      query.extension = extension->get<std::string>();
    }
    // JSON null means the same as no sort at all and keeps the stored one.
    if (const auto* sort = member(request, "sort"); sort && !sort->is_null()) {
      auto parsed = payload::file_search::read_sort(*sort);
      if (!parsed) return failure("file-search:query");
      query.sort = *parsed;
    }
    auto normalized = normalize_query(query);
    if (!normalized) return std::unexpected(normalized.error());
    // Reached only after every check has passed, so a refused request leaves the stored query
    // untouched.
    state.inner.query = query_to_json(*normalized);
  }
  emit_file_search_state(state);
  return state_answer(state);
}

// Replaces the context as a whole instead of merging: a request without "lang" goes back to "zh",
// and one without "theme" to "dark", whatever was stored before.
Answer context_action(FileSearchState& state, const payload::Json& request) {
  const payload::Json& theme = member_or_null(request, "theme");
  const payload::Json* reduced = member(request, "reducedMotion");
  payload::Json context = payload::Json::object();
  context["appearance"] = payload::deserialize_appearance(member_or_null(request, "appearance"), theme);
  context["lang"] = string_is(member_or_null(request, "lang"), "en") ? "en" : "zh";
  // Stored as a real boolean in every case, the form that reduced_motion looks for.
  context["reducedMotion"] = reduced && reduced->is_boolean() && reduced->get<bool>();
  context["theme"] = string_is(theme, "light") ? "light" : "dark";
  bool changed = false;
  {
    std::lock_guard lock(state.inner_mutex);
    // Comparing first means that a window repeating the same context causes no state event.
    if (state.inner.context != context) {
      state.inner.context = std::move(context);
      changed = true;
    }
  }
  if (changed) emit_file_search_state(state);
  return state_answer(state);
}

Answer navigate_action(FileSearchState& state, const payload::Json& request) {
  const payload::Json* key = member(request, "key");
  if (!key || !key->is_string()) return failure("file-search:query");
  const auto& text = key->get_ref<const std::string&>();
  bool known = false;
  for (const auto name : kNavigationKeys) known = known || name == text;
  if (!known) return failure("file-search:query");
  // dump() writes the key as a JSON string, quotes included. Without a host the key is dropped and
  // the caller still gets the state.
  if (FileSearchHost* host = state.host()) host->emit_to(kResultsLabel, kNavigateEvent, payload::Json(text).dump());
  return state_answer(state);
}

Answer configure_action(FileSearchState& state, const payload::Json& request) {
  const payload::Json* enabled = member(request, "enabled");
  // The value must be a true boolean; 1 or "true" is refused before anything changes.
  if (!enabled || !enabled->is_boolean()) return failure("file-search:invalid-request");
  const bool on = enabled->get<bool>();
  {
    // This scope covers just the saved setting and the hidden flag. The permit ends with it,
    // before the slots are reset and the windows change.
    LanePermit permit = hold_window_lock(state);
    if (auto saved = save_enabled(state, on); !saved) return std::unexpected(saved.error());
    std::lock_guard lock(state.inner_mutex);
    // Cleared for both values, so enabling again does not start from an earlier hide.
    state.inner.hidden = false;
  }
  // From here on a failure is reported, but the setting saved above stays in force.
  if (auto reset = reset_result_slot(state, 0); !reset) return std::unexpected(reset.error());
  if (auto reset = reset_result_slot(state, 1); !reset) return std::unexpected(reset.error());
  auto done = on ? apply_search_layout(state, std::nullopt, false, false) : hide_search_windows(state, false);
  if (!done) return std::unexpected(done.error());
  emit_file_search_state(state);
  return state_answer(state);
}

// Narrower than configure_action with false: it leaves the hidden flag and the result slots alone
// and emits no state event itself. The windows are hidden only once the setting has been saved.
Answer disable_action(FileSearchState& state) {
  {
    LanePermit permit = hold_window_lock(state);
    if (auto saved = save_enabled(state, false); !saved) return std::unexpected(saved.error());
  }
  if (auto hidden = hide_search_windows(state, false); !hidden) return std::unexpected(hidden.error());
  return state_answer(state);
}

// One action both opens and closes the menu: the presence of menu_token tells which. The token is
// switched before the window task runs, so the task already finds the new state.
Answer menu_open_action(FileSearchState& state) {
  LanePermit permit = hold_window_lock(state);
  if (!search_bar_eligible(state)) return failure("file-search:hidden");
  // A number is taken even when the menu closes, so tokens are not reused but have gaps: from a
  // counter at 0, opening gives 1, closing uses up 2, and the next opening gives 3.
  const std::uint64_t t = state.menu_counter.fetch_add(1) + 1;
  bool was_open = false;
  {
    std::lock_guard lock(state.inner_mutex);
    was_open = state.inner.menu_token.has_value();
    if (was_open) {
      state.inner.menu_token.reset();
    } else {
      state.inner.menu_token = t;
    }
  }
  auto toggled = run_window_task<void>(state, [&state, was_open] { return menu_toggle_operation(state, was_open); });
  if (!toggled) {
    // After a failed toggle the windows are withdrawn. If that fails too, its error is the one
    // returned.
    auto withdrawn = run_window_task<void>(state, [&state] { return withdraw_operation(state); });
    if (!withdrawn) return std::unexpected(withdrawn.error());
    return std::unexpected(toggled.error());
  }
  permit.release();
  return state_answer(state);
}

Answer menu_select_action(FileSearchState& state, const payload::Json& request) {
  const auto token = unsigned_member(request, "token");
  if (!token) return failure("file-search:expired");
  const payload::Json& selected = member_or_null(request, "selected");
  // Checked before the menu is closed, so an unknown choice leaves the menu as it is.
  if (!string_is(selected, "open") && !string_is(selected, "hide") && !string_is(selected, "disable")) {
    return failure("file-search:invalid-request");
  }
  // The menu has to close first; if it does not, the choice is not carried out.
  if (auto closed = close_search_menu(state, token); !closed) return std::unexpected(closed.error());
  base::Status done;
  if (string_is(selected, "open")) {
    done = open_main_from_search(state);
  } else if (string_is(selected, "hide")) {
    done = hide_search_windows(state, true);
  } else {
    done = save_enabled(state, false);
    // Hides only after a successful save, so a storage error leaves the windows in view.
    if (done) done = hide_search_windows(state, false);
  }
  if (!done) return std::unexpected(done.error());
  return state_answer(state);
}

Answer status_of(FileSearchState& state, const base::Status& done) {
  if (!done) return std::unexpected(done.error());
  return state_answer(state);
}

}  // namespace

// Names the same actions as the switch in run_window_action. A new action needs a case in both, or
// it falls to the default of one of them.
bool is_window_action(SearchAction action) {
  switch (action) {
    case SearchAction::Hide:
    case SearchAction::Drag:
    case SearchAction::Ready:
    case SearchAction::Expand:
    case SearchAction::Collapse:
    case SearchAction::Query:
    case SearchAction::Context:
    case SearchAction::Navigate:
    case SearchAction::Configure:
    case SearchAction::Disable:
    case SearchAction::MenuOpen:
    case SearchAction::MenuSelect:
    case SearchAction::MenuDismiss:
    case SearchAction::OpenTool:
      return true;
    default:
      return false;
  }
}

base::Result<payload::Json> run_window_action(FileSearchState& state, std::string_view label, SearchAction action,
                                              const payload::Json& request) {
  switch (action) {
    case SearchAction::Hide: return status_of(state, hide_search_windows(state, true));
    case SearchAction::Drag: return drag_action(state, label);
    case SearchAction::Ready: return ready_action(state, label);
    case SearchAction::Expand: return status_of(state, apply_search_layout(state, std::nullopt, true, true));
    case SearchAction::Collapse: return status_of(state, apply_search_layout(state, std::nullopt, false, false));
    case SearchAction::Query: return query_action(state, label, request);
    case SearchAction::Context: return context_action(state, request);
    case SearchAction::Navigate: return navigate_action(state, request);
    case SearchAction::Configure: return configure_action(state, request);
    case SearchAction::Disable: return disable_action(state);
    case SearchAction::MenuOpen: return menu_open_action(state);
    case SearchAction::MenuSelect: return menu_select_action(state, request);
    case SearchAction::MenuDismiss:
      // A missing token is passed on as an empty optional here, whereas MenuSelect refuses it as
      // expired.
      return status_of(state, close_search_menu(state, unsigned_member(request, "token")));
    case SearchAction::OpenTool: return status_of(state, open_main_from_search(state));
    default: return failure("file-search:invalid-request");
  }
}

}  // namespace native_runtime::file_search
