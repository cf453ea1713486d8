#pragma once
// The outputs of stitching, colour replacement, crop and the PDF-to-image
// export: a hidden temporary file in the output folder, removed unless it was
// published, the check of the base name the user chose, and publication under
// the first free numbered name by hard link, which never replaces a file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {
class Env;
}

namespace native_runtime::image {

inline constexpr std::string_view kDefaultStitchName = "stitched_image";
inline constexpr std::string_view kStitchInvalidOutputName = "image-stitch:invalid-output-name";
inline constexpr std::string_view kStitchOutputPath = "image-stitch:output-path";
inline constexpr std::size_t kMaxOutputBaseNameChars = 96;
inline constexpr unsigned kMaxOutputNumber = 9999;

// Owns the hidden temporary name: when dropped unpublished, the file there
// is deleted and any error of that is ignored.
class TempOutputGuard {
 public:
  TempOutputGuard(os::Env& env, std::filesystem::path path) : env_(&env), path_(std::move(path)) {}
  TempOutputGuard(TempOutputGuard&& other) noexcept;
  TempOutputGuard& operator=(TempOutputGuard&&) = delete;
  TempOutputGuard(const TempOutputGuard&) = delete;
  TempOutputGuard& operator=(const TempOutputGuard&) = delete;
  ~TempOutputGuard();

  os::Env& env() const { return *env_; }
  const std::filesystem::path& path() const { return path_; }
  bool published() const { return published_; }
  void set_published() { published_ = true; }

 private:
  os::Env* env_;
  std::filesystem::path path_;
  bool published_ = false;
};

// folder/.plovarix-stitch-{pid}-{ns}-{counter}.tmp, nothing created; ns is the
// wall clock in 100 ns steps (so it ends in "00"), the counter counts the
// calls of this process from 0.
TempOutputGuard stitch_temp_output_path(os::Env& env, const std::filesystem::path& folder);
// The same with ".plovarix-pdf-image-" and a counter of its own.
TempOutputGuard pdf_image_temp_output_path(os::Env& env, const std::filesystem::path& folder);

// "stitched_image" when absent; trimmed of white space; 1 to 96 characters,
// not "." or "..", no control character or any of " * / : < > ? \ |, not
// ending in a space or a dot, and no device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9) before the first dot. Else "image-stitch:invalid-output-name".
base::Result<std::string> validate_output_base_name(std::optional<std::string_view> name);

// Links folder/{name}{extension}, else folder/{name}_{1..9999}{extension}, to
// the temporary file and removes the temporary name, returning the published
// path. "image-stitch:invalid-output-name" or "image-stitch:output-path";
// the guard then removes the temporary file.
base::Result<std::string> publish_numbered_output(TempOutputGuard& guard, const std::filesystem::path& folder,
                                                  std::optional<std::string_view> base_name,
                                                  std::string_view extension);

}  // namespace native_runtime::image
