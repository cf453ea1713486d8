#include "native_runtime/core/protected_key/ai_api_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/strings.h"
#include "base/time.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/protected_key/protected_data.h"
#include "os/fd.h"
#include "os/protect.h"
#include "os/process_env_shim.h"

namespace native_runtime::core::protected_key {

namespace fs = std::filesystem;

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string temporary_name() {
  return ".ai-api-key-" + std::to_string(::getpid()) + "-" + std::to_string(base::unix_time_nanos()) + ".tmp";
}

bool write_all_raw(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Magic and blob go to a new private file that is flushed and renamed over
// the key file while still open; a failure removes it and leaves the old file.
base::Status write_key_file(const fs::path& path, const os::SecretBytes& blob) {
  constexpr std::string_view kFailed = "ai-api-key:write-failed";
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return base::fail(std::string(kFailed));
  const fs::path temporary = path.parent_path() / temporary_name();
  os::UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return base::fail(std::string(kFailed));
  const bool written = ::fchmod(fd.get(), 0600) == 0 && write_all_raw(fd.get(), kProtectedKeyMagic) &&
                       write_all_raw(fd.get(), blob.view()) && ::fsync(fd.get()) == 0 &&
                       ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!written) {
    fd.reset();
    ::unlink(temporary.c_str());
    return base::fail(std::string(kFailed));
  }
  fd.reset();
  // The rename itself reaches the disk with the folder.
  os::UniqueFd folder(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return base::ok();
}

// At most one byte beyond the limit is read, so a growing file is noticed.
base::Result<os::SecretBytes> read_key_file(int fd) {
  os::SecretBytes bytes(kMaxProtectedKeyFileBytes + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail("ai-api-key:read-failed");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxProtectedKeyFileBytes) return base::fail("ai-api-key:invalid-storage");
  os::SecretBytes exact(std::span<const std::uint8_t>(bytes.data(), got));
  return exact;
}

}  // namespace

base::Status validate_ai_api_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxAiApiKeyBytes || !base::is_valid_utf8(key))
    return base::fail("ai-api-key:invalid");
  for (std::size_t at = 0; at < key.size();) {
    if (is_control(base::next_code_point(key, at))) return base::fail("ai-api-key:invalid");
  }
  return base::ok();
}

base::Result<fs::path> ai_api_key_path() {
  auto folder = data_folder::product_data_dir();
  if (!folder) return base::fail(folder.error());
  return *folder / kAiApiKeyFileName;
}

base::Status store_ai_api_key(std::string& api_key) {
  os::SecretBytes trimmed(base::trim_unicode(api_key));
  os::cleanse(api_key);
  if (auto valid = validate_ai_api_key(trimmed.view()); !valid) return valid;
  auto blob = dpapi_transform(trimmed.span(), ProtectDirection::Protect);
  trimmed.clear();
  if (!blob) return base::fail("ai-api-key:protect-failed");
  auto path = ai_api_key_path();
  if (!path) return base::fail(path.error());
  return write_key_file(*path, *blob);
}

base::Result<std::optional<std::string>> load_ai_api_key(std::string_view caller_window_label) {
  if (caller_window_label != "main") return base::fail("window:main-only");
  auto path = ai_api_key_path();
  if (!path) return base::fail(path.error());

  // A link is no storage of ours: the file is judged and opened as it is.
  struct stat info;
  if (::lstat(path->c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return base::fail("ai-api-key:read-failed");
  }
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxProtectedKeyFileBytes))
    return base::fail("ai-api-key:invalid-storage");
  os::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::optional<std::string>();
    if (errno == ELOOP) return base::fail("ai-api-key:invalid-storage");
    return base::fail("ai-api-key:read-failed");
  }
  if (::fstat(fd.get(), &info) != 0) return base::fail("ai-api-key:read-failed");
  if (!S_ISREG(info.st_mode)) return base::fail("ai-api-key:invalid-storage");

  auto bytes = read_key_file(fd.get());
  if (!bytes) return base::fail(bytes.error());
  if (bytes->size() <= kProtectedKeyMagic.size() || bytes->view().substr(0, kProtectedKeyMagic.size()) != kProtectedKeyMagic)
    return base::fail("ai-api-key:invalid-storage");
  os::SecretBytes blob(bytes->span().subspan(kProtectedKeyMagic.size()));
  bytes->clear();
  auto plaintext = dpapi_transform(blob.span(), ProtectDirection::Unprotect);
  blob.clear();
  if (!plaintext) return base::fail("ai-api-key:unprotect-failed");
  if (!base::is_valid_utf8(plaintext->view())) return base::fail("ai-api-key:invalid-storage");
  std::string key(plaintext->view());
  plaintext->clear();
  if (auto valid = validate_ai_api_key(key); !valid) {
    os::cleanse(key);
    return base::fail(valid.error());
  }
  base::Result<std::optional<std::string>> loaded(std::in_place, std::move(key));
  os::cleanse(key);  // a short key leaves its bytes in the moved-from string
  return loaded;
}

base::Status clear_ai_api_key() {
  auto path = ai_api_key_path();
  if (!path) return base::fail(path.error());
  if (::unlink(path->c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return base::fail("ai-api-key:clear-failed");
  return base::ok();
}

}  // namespace native_runtime::core::protected_key
