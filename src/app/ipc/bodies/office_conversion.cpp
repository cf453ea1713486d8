// Bodies of office conversion.
#include "app/ipc/bodies/office_conversion.h"

#include "native_runtime/office/file_location.h"
#include "shell/app.h"

PLOVARIX_NOT_BUILT_YET("cancel_word_to_pdf", "convert_excel_to_pdf", "convert_ppt_to_pdf", "convert_word_to_pdf",
                       "discard_ppt_to_image_preview", "inspect_word_history", "inspect_word_zip")

namespace app::ipc::bodies {

base::Result<bool> cancel_word_to_pdf(const std::string&) { return not_built("cancel_word_to_pdf"); }

base::Result<ExcelToPdfResult> convert_excel_to_pdf(shell::AppHandle&, const std::vector<std::string>&,
                                                    const std::string&, const args::ExcelToPdfOptions&) {
  return not_built("convert_excel_to_pdf");
}

base::Result<PptToPdfResult> convert_ppt_to_pdf(const std::string&, const std::string&,
                                                const std::optional<std::string>&, const std::optional<bool>&) {
  return not_built("convert_ppt_to_pdf");
}

base::Result<WordToPdfResult> convert_word_to_pdf(shell::AppHandle&, const std::vector<std::string>&,
                                                  const std::optional<std::vector<args::WordArchiveInput>>&,
                                                  const std::optional<bool>&,
                                                  const std::optional<args::WordWatermarkInput>&,
                                                  const std::optional<args::WordEncryptionInput>&,
                                                  const std::optional<std::vector<args::WordExpectedHash>>&,
                                                  const std::string&, const std::string&) {
  return not_built("convert_word_to_pdf");
}

base::Status discard_ppt_to_image_preview(const std::string&, const std::string&, const std::string&) {
  return not_built("discard_ppt_to_image_preview");
}

base::Result<std::vector<WordHistoryState>> inspect_word_history(const std::vector<args::WordHistoryRequest>&) {
  return not_built("inspect_word_history");
}

base::Result<WordZipInspection> inspect_word_zip(const std::string&) { return not_built("inspect_word_zip"); }

// Both show the file selected in its folder, or a folder itself; neither
// starts the file's own program.
base::Status open_path(shell::AppHandle& app, const std::string& path) {
  return native_runtime::office::spawn_open_file_location(app.runtime(), app.env(), path);
}

base::Status reveal_in_folder(shell::AppHandle& app, const std::string& path) {
  return native_runtime::office::spawn_open_file_location(app.runtime(), app.env(), path);
}

}  // namespace app::ipc::bodies
