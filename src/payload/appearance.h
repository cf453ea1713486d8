#pragma once
// The search pages' appearance record, normalised from whatever a page sent.
// Quick screenshot stores the same record for its own pages.

#include "payload/json_fwd.h"

namespace payload {

// Builds {"mode","preset","customColor","wallpaperEnabled","version"} from a
// page's appearance value and a fallback mode value (null when missing);
// every malformed member takes its default, so this never fails.
payload::Json deserialize_appearance(const payload::Json& appearance, const payload::Json& fallback_mode);

}  // namespace payload
