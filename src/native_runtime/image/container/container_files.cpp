/*
 * Chooses the names of the container jobs' files and publishes the finished ones. A job first
 * writes under the random temporary name, then passes its staged file to publish_container_output
 * with a stem taken from the input path.
 */
#include "native_runtime/image/container/container_files.h"

#include <unistd.h>

#include <array>
#include <tuple>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/image/outputs/path_names.h"
#include "os/env.h"
#include "os/files.h"
#include "os/random.h"
#include "payload/record.h"
#include "payload/write.h"

// Has to stand before container_result_to_json, whose call to payload::to_json relies on it.
template <>
struct payload::RecordTraits<native_runtime::image::ContainerFileResult> {
  using R = native_runtime::image::ContainerFileResult;
  static constexpr std::string_view name = "ContainerFileResult";
  static constexpr auto fields =
      std::tuple{payload::field("output_path", &R::output_path), payload::field("bytes", &R::bytes)};
};

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kNumberedCandidates = 9999;

// The fallback serves both a path without a last component and a name that is not valid UTF-8.
std::string valid_name_or(std::string_view path, std::string_view fallback) {
  const auto name = last_path_component(path);
  if (!name || !base::is_valid_utf8(*name)) return std::string(fallback);
  return std::string(*name);
}

}  // namespace

std::string container_result_to_json(const ContainerFileResult& result) { return payload::to_json(result); }

std::string encrypted_output_stem(std::string_view input_path) { return valid_name_or(input_path, "encrypted"); }

std::string decrypted_output_name(std::string_view container_path) {
  std::string name = valid_name_or(container_path, "decrypted");
  const std::size_t n = kContainerExtension.size();
  // The length test comes first because the subtraction is unsigned. "photo.png.PVAES" becomes
  // "photo.png", while "photo.png" becomes "photo.png.bin".
  if (name.size() >= n && base::ascii_lower(std::string_view(name).substr(name.size() - n)) == kContainerExtension) {
    name.resize(name.size() - n);
    return name;
  }
  return name + ".bin";
}

base::Result<std::string> random_container_temp_name(std::string_view tool) {
  const auto hex = os::random_hex(8);
  if (!hex) return base::fail("pvaes:random-failed");
  return ".plovarix-" + std::string(tool) + "-" + std::to_string(::getpid()) + "-" + *hex + ".part";
}

base::Result<ContainerFileResult> publish_container_output(os::Env& env, const OutputFolder& folder,
                                                           os::StagedFile& staged, std::string_view stem,
                                                           std::string_view extension) {
  auto published = staged.publish_numbered(
      [&](std::uint32_t n) {
        // Candidate 0 is the plain name. The number goes between stem and extension, so with an
        // empty extension it ends the whole name: "photo.png", then "photo.png_1".
        std::string name(stem);
        if (n > 0) name += "_" + std::to_string(n);
        name += extension;
        return name;
      },
      kNumberedCandidates);
  if (!published) {
    staged.discard();
    return base::fail("pvaes:publish-failed");
  }
  // The file is already published here, so a failed size lookup gives 0 instead of an error.
  const auto info = staged.folder().file_info(*published, os::Follow::No);
  return ContainerFileResult{os::answer_path(env, staged.folder(), folder.path.native(), *published),
                             info ? info->size : 0};
}

}  // namespace native_runtime::image
