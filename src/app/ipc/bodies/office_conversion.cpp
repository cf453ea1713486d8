// Bodies of office conversion.
#include "app/ipc/bodies/office_conversion.h"

#include "app/services/tool_services.h"
#include "base/runtime.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "native_runtime/office/file_location.h"
#include "native_runtime/office/presentation/preview_discard.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "native_runtime/office/word/history/word_history.h"
#include "shell/app.h"


namespace app::ipc::bodies {

// The job id is chosen by the caller, who gives it to convert_word_to_pdf in job_id. The cancel
// needs the same text.
base::Result<bool> cancel_word_to_pdf(const std::string& job_id) {
  return native_runtime::office::word::cancel_word_to_pdf(job_id);
}

base::Result<ExcelToPdfResult> convert_excel_to_pdf(shell::AppHandle& app, ::app::services::ToolServices& services,
                                                    const std::vector<std::string>& input_paths,
                                                    const std::string& output_dir,
                                                    const args::ExcelToPdfOptions& options) {
  namespace office = native_runtime::office;
  office::excel::ExcelToPdfRequest request{input_paths, output_dir, options};
  auto& locator = services.libreoffice;
  // The status is not read here but each time the converter calls the first lambda, so it reflects
  // the LibreOffice found at that moment. Both lambdas hold references, to the locator and to app,
  // which must stay alive while the converter can still call them.
  return office::excel::convert_excel_to_pdf(
      base::Runtime::global(), services.env(), std::move(request),
      [&locator] { return office::libreoffice_runtime_status(locator.locate()); },
      [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); });
}

// Takes no AppHandle, so this conversion sends no events through the app, unlike the Excel and
// Word ones.
base::Result<PptToPdfResult> convert_ppt_to_pdf(::app::services::ToolServices& services, const std::string& input_path,
                                                const std::string& output_dir,
                                                const std::optional<std::string>& output_name,
                                                const std::optional<bool>& temporary) {
  namespace office = native_runtime::office;
  // An absent temporary flag counts as false. An absent output_name stays absent, which leaves the
  // naming to the converter.
  office::PptToPdfRequest request{input_path, output_dir, output_name, temporary.value_or(false)};
  auto& locator = services.libreoffice;
  return office::convert_ppt_to_pdf(base::Runtime::global(), services.env(), std::move(request),
                                    [&locator] { return office::libreoffice_runtime_status(locator.locate()); });
}

base::Result<WordToPdfResult> convert_word_to_pdf(
    shell::AppHandle& app, ::app::services::ToolServices& services, const std::vector<std::string>& input_paths,
    const std::optional<std::vector<args::WordArchiveInput>>& archive_inputs, const std::optional<bool>& refresh_fields,
    const std::optional<args::WordWatermarkInput>& watermark,
    const std::optional<args::WordEncryptionInput>& encryption,
    const std::optional<std::vector<args::WordExpectedHash>>& expected_hashes, const std::string& output_dir,
    const std::string& job_id) {
  namespace office = native_runtime::office;
  // The request is filled field by field, not by position as in the two conversions above, so a
  // new field in it does not shift the others.
  office::word::WordToPdfRequest request;
  request.input_paths = input_paths;
  // Absent lists become empty ones, so from here on "not given" and "given but empty" are the same
  // for archive inputs and expected hashes.
  request.archive_inputs = archive_inputs.value_or(std::vector<args::WordArchiveInput>{});
  request.refresh_fields = refresh_fields.value_or(false);
  // Watermark and encryption stay optional, because here absence means that the step was not asked
  // for and no default value could say so.
  request.watermark = watermark;
  request.encryption = encryption;
  request.expected_hashes = expected_hashes.value_or(std::vector<args::WordExpectedHash>{});
  request.output_dir = output_dir;
  request.job_id = job_id;
  auto& locator = services.libreoffice;
  // The request is moved into the converter and must not be read afterwards. As with Excel, the
  // runtime status is looked up only when the converter asks for it.
  return office::word::convert_word_to_pdf(
      base::Runtime::global(), services.env(), std::move(request),
      [&locator] { return office::libreoffice_runtime_status(locator.locate()); },
      [&app](std::string_view event, std::string_view payload_json) { return app.emit(event, payload_json); });
}

base::Status discard_ppt_to_image_preview(os::Env& env, const std::string& output_dir, const std::string& output_path,
                                          const std::string& manifest_path) {
  return native_runtime::office::discard_ppt_to_image_preview(env, output_dir, output_path, manifest_path);
}

base::Result<std::vector<WordHistoryState>> inspect_word_history(os::Env& env,
                                                                 const std::vector<args::WordHistoryRequest>& items) {
  namespace word = native_runtime::office::word;
  auto states = word::inspect_word_history(base::Runtime::global(), env, items);
  // One error fails the whole call: the caller gets either the full list of states or the error,
  // never part of a list.
  if (!states) return base::fail(states.error());
  std::vector<WordHistoryState> answer;
  answer.reserve(states->size());
  for (auto& state : *states) {
    // State values are turned into their words here, so callers see text and not the internal
    // values. The hash is moved out, which leaves the entries of states unfit for further use.
    // Answers keep the order of states: three states give three answers, first to first.
    answer.push_back({std::string(word::history_state_word(state.source_state)), std::move(state.source_hash),
                      std::string(word::history_state_word(state.output_state)), state.output_bytes});
  }
  return answer;
}

base::Result<WordZipInspection> inspect_word_zip(os::Env& env, const std::string& path) {
  auto listing = native_runtime::office::word::inspect_word_zip(base::Runtime::global(), env, path);
  if (!listing) return base::fail(listing.error());
  // The braces fill the fields in declaration order, so the empty pair stands for entries, which
  // the loop below adds. The two strings are moved out of listing, but listing->entries is still
  // whole.
  WordZipInspection answer{std::move(listing->archive_path), std::move(listing->archive_hash), {}, listing->skipped};
  // Only name and size of an entry are carried over. A listing with two entries and a skipped
  // count of 1 gives two entries and skipped 1; the skipped ones appear only as that number.
  for (auto& entry : listing->entries) answer.entries.push_back({std::move(entry.entry_name), entry.size});
  return answer;
}

// Both show the file selected in its folder, or a folder itself; neither
// starts the file's own program.
base::Status open_path(shell::AppHandle& app, const std::string& path) {
  return native_runtime::office::spawn_open_file_location(app.runtime(), app.env(), path);
}

// Does the same as open_path under a second command name, so a change to one should be weighed for
// the other.
base::Status reveal_in_folder(shell::AppHandle& app, const std::string& path) {
  return native_runtime::office::spawn_open_file_location(app.runtime(), app.env(), path);
}

}  // namespace app::ipc::bodies
