/*
 * Turns the user's folder text into an open, checked folder. Text that is plainly unusable is
 * refused first; the gated open does the rest, and its failing step decides the wording of the
 * error.
 */
#include "native_runtime/image/outputs/output_folder.h"

#include <string>

#include "base/strings.h"
#include "base/utf8.h"
#include "payload/path_rules.h"

namespace native_runtime::image {

namespace data_folder = core::data_folder;

base::Result<OutputFolder> ensure_image_output_dir(os::Env& env, std::string_view text) {
  // Parent parts are refused on the raw text, before anything is opened or created.
  if (base::trim_unicode(text).empty() || base::holds_unsafe_name_character(text) ||
      payload::path_has_parent_part(text, payload::PathStyle::Posix)) {
    return base::fail(std::string(kOutputDirInvalid));
  }
  auto opened = data_folder::open_gated_folder(env, text, true);
  if (opened) return std::move(*opened);
  const auto& error = opened.error();
  // The gate supplies its own message, while the open and locate steps supply a system error code
  // that is turned into text here.
  switch (error.step) {
    case data_folder::GatedFolderStep::Gate:
      return base::fail(error.text);
    case data_folder::GatedFolderStep::NotFolder:
      return base::fail("Image output path is not a directory");
    case data_folder::GatedFolderStep::Open:
      return base::fail("Cannot create image output directory: " + base::os_error_text(error.code));
    case data_folder::GatedFolderStep::Locate:
      return base::fail("Cannot resolve image output directory: " + base::os_error_text(error.code));
  }
  return base::fail(std::string(kOutputDirInvalid));
}

}  // namespace native_runtime::image
