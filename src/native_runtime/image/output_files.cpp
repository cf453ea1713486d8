/*
 * Finds a free name in an output folder, gives a finished temporary file its final name, and
 * writes small results directly. Choosing a name and claiming it are separate steps, so the claim
 * itself must fail on a taken name.
 */
#include "native_runtime/image/output_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "os/env.h"
#include "os/files.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;

// Outputs are the user's own files, readable like any other they make.
constexpr std::uint32_t kOutputMode = 0644;

}  // namespace

fs::path unique_output_path(os::Env& env, const fs::path& folder, std::string_view stem, std::string_view extension) {
  const std::string first = std::string(stem) + std::string(extension);
  fs::path candidate = folder / first;
  // With "cat.png" and "cat_1.png" present, n = 1 and n = 2 are tried and "cat_2.png" is returned.
  for (std::uint32_t n = 1; env.file_info(candidate) && n < std::numeric_limits<std::uint32_t>::max(); ++n) {
    candidate = folder / (std::string(stem) + "_" + std::to_string(n) + std::string(extension));
  }
  return candidate;
}

base::Status publish_image_output(os::Env& env, const fs::path& temporary, const fs::path& final_path) {
  // A hard link fails if the target name exists, and needs both names on one file system.
  if (::link(temporary.c_str(), final_path.c_str()) < 0) {
    return base::fail("Cannot publish image output: " + base::last_os_error_text());
  }
  (void)env.remove(temporary);
  return base::ok();
}

base::Status write_new_file(os::Env& env, const fs::path& path, std::span<const std::uint8_t> bytes) {
  auto file = env.create_file(path, kOutputMode);
  // Returns before the cleanup below, so a file that already existed is not removed.
  if (!file) return base::fail(file.error().text());
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto written = os::write_all(**file, data);
  auto closed = (*file)->close();
  if (written && closed) return base::ok();
  (void)env.remove(path);
  return base::fail((written ? closed.error() : written.error()).text());
}

}  // namespace native_runtime::image
