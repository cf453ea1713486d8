#pragma once
// The stored JSON texts of the sealed columns, compact, keys in declared
// order, written straight into zeroing buffers: these texts are plaintext of
// sealed values and are never held in an ordinary string.
#include <string_view>

#include "clipboard_history/payloads.h"
#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"
#include "os/protect.h"

namespace clipboard_history {

// {"kind":"text","text":…,"rich":…}, {"kind":"image","png":base64,"width":…,
// "height":…} or {"kind":"files","paths":[…]}.
os::SecretBytes write_content_text(const Content& content);
os::SecretBytes write_summary_text(const Summary& summary);
os::SecretBytes write_provenance_text(const Provenance& provenance);
os::SecretBytes write_settings_text(const Settings& settings);
os::SecretBytes write_phrase_text(const Phrase& phrase);
// The note as one JSON string.
os::SecretBytes write_note_text(std::string_view note);

}  // namespace clipboard_history
