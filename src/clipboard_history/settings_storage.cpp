/*
 * Keeps the settings as one sealed row in the config table and the recording flag as a small file
 * in the store's folder. Saving validates, writes the text form, seals it and upserts the row;
 * loading runs the same steps backwards and validates again. Sealing and opening both use the
 * store's key and kSettingsData, so the two sides must change together.
 */
#include "clipboard_history/settings_storage.h"

#include "clipboard_history/errors.h"
#include "clipboard_history/record_readers.h"
#include "clipboard_history/record_writers.h"
#include "clipboard_history/sealed_value.h"
#include "os/env.h"
#include "os/files.h"

namespace clipboard_history {
base::Status save_clipboard_settings(HistoryStore& store, const Settings& settings) {
  if (auto valid = validate_clipboard_settings(settings); !valid) return valid;
  auto sealed = seal_value(store.key(), write_settings_text(settings), kSettingsData);
  if (!sealed) return std::unexpected(sealed.error());
  auto statement = store.connection().prepare(
      "INSERT INTO config VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET value=excluded.value");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_blob(1, *sealed); !bound) return bound;
  return statement->run();
}

base::Result<Settings> load_clipboard_settings(HistoryStore& store) {
  Settings settings;
  auto statement = store.connection().prepare("SELECT value FROM config WHERE id=1");
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (*row) {
    // The blob span points into the statement's memory, so it is opened while the statement still
    // stands on its row.
    auto plaintext = open_stored_value(store.key(), statement->column_blob(0), kSettingsData);
    if (!plaintext) return std::unexpected(plaintext.error());
    auto read = read_settings_text(plaintext->view());
    if (!read) return fail(kRecordDamaged);
    settings = std::move(*read);
  }
  // Defaults and stored values both pass this check, so a row that opens and parses can still be
  // refused for its values.
  if (auto valid = validate_clipboard_settings(settings); !valid) return std::unexpected(valid.error());
  return settings;
}

base::Status write_resume_file(os::Env& env, const std::filesystem::path& folder, bool recording) {
  const os::ReplaceOptions options{.mode = 0600};
  if (!os::replace_file_atomically(env, folder / kResumeFileName, recording ? "true" : "false", options))
    return fail(kStorageFailed);
  return base::ok();
}

base::Result<Settings> save_recording_state(HistoryStore& store, const Settings& settings, bool recording) {
  Settings saved = settings;
  saved.resume_on_launch = recording;
  // The row is written before the file. If the file write then fails, the caller gets the error
  // although the row already holds the new flag.
  if (auto done = save_clipboard_settings(store, saved); !done) return std::unexpected(done.error());
  if (auto written = write_resume_file(store.env(), store.folder(), recording); !written)
    return std::unexpected(written.error());
  return saved;
}

}  // namespace clipboard_history
