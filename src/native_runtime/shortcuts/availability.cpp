/*
 * Turns shortcut texts into service calls, one removing a registration and the other testing a
 * text by a short-lived registration.
 */
#include "native_runtime/shortcuts/service.h"

namespace native_runtime::shortcuts {

base::Status unregister_shortcut_text(ShortcutService& service, std::string_view text) {
  // Also takes a text such as "Shift+A", which parse_shortcut refuses.
  auto parsed = parse_shortcut_grammar(text);
  if (!parsed) return base::fail(parsed.error());
  return service.unregister_shortcut(*parsed);
}

base::Status probe_shortcut_available(ShortcutService& service, std::string_view text) {
  auto parsed = parse_shortcut(text);
  if (!parsed) return base::fail(parsed.error());
  if (is_system_input_shortcut(*parsed)) return base::fail(std::string(kInputMethod));
  if (service.is_registered(*parsed)) return base::fail(std::string(kInUse));
  // With the empty handler, a key press during the test does nothing.
  if (!service.register_shortcut(*parsed, nullptr)) return base::fail(std::string(kInUse));
  if (!service.unregister_shortcut(*parsed)) return base::fail(std::string(kFailed));
  return base::ok();
}

}  // namespace native_runtime::shortcuts
