/*
 * Tests each catalogue row against the models folder and returns one listing per row, in catalogue
 * order, or the first error met.
 */
#include "onnx_segmenter/model_listing.h"

#include <cerrno>

#include "os/env.h"

namespace onnx_segmenter {

base::Result<std::vector<MattingModelListing>> list_matting_model_entries(
    os::Env& env, std::span<const MattingCatalogueEntry> catalogue,
    const base::Result<std::filesystem::path>& models_folder, const std::optional<std::string>& current_model) {
  std::vector<MattingModelListing> listing;
  listing.reserve(catalogue.size());
  for (const auto& entry : catalogue) {
    // Looked at inside the loop, so an empty catalogue gives an empty list even without a folder.
    if (!models_folder) return base::fail(models_folder.error());
    const std::filesystem::path file = *models_folder / entry.file_name;
    bool installed = false;
    if (auto info = env.file_info(file, os::Follow::No)) {
      // A file cut short, say 1,000 of 25,888,640 bytes, is listed as not installed.
      installed = info->kind == os::FileKind::Regular && info->size == entry.bytes;
    } else if (info.error().code != ENOENT) {
      return base::fail("matting:model-stat-failed:" + info.error().text());
    }
    listing.push_back(MattingModelListing{entry.id, entry.display_name, entry.note, entry.bytes, installed,
                                          current_model.has_value() && *current_model == entry.id});
  }
  return listing;
}

}  // namespace onnx_segmenter
