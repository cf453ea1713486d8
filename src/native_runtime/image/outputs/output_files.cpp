/*
 * Helpers for writing, naming and publishing files through an open folder. write_new_file fills a
 * staged file, which publish_image_output then gives its final name; a name from
 * unique_output_name is only a suggestion until that succeeds.
 */
#include "native_runtime/image/outputs/output_files.h"

#include "os/files.h"

#include <limits>
#include <string>

namespace native_runtime::image {

std::string unique_output_name(os::Folder& folder, std::string_view stem, std::string_view extension) {
  std::string candidate = std::string(stem) + std::string(extension);
  // The bound ends the search before `n` could wrap to 0 and repeat names.
  for (std::uint32_t n = 1; folder.file_info(candidate, os::Follow::No) && n < std::numeric_limits<std::uint32_t>::max();
       ++n) {
    candidate = std::string(stem) + "_" + std::to_string(n) + std::string(extension);
  }
  return candidate;
}

base::Status publish_image_output(os::StagedFile& staged, std::string_view final_name) {
  if (auto published = staged.publish(final_name); !published) {
    return base::fail("Cannot publish image output: " + published.error().text());
  }
  return base::ok();
}

base::Status write_new_file(os::StagedFile& staged, std::span<const std::uint8_t> bytes, std::uint32_t mode) {
  auto file = staged.create(mode);
  if (!file) return base::fail(file.error().text());
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = os::write_all(**file, data);
  // Closed after a failed write as well, so that the file is no longer open when it is discarded.
  auto closed = (*file)->close();
  if (written && closed) return base::ok();
  staged.discard();
  return base::fail((written ? closed.error() : written.error()).text());
}

std::string staged_write_fault(const os::StagedFile& staged, int error, std::uint64_t needed_bytes) {
  // A folder removed meanwhile has no location any more, which tells it too.
  auto where = staged.folder().location();
  // Without a location, an empty path is passed and the error number still goes through.
  return os::output_fault_detail(error, where ? *where : std::filesystem::path(), needed_bytes);
}

}  // namespace native_runtime::image
