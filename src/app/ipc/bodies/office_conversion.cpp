// Bodies of office conversion.
#include "app/ipc/bodies/office_conversion.h"

PLOVARIX_NOT_BUILT_YET("cancel_word_to_pdf", "convert_excel_to_pdf", "convert_ppt_to_pdf", "convert_word_to_pdf",
                       "discard_ppt_to_image_preview", "inspect_word_history", "inspect_word_zip", "open_path",
                       "reveal_in_folder")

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

base::Status open_path(const std::string&) { return not_built("open_path"); }

base::Status reveal_in_folder(const std::string&) { return not_built("reveal_in_folder"); }

}  // namespace app::ipc::bodies
