#pragma once
// The matting models the catalogue offers, listed with whether each is
// installed in the models folder and which one is current.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "payload/record.h"

namespace os {
class Env;
}

namespace onnx_segmenter {

struct MattingCatalogueEntry {
  std::string id;
  std::string file_name;
  std::string display_name;
  std::string sha256;
  std::string note;
  std::uint64_t bytes = 0;
  std::uint32_t input_size = 512;  // side of the square model input
};

struct MattingModelListing {
  std::string id;
  std::string display_name;
  std::string note;
  std::uint64_t bytes = 0;
  bool installed = false;
  bool current = false;
  // Whether the download server can give it (matting_model_downloadable);
  // the listing itself leaves it false.
  bool downloadable = false;
};

// Installed: the file itself (links not followed) exists, is neither a folder
// nor a link, and has the expected size. A missing models folder, or a file
// that cannot be inspected for another reason than its absence, fails the
// whole listing. The files are looked at through `env`.
base::Result<std::vector<MattingModelListing>> list_matting_model_entries(
    os::Env& env, std::span<const MattingCatalogueEntry> catalogue,
    const base::Result<std::filesystem::path>& models_folder, const std::optional<std::string>& current_model);

}  // namespace onnx_segmenter

template <>
struct payload::RecordTraits<onnx_segmenter::MattingModelListing> {
  using T = onnx_segmenter::MattingModelListing;
  static constexpr std::string_view name = "MattingModel";
  static constexpr auto fields =
      std::tuple{payload::field("id", &T::id),       payload::field("display_name", &T::display_name),
                 payload::field("note", &T::note),   payload::field("bytes", &T::bytes),
                 payload::field("installed", &T::installed), payload::field("current", &T::current),
                 payload::field("downloadable", &T::downloadable)};
};
