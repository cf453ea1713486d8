/*
 * Binds the generic reader and writer to Preferences, whose fields are both declared as defaulted,
 * so an absent key keeps the member's initial value.
 */
#include "payload/screenshot_preferences.h"

#include "payload/read.h"
#include "payload/write.h"

namespace payload::screenshot {

base::Result<Preferences> read_preferences(const Json& value) { return from_value<Preferences>(value); }
base::Result<Preferences> read_preferences_text(std::string_view text) { return from_text<Preferences>(text); }
std::string preferences_to_json(const Preferences& preferences) { return to_json(preferences); }

}  // namespace payload::screenshot
