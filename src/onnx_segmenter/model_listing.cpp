#include "onnx_segmenter/model_listing.h"

#include <sys/stat.h>

#include <cerrno>

namespace onnx_segmenter {

base::Result<std::vector<MattingModelListing>> list_matting_model_entries(
    std::span<const MattingCatalogueEntry> catalogue, const base::Result<std::filesystem::path>& models_folder,
    const std::optional<std::string>& current_model) {
  std::vector<MattingModelListing> listing;
  listing.reserve(catalogue.size());
  for (const auto& entry : catalogue) {
    if (!models_folder) return base::fail(models_folder.error());
    const std::filesystem::path file = *models_folder / entry.file_name;
    bool installed = false;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
      installed = S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == entry.bytes;
    } else if (errno != ENOENT) {
      return base::fail("matting:model-stat-failed:" + base::last_os_error_text());
    }
    listing.push_back(MattingModelListing{entry.id, entry.display_name, entry.note, entry.bytes, installed,
                                          current_model.has_value() && *current_model == entry.id});
  }
  return listing;
}

}  // namespace onnx_segmenter
