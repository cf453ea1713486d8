#pragma once
// The user's settings, sealed in row 1 of `config`, and the recording flag in
// "resume.json" beside the database.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "clipboard_history/history_store.h"
#include "clipboard_history/settings.h"

namespace clipboard_history {

inline constexpr std::string_view kResumeFileName = "resume.json";

// "clipboard:invalid-settings", "clipboard:key-failed" or
// "clipboard:storage-failed"; nothing in memory changes.
base::Status save_clipboard_settings(HistoryStore& store, const Settings& settings);

// The stored settings, or the defaults before the first save.
// "clipboard:record-damaged" for a short, unopenable or unreadable value,
// "clipboard:invalid-settings" for one outside the ranges.
base::Result<Settings> load_clipboard_settings(HistoryStore& store);

// "true" or "false", nothing else; "clipboard:storage-failed".
base::Status write_resume_file(os::Env& env, const std::filesystem::path& folder, bool recording);

// Saves the settings with resumeOnLaunch set to `recording`, then the flag
// file; answers the saved settings.
base::Result<Settings> save_recording_state(HistoryStore& store, const Settings& settings, bool recording);

}  // namespace clipboard_history
