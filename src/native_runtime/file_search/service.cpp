/*
 * Checks a request against one table of actions and passes it to the code that carries it out. The
 * table serves both lookup and permission: the name selects an enum value, and the row's caller
 * bits are tested against the bit of the asking window. Accepted actions go to the state, status
 * and query functions, to the window actions, or to one of two ports in the state. A port may be
 * unset, and its actions then answer with an error. No lock is taken here; the called functions
 * take their own.
 */
#include "native_runtime/file_search/service.h"

#include <array>
#include <cstdint>

#include "native_runtime/file_search/windows/bar_actions.h"
#include "native_runtime/file_search/query/query_actions.h"
#include "native_runtime/file_search/reporting.h"
#include "native_runtime/file_search/service_state.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

// Caller sets as bits.
constexpr std::uint8_t kMain = 1, kBar = 2, kResults = 4, kMenu = 8;
// Each window has a bit of its own, so a set is a sum: main, bar and results make 1 + 2 + 4 = 7.
constexpr std::uint8_t kAll = kMain | kBar | kResults | kMenu;
constexpr std::uint8_t kWindows = kBar | kResults | kMenu;
constexpr std::uint8_t kNotMenu = kMain | kBar | kResults;
constexpr std::uint8_t kBarAndResults = kBar | kResults;
constexpr std::uint8_t kMainOrResults = kMain | kResults;

// A row ties the name in a request to its enum value and to the windows that may ask for it.
struct ActionEntry {
  std::string_view name;
  SearchAction action;
  std::uint8_t callers;
};

// The lengths of the shortest and longest names in the table, such as "boot" and
// "acceleration-configure". A new name outside this range needs the bounds moved, or
// find_search_action refuses it before looking at the table.
constexpr std::size_t kMinActionName = 4;
constexpr std::size_t kMaxActionName = 22;

// Each action needs a row here: without one its name is not found. The order matters in one place
// only, as entry_of falls back to the first row.
constexpr std::array<ActionEntry, 30> kActions{{
    {"boot", SearchAction::Boot, kAll},
    {"status", SearchAction::Status, kAll},
    {"hide", SearchAction::Hide, kWindows},
    {"drag", SearchAction::Drag, kBar},
    {"ready", SearchAction::Ready, kWindows},
    {"query", SearchAction::Query, kBarAndResults},
    {"search", SearchAction::Search, kNotMenu},
    {"reveal", SearchAction::Reveal, kNotMenu},
    {"expand", SearchAction::Expand, kBar},
    {"context", SearchAction::Context, kMain},
    {"disable", SearchAction::Disable, kWindows},
    {"collapse", SearchAction::Collapse, kBarAndResults},
    {"navigate", SearchAction::Navigate, kBar},
    {"thumbnail", SearchAction::Thumbnail, kMainOrResults},
    {"configure", SearchAction::Configure, kMain},
    {"menu-open", SearchAction::MenuOpen, kBar},
    {"open-tool", SearchAction::OpenTool, kResults},
    {"index-stop", SearchAction::IndexStop, kMain},
    {"index-clear", SearchAction::IndexClear, kMain},
    {"query-check", SearchAction::QueryCheck, kNotMenu},
    {"menu-select", SearchAction::MenuSelect, kMenu},
    {"menu-dismiss", SearchAction::MenuDismiss, kMenu},
    {"take-handoff", SearchAction::TakeHandoff, kMain},
    {"automatic-setup", SearchAction::AutomaticSetup, kMain},
    {"index-configure", SearchAction::IndexConfigure, kMain},
    {"automatic-resume", SearchAction::AutomaticResume, kMain},
    {"query-invalidate", SearchAction::QueryInvalidate, kNotMenu},
    {"automatic-rebuild", SearchAction::AutomaticRebuild, kMain},
    {"acceleration-status", SearchAction::AccelerationStatus, kMain},
    {"acceleration-configure", SearchAction::AccelerationConfigure, kMain},
}};

// An unknown label gets 0, which shares no bit with a row and so permits nothing.
std::uint8_t caller_bit(std::string_view label) {
  if (label == kMainLabel) return kMain;
  if (label == kBarLabel) return kBar;
  if (label == kResultsLabel) return kResults;
  if (label == kMenuLabel) return kMenu;
  return 0;
}

const ActionEntry& entry_of(SearchAction action) {
  for (const auto& entry : kActions)
    if (entry.action == action) return entry;
  // Reached only for a value without a row, which then gets the callers of "boot", that is all
  // four windows.
  return kActions.front();
}

std::unexpected<std::string> failure(std::string_view code) { return std::unexpected(std::string(code)); }

}  // namespace

std::optional<SearchAction> find_search_action(std::string_view name) {
  if (name.size() < kMinActionName || name.size() > kMaxActionName) return std::nullopt;
  for (const auto& entry : kActions) {
    if (entry.name.size() == name.size() && entry.name == name) return entry.action;
  }
  return std::nullopt;
}

bool action_allows_caller(SearchAction action, std::string_view label) {
  // For "search" the row holds 7; the menu's bit is 8, and 7 & 8 is 0, so the menu is refused.
  return (entry_of(action).callers & caller_bit(label)) != 0;
}

base::Result<payload::Json> run_file_search_request(FileSearchState& state, std::string_view label,
                                                    const payload::Json& request) {
  // Stays null both for a request that is not an object and for one without the member, so one
  // test below covers both.
  const payload::Json* action_value = nullptr;
  if (request.is_object()) {
    if (auto it = request.find("action"); it != request.end()) action_value = &*it;
  }
  if (!action_value || !action_value->is_string()) return failure("file-search:invalid-request");
  // The label is the caller's only identity: nothing runs for another window.
  if (caller_bit(label) == 0) return failure("file-search:forbidden");
  // Read once on entry: a request that has passed this point can still be running while the
  // service shuts down.
  if (state.stopping.load(std::memory_order_seq_cst)) return failure("file-search:stopping");
  // A reference into `request`, not a copy; the ports receive it too, so it holds only as long as
  // the request does. get_ref needs the string check made above.
  const std::string& name = action_value->get_ref<const std::string&>();
  const auto action = find_search_action(name);
  // An unknown action and a forbidden one give the same code, so the reply does not tell a window
  // which it was.
  if (!action || !action_allows_caller(*action, label)) return failure("file-search:invalid-request");

  switch (*action) {
    case SearchAction::Boot: return file_search_state_json(state);
    case SearchAction::Status: return file_search_status(state);
    // Answers null without touching the state.
    case SearchAction::TakeHandoff: return payload::Json();
    case SearchAction::Search: return search_action(state, label, request);
    case SearchAction::QueryCheck: return query_check_action(state, label, request);
    case SearchAction::QueryInvalidate: return query_invalidate_action(state, label);
    case SearchAction::Reveal: return reveal_action(state, label, request);
    case SearchAction::Thumbnail: return thumbnail_action(state, label, request);
    case SearchAction::IndexStop:
    case SearchAction::IndexClear:
    case SearchAction::IndexConfigure:
    case SearchAction::AutomaticSetup:
    case SearchAction::AutomaticResume:
    case SearchAction::AutomaticRebuild:
    case SearchAction::AccelerationStatus:
    case SearchAction::AccelerationConfigure:
      // The eight index actions share one port, which tells them apart by name, not by enum value.
      if (state.ports.index_action) return state.ports.index_action(state, name, request);
      return failure("Command file_search is not built yet");
    default: break;
  }
  // The window actions are taken first; the route port sees only what is left over.
  if (is_window_action(*action)) return run_window_action(state, label, *action, request);
  if (state.ports.route_action) return state.ports.route_action(state, label, name, request);
  return failure("Command file_search is not built yet");
}

}  // namespace native_runtime::file_search
