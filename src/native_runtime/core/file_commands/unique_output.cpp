#include "native_runtime/core/file_commands/unique_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/core/file_commands/output_names.h"
#include "os/fd.h"

namespace native_runtime::core::file_commands {

namespace {

namespace fs = std::filesystem;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool holds_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::string candidate_name(const FileNameParts& parts, int n) {
  std::string name = parts.stem;
  if (n > 0) name += "_" + std::to_string(n);
  if (parts.extension) name += "." + *parts.extension;
  return name;
}

// The folder text as received joined with the name, for the answer.
std::string shown_path(const std::string& directory, const std::string& name) {
  if (directory.empty()) return base::utf8_lossy(name);
  if (directory.back() == '/') return base::utf8_lossy(directory + name);
  return base::utf8_lossy(directory + "/" + name);
}

base::Result<fs::path> prepare_folder(os::Env& env, const std::string& directory) {
  auto folder = data_folder::ensure_path_allowed_resolved(env, directory);
  if (!folder) return base::fail(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return base::fail("Failed to create directory: " + base::os_error_text(error.value()));
  return folder;
}

constexpr int kProtected = -1;

struct Created {
  os::UniqueFd fd;
  int error = 0;  // errno when fd is not valid, or kProtected
};

std::string create_error(std::string_view what, int error) {
  if (error == kProtected) return "Path outside allowed directories";
  return std::string(what) + base::os_error_text(error);
}

Created create_new(os::Env& env, const fs::path& path) {
  // The settings files of the program stay out of reach even as a new name.
  if (data_folder::is_protected_write_target(env, path)) return {os::UniqueFd(), kProtected};
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return {std::move(fd), errno};
}

base::Status write_and_sync(int fd, const std::vector<std::uint8_t>& bytes) {
  if (auto written = os::write_all(fd, as_text(bytes)); !written) return written;
  if (::fsync(fd) != 0) return base::fail(base::last_os_error_text());
  return base::ok();
}

}  // namespace

base::Result<std::string> write_unique_file_bytes(os::Env& env, const std::string& directory,
                                                  const std::string& file_name, const std::vector<std::uint8_t>& bytes) {
  if (holds_nul(directory) || holds_nul(file_name)) return base::fail("Invalid path");
  if (!is_single_component(file_name)) return base::fail("Output file name must not contain a path");
  auto folder = prepare_folder(env, directory);
  if (!folder) return base::fail(folder.error());
  auto parts = split_file_name(file_name);
  if (!parts) return base::fail("Invalid output file name");

  for (int n = 0; n < kUniqueNameAttempts; ++n) {
    const std::string name = n == 0 ? file_name : candidate_name(*parts, n);
    const fs::path path = *folder / name;
    Created created = create_new(env, path);
    if (!created.fd) {
      if (created.error == EEXIST) continue;
      return base::fail(create_error("Failed to create output file: ", created.error));
    }
    if (auto written = write_and_sync(created.fd.get(), bytes); !written) {
      created.fd.reset();
      ::unlink(path.c_str());
      return base::fail("Failed to write output file: " + written.error());
    }
    return shown_path(directory, name);
  }
  return base::fail("Unable to reserve a unique output file name");
}

base::Result<UniqueFilePairResult> write_unique_file_pair(os::Env& env, const std::string& directory,
                                                          const std::string& first_file_name,
                                                          const std::vector<std::uint8_t>& first_bytes,
                                                          const std::string& second_file_name,
                                                          const std::vector<std::uint8_t>& second_bytes) {
  if (holds_nul(directory) || holds_nul(first_file_name) || holds_nul(second_file_name) ||
      first_bytes.size() > kMaxPairedOutputBytes || second_bytes.size() > kMaxPairedOutputBytes)
    return base::fail("Invalid paired output request");
  if (first_file_name == second_file_name || !is_single_component(first_file_name) ||
      !is_single_component(second_file_name))
    return base::fail("Output file names must be distinct base names without paths");
  auto folder = prepare_folder(env, directory);
  if (!folder) return base::fail(folder.error());
  auto first_parts = split_file_name(first_file_name);
  if (!first_parts) return base::fail("Invalid first output name");
  auto second_parts = split_file_name(second_file_name);
  if (!second_parts) return base::fail("Invalid second output name");

  for (int n = 0; n < kUniqueNameAttempts; ++n) {
    const std::string first_name = candidate_name(*first_parts, n);
    const std::string second_name = candidate_name(*second_parts, n);
    const fs::path first_path = *folder / first_name;
    const fs::path second_path = *folder / second_name;

    Created first = create_new(env, first_path);
    if (!first.fd) {
      if (first.error == EEXIST) continue;
      return base::fail(create_error("Failed to create refined subtitle output: ", first.error));
    }
    if (auto written = write_and_sync(first.fd.get(), first_bytes); !written) {
      first.fd.reset();
      ::unlink(first_path.c_str());
      return base::fail("Failed to write refined subtitle output: " + written.error());
    }
    first.fd.reset();

    Created second = create_new(env, second_path);
    if (!second.fd) {
      ::unlink(first_path.c_str());
      if (second.error == EEXIST) continue;
      return base::fail(create_error("Failed to create refined text output: ", second.error));
    }
    if (auto written = write_and_sync(second.fd.get(), second_bytes); !written) {
      second.fd.reset();
      ::unlink(second_path.c_str());
      ::unlink(first_path.c_str());
      return base::fail("Failed to write refined text output: " + written.error());
    }
    return UniqueFilePairResult{shown_path(directory, first_name), shown_path(directory, second_name)};
  }
  return base::fail("Unable to reserve paired output file names");
}

}  // namespace native_runtime::core::file_commands
