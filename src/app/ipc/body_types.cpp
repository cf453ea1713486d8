/*
 * Supplies the main-window test and the error values that command bodies return, and keeps one
 * process-wide list of the commands that still answer with the not-built text. Registration
 * objects append to that list as they are constructed, and readers get a cleaned copy of it. One
 * mutex guards both sides.
 */
#include "app/ipc/body_types.h"

#include <algorithm>
#include <mutex>

#include "shell/window.h"

namespace app::ipc {
namespace {

struct NotBuiltList {
  std::mutex mutex;
  std::vector<std::string> names;
};

// The list is built on the first call, so a namespace-scope registration in another source file
// can use it whatever the order of static initialisation.
NotBuiltList& not_built_list() {
  static NotBuiltList list;
  return list;
}

}  // namespace

const std::string& CallingWindow::label() const { return window->label(); }

// The pointer test must come first, because label() dereferences the window; a missing window
// therefore counts as not main.
bool is_main_window(const CallingWindow& window) { return window.window && window.label() == kMainWindowLabel; }

std::unexpected<std::string> forbidden() { return std::unexpected(std::string(kForbidden)); }

std::unexpected<std::string> not_built(std::string_view command) {
  return std::unexpected("Command " + std::string(command) + " is not built yet");
}

NotBuiltRegistration::NotBuiltRegistration(std::initializer_list<std::string_view> commands) {
  auto& list = not_built_list();
  std::lock_guard lock(list.mutex);
  for (auto name : commands) list.names.emplace_back(name);
}

std::vector<std::string> not_built_commands() {
  auto& list = not_built_list();
  std::lock_guard lock(list.mutex);
  auto out = list.names;
  std::sort(out.begin(), out.end());
  // unique drops only neighbouring equals, so it relies on the sort above. Both work on the copy,
  // and the shared list keeps its duplicates and registration order.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace app::ipc
