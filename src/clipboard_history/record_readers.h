#pragma once
// Readers of the stored JSON texts, taking the whole opened plaintext of one
// sealed value. Stored records are open (unknown keys are ignored) except
// Settings; a key given twice, a wrong type or anything after the value
// fails, and the positional array form is accepted. The readers answer only
// whether they succeeded; the store reports "clipboard:record-damaged".
#include <optional>
#include <string>
#include <string_view>

#include "clipboard_history/payloads.h"
#include "clipboard_history/records.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

std::optional<Content> read_content_text(std::string_view text);
std::optional<Summary> read_summary_text(std::string_view text);
std::optional<Provenance> read_provenance_text(std::string_view text);
std::optional<Settings> read_settings_text(std::string_view text);
std::optional<Phrase> read_phrase_text(std::string_view text);
std::optional<std::string> read_note_text(std::string_view text);

}  // namespace clipboard_history
