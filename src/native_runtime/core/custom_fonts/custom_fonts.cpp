#include "native_runtime/core/custom_fonts/custom_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/fd.h"
#include "payload/path_rules.h"

namespace native_runtime::core::custom_fonts {

namespace fs = std::filesystem;

namespace {

// The texts of a check, which differ between a file being imported and one
// already installed.
struct CheckTexts {
  std::string_view canonicalize;
  std::string_view inspect;
  std::string_view size;
  std::string_view open;
  std::string_view read;
  std::string_view signature;
};

constexpr CheckTexts kImportTexts{"Cannot read font file: ",
                                  "Cannot inspect font file: ",
                                  "Font file must be a non-empty file no larger than 40 MB",
                                  "Cannot open font file: ",
                                  "Invalid font file",
                                  "Font data does not match its file extension"};
constexpr CheckTexts kInstalledTexts{"Cannot inspect custom font: ",
                                     "Cannot inspect custom font: ",
                                     "Installed custom font has an invalid size",
                                     "Cannot open custom font: ",
                                     "Invalid custom font",
                                     "Installed custom font is invalid"};

struct CheckedFont {
  fs::path canonical;
  std::string extension;
};

std::unexpected<std::string> with_reason(std::string_view text, int code) {
  return base::fail(std::string(text) + base::os_error_text(code));
}

bool is_font_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size >= 1 && static_cast<std::uint64_t>(info.st_size) <= kMaxFontBytes;
}

// Size, extension and the first four bytes of a file whose path is already
// canonical.
base::Result<std::string> check_canonical_font(const fs::path& canonical, const CheckTexts& texts) {
  struct stat info;
  if (::stat(canonical.c_str(), &info) != 0) return with_reason(texts.inspect, errno);
  if (!is_font_file(info)) return base::fail(std::string(texts.size));
  auto extension = font_file_extension(canonical);
  if (!extension) return extension;
  os::UniqueFd fd(::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return with_reason(texts.open, errno);
  char head[4];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return base::fail(std::string(texts.read));
    got += static_cast<std::size_t>(n);
  }
  if (!font_signature_matches(*extension, std::string_view(head, sizeof head)))
    return base::fail(std::string(texts.signature));
  return extension;
}

base::Result<CheckedFont> validate_font_file(const fs::path& path) {
  auto canonical = data_folder::canonicalize(path);
  if (!canonical) return base::fail(std::string(kImportTexts.canonicalize) + canonical.error());
  auto extension = check_canonical_font(*canonical, kImportTexts);
  if (!extension) return base::fail(extension.error());
  return CheckedFont{std::move(*canonical), std::move(*extension)};
}

base::Result<fs::path> fonts_folder(const os::Env& env) {
  auto data = data_folder::product_data_dir(env);
  if (!data) return base::fail(data.error());
  return *data / kCustomFontsFolderName;
}

CustomFontEntry entry_for(std::string_view slot, const fs::path& canonical) {
  const std::string name = canonical.filename().native();
  return CustomFontEntry{std::string(slot), data_folder::display_path_string(canonical),
                         base::is_valid_utf8(name) ? name : std::string(slot)};
}

fs::path slot_file(const fs::path& folder, std::string_view slot, std::string_view extension) {
  return folder / (std::string(slot) + "." + std::string(extension));
}

// Removes the slot's installed files, except the one named `keep`.
base::Status remove_slot_files(const fs::path& folder, std::string_view slot, std::string_view keep = {}) {
  for (auto extension : kFontExtensions) {
    if (extension == keep) continue;
    const fs::path path = slot_file(folder, slot, extension);
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (::unlink(path.c_str()) != 0) return with_reason("Cannot remove custom font: ", errno);
  }
  return base::ok();
}

base::Status copy_file_to(const fs::path& source, const fs::path& target) {
  if (::unlink(target.c_str()) != 0 && errno != ENOENT) return base::fail(base::last_os_error_text());
  os::UniqueFd in(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return base::fail(base::last_os_error_text());
  os::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) return base::fail(base::last_os_error_text());
  char buffer[65536];
  std::uint64_t copied = 0;
  while (true) {
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(base::last_os_error_text());
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // A source that grows while it is copied is cut off; the copy's own
    // check then refuses it.
    if (copied > kMaxFontBytes + 1) break;
    if (auto written = os::write_all(out.get(), std::string_view(buffer, static_cast<std::size_t>(n))); !written)
      return written;
  }
  if (::fsync(out.get()) != 0) return base::fail(base::last_os_error_text());
  if (::close(out.release()) != 0) return base::fail(base::last_os_error_text());
  return base::ok();
}

}  // namespace

base::Result<std::string> normalize_font_slot(std::string_view slot) {
  const std::string normalized = base::ascii_lower(base::trim_unicode(slot));
  for (auto known : kFontSlots)
    if (normalized == known) return normalized;
  return base::fail("Unknown custom font slot");
}

base::Result<std::string> font_file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return base::fail("Font file must use a supported extension");
  const std::string extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return base::fail("Font file must use a supported extension");
  const std::string lowered = base::ascii_lower(extension);
  if (std::find(kFontExtensions.begin(), kFontExtensions.end(), lowered) == kFontExtensions.end())
    return base::fail("Font file must be TTF, OTF, WOFF, or WOFF2");
  return lowered;
}

bool font_signature_matches(std::string_view extension, std::string_view head) {
  if (head.size() != 4) return false;
  if (extension == "ttf") return head == std::string_view("\x00\x01\x00\x00", 4) || head == "true";
  if (extension == "otf") return head == "OTTO";
  if (extension == "woff") return head == "wOFF";
  if (extension == "woff2") return head == "wOF2";
  return false;
}

base::Result<std::vector<CustomFontEntry>> list_custom_fonts(const os::Env& env) {
  auto folder = fonts_folder(env);
  if (!folder) return base::fail(folder.error());
  struct stat info;
  if (::stat(folder->c_str(), &info) != 0) return std::vector<CustomFontEntry>{};
  auto canonical_folder = data_folder::canonicalize(*folder);
  if (!canonical_folder) return base::fail("Cannot inspect custom font folder: " + canonical_folder.error());

  std::vector<CustomFontEntry> fonts;
  for (auto slot : kFontSlots) {
    std::optional<fs::path> found;
    for (auto extension : kFontExtensions) {
      const fs::path candidate = slot_file(*folder, slot, extension);
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        found = candidate;
        break;
      }
    }
    if (!found) continue;
    auto canonical = data_folder::canonicalize(*found);
    if (!canonical) return base::fail(std::string(kInstalledTexts.canonicalize) + canonical.error());
    if (*canonical == *canonical_folder ||
        !payload::path_starts_with(canonical->native(), canonical_folder->native(), payload::PathStyle::Posix))
      return base::fail("Custom font path is not permitted");
    auto checked = check_canonical_font(*canonical, kInstalledTexts);
    if (!checked) return base::fail(checked.error());
    fonts.push_back(entry_for(slot, *canonical));
  }
  return fonts;
}

base::Result<CustomFontEntry> import_custom_font(const os::Env& env, const std::string& slot_text,
                                                const std::string& source_path) {
  if (source_path.find('\0') != std::string::npos) return base::fail("Invalid font file");
  auto slot = normalize_font_slot(slot_text);
  if (!slot) return base::fail(slot.error());
  auto source = validate_font_file(source_path);
  if (!source) return base::fail(source.error());
  auto folder = fonts_folder(env);
  if (!folder) return base::fail(folder.error());
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return with_reason("Cannot prepare custom font folder: ", error.value());

  const fs::path partial = *folder / ("." + *slot + ".part." + source->extension);
  if (auto copied = copy_file_to(source->canonical, partial); !copied) {
    ::unlink(partial.c_str());
    return base::fail("Cannot copy custom font: " + copied.error());
  }
  auto copy = validate_font_file(partial);
  if (!copy) {
    ::unlink(partial.c_str());
    return base::fail(copy.error());
  }
  // The checked copy replaces the slot's file of its own extension first, and
  // only then go the files of other extensions: a failed import never leaves
  // the slot without the user's previous font.
  const fs::path installed = slot_file(*folder, *slot, copy->extension);
  if (::rename(partial.c_str(), installed.c_str()) != 0) {
    const int code = errno;
    ::unlink(partial.c_str());
    return with_reason("Cannot apply custom font: ", code);
  }
  if (auto removed = remove_slot_files(*folder, *slot, copy->extension); !removed) return base::fail(removed.error());
  auto canonical = data_folder::canonicalize(installed);
  if (!canonical) return base::fail("Cannot finalize custom font: " + canonical.error());
  return entry_for(*slot, *canonical);
}

base::Status reset_custom_font(const os::Env& env, const std::string& slot_text) {
  auto slot = normalize_font_slot(slot_text);
  if (!slot) return base::fail(slot.error());
  auto folder = fonts_folder(env);
  if (!folder) return base::fail(folder.error());
  return remove_slot_files(*folder, *slot);
}

}  // namespace native_runtime::core::custom_fonts
