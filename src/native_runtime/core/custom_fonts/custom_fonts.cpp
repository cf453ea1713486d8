/*
 * Lists, installs and removes the user's replacement fonts, with the files in the folder as the
 * only state. An import and a listing share one check that opens the file and tests kind, size,
 * extension and signature, each with its own set of texts. An import then copies from that same
 * open file to a staged name, renames the copy into place and last deletes the slot's files of
 * other extensions. Errors travel back as text, and the first one ends the operation.
 */
#include "native_runtime/core/custom_fonts/custom_fonts.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/path_rules.h"

namespace native_runtime::core::custom_fonts {

namespace fs = std::filesystem;

namespace {

// The texts of a check, which differ between a file being imported and one
// already installed.
struct CheckTexts {
  // The canonicalize and inspect texts end in a colon and a space because a reason is appended;
  // size, read and signature are returned as they stand.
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

std::unexpected<std::string> with_reason(std::string_view text, int code) {
  return base::fail(std::string(text) + base::os_error_text(code));
}

// Both ends are included: 1 and 41,943,040 bytes pass, 0 and 41,943,041 do not.
bool is_font_size(std::uint64_t size) { return size >= 1 && size <= kMaxFontBytes; }

// A font file opened for reading, its size, extension and first four bytes
// checked. The file is read no further than the size it had when opened.
struct OpenedFont {
  os::InputFile input;
  std::string extension;
  // Already consumed from the input, whose position is now 4. A copy must write these bytes first
  // and then read on.
  std::array<char, 4> head{};
};

// All checks after the opening work on the open file, and the import copies from it too, so a path
// that is replaced in between cannot swap in unchecked content. The caller passes a canonical
// path, so links need not be followed here.
base::Result<OpenedFont> open_checked_font(const fs::path& canonical, const CheckTexts& texts) {
  auto input = os::open_input_file(canonical, os::Follow::No);
  if (!input) {
    // A folder or device gets the size text and not a system reason.
    if (input.error().not_regular) return base::fail(std::string(texts.size));
    return with_reason(texts.inspect, input.error().code);
  }
  if (!is_font_size(input->size())) return base::fail(std::string(texts.size));
  auto extension = font_file_extension(canonical);
  if (!extension) return base::fail(extension.error());
  OpenedFont font{std::move(*input), std::move(*extension), {}};
  // A file of 1 to 3 bytes passes the size test but cannot fill the head, so it ends here with the
  // read text.
  auto got = font.input.read_full({reinterpret_cast<std::uint8_t*>(font.head.data()), font.head.size()});
  if (!got || *got != font.head.size()) return base::fail(std::string(texts.read));
  if (!font_signature_matches(font.extension, std::string_view(font.head.data(), font.head.size())))
    return base::fail(std::string(texts.signature));
  return font;
}

base::Result<fs::path> fonts_folder(const os::Env& env) {
  auto data = data_folder::product_data_dir(env);
  if (!data) return base::fail(data.error());
  return *data / kCustomFontsFolderName;
}

CustomFontEntry entry_for(std::string_view slot, const fs::path& canonical) {
  // A listed slot file may be a link to another file in the folder, so this name need not be slot
  // plus extension. One that is not valid UTF-8 is replaced by the slot.
  const std::string name = canonical.filename().native();
  return CustomFontEntry{std::string(slot), data_folder::display_path_string(canonical),
                         base::is_valid_utf8(name) ? name : std::string(slot)};
}

std::string slot_file(std::string_view slot, std::string_view extension) {
  return std::string(slot) + "." + std::string(extension);
}

// Removes the slot's installed files, except the one of extension `keep`.
base::Status remove_slot_files(os::Folder& folder, std::string_view slot, std::string_view keep = {}) {
  for (auto extension : kFontExtensions) {
    // The default empty `keep` equals none of the known extensions, so a reset goes through all of
    // them.
    if (extension == keep) continue;
    const std::string name = slot_file(slot, extension);
    // Links are not followed, so a slot file that is a dangling link is still found. A name that
    // is not there is skipped and is no error.
    if (!folder.file_info(name, os::Follow::No)) continue;
    if (auto removed = folder.remove(name); !removed) return with_reason("Cannot remove custom font: ", removed.error().code);
  }
  return base::ok();
}

// The checked font copied under the staged name: what was checked first,
// then the rest, no further than the size it had when opened. A copy that
// came out shorter is refused like a file of the wrong size.
base::Status copy_font(OpenedFont& font, os::StagedFile& staged) {
  auto file = staged.create(0644);
  if (!file && file.error().code == EEXIST) {
    // A partial copy an earlier import left behind.
    base::ignore_result(staged.folder().remove(staged.name()), "cleanup; the failure is returned");
    // Tried once more only; if this fails as well, its error is the one returned.
    file = staged.create(0644);
  }
  if (!file) return base::fail("Cannot copy custom font: " + file.error().text());
  // Starts at 4 for the head the check has read. With full reads, a file of 100,000 bytes counts 4
  // + 65,536 + 34,460.
  std::uint64_t copied = font.head.size();
  if (auto wrote = os::write_all(**file, std::string_view(font.head.data(), font.head.size())); !wrote)
    return base::fail("Cannot copy custom font: " + wrote.error().text());
  std::vector<std::uint8_t> buffer(65536);
  while (true) {
    auto n = font.input.read_some(buffer);
    if (!n) return base::fail("Cannot copy custom font: " + n.error().text());
    if (*n == 0) break;
    copied += *n;
    if (auto wrote = os::write_all(**file, std::string_view(reinterpret_cast<const char*>(buffer.data()), *n)); !wrote)
      return base::fail("Cannot copy custom font: " + wrote.error().text());
  }
  // The data must reach the disk before the caller renames the file, or a crash could leave the
  // slot's name on incomplete content. Closing is checked too, because some file systems report a
  // failed write only then.
  if (auto synced = (*file)->sync(); !synced) return base::fail("Cannot copy custom font: " + synced.error().text());
  if (auto closed = (*file)->close(); !closed) return base::fail("Cannot copy custom font: " + closed.error().text());
  // The counts differ when the source was cut short during the copy; the staged file is then not
  // renamed into place.
  if (copied != font.input.size() || !is_font_size(copied)) return base::fail(std::string(kImportTexts.size));
  return base::ok();
}

}  // namespace

// " CN-Bold " becomes "cn-bold". Callers build file names from the result, so only the fixed slot
// names can get into a path.
base::Result<std::string> normalize_font_slot(std::string_view slot) {
  const std::string normalized = base::ascii_lower(base::trim_unicode(slot));
  for (auto known : kFontSlots)
    if (normalized == known) return normalized;
  return base::fail("Unknown custom font slot");
}

base::Result<std::string> font_file_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  const auto dot = name.rfind('.');
  // The name ".." needs its own test: its last dot is at position 1 and would pass as an empty
  // extension. ".ttf" is refused because its dot comes first, while "My.Font.TTF" gives "ttf".
  if (dot == std::string::npos || dot == 0 || name == "..") return base::fail("Font file must use a supported extension");
  const std::string extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return base::fail("Font file must use a supported extension");
  const std::string lowered = base::ascii_lower(extension);
  // "font." reaches this point with an empty extension and is refused with the list of formats.
  if (std::find(kFontExtensions.begin(), kFontExtensions.end(), lowered) == kFontExtensions.end())
    return base::fail("Font file must be TTF, OTF, WOFF, or WOFF2");
  return lowered;
}

bool font_signature_matches(std::string_view extension, std::string_view head) {
  if (head.size() != 4) return false;
  // The explicit length is needed because the literal begins with a zero byte; without it the view
  // would be empty. The extension must already be in lower case.
  if (extension == "ttf") return head == std::string_view("\x00\x01\x00\x00", 4) || head == "true";
  if (extension == "otf") return head == "OTTO";
  if (extension == "woff") return head == "wOFF";
  if (extension == "woff2") return head == "wOF2";
  return false;
}

// Entries come in the order of kFontSlots, and slots without a file are left out. One installed
// font that fails its check fails the whole listing.
base::Result<std::vector<CustomFontEntry>> list_custom_fonts(os::Env& env) {
  auto folder = fonts_folder(env);
  if (!folder) return base::fail(folder.error());
  // With no folder yet, nothing has been installed, so the list is empty and not an error.
  if (!env.file_info(*folder, os::Follow::Yes)) return std::vector<CustomFontEntry>{};
  auto canonical_folder = data_folder::canonicalize(*folder);
  if (!canonical_folder) return base::fail("Cannot inspect custom font folder: " + canonical_folder.error());

  std::vector<CustomFontEntry> fonts;
  for (auto slot : kFontSlots) {
    std::optional<fs::path> found;
    // The first match in the order of kFontExtensions wins: with both cn-bold.ttf and
    // cn-bold.woff2 present, the ttf is listed.
    for (auto extension : kFontExtensions) {
      const fs::path candidate = *folder / slot_file(slot, extension);
      if (auto info = env.file_info(candidate, os::Follow::Yes); info && info->kind == os::FileKind::Regular) {
        found = candidate;
        break;
      }
    }
    if (!found) continue;
    auto canonical = data_folder::canonicalize(*found);
    if (!canonical) return base::fail(std::string(kInstalledTexts.canonicalize) + canonical.error());
    // The lookup above follows links, so the resolved file may lie elsewhere; it must be strictly
    // inside the folder. Both sides are canonical, so a data folder that is itself reached through
    // a link still compares correctly.
    if (*canonical == *canonical_folder ||
        !payload::path_starts_with(canonical->native(), canonical_folder->native(), payload::PathStyle::Posix))
      return base::fail("Custom font path is not permitted");
    auto checked = open_checked_font(*canonical, kInstalledTexts);
    if (!checked) return base::fail(checked.error());
    fonts.push_back(entry_for(slot, *canonical));
  }
  return fonts;
}

base::Result<CustomFontEntry> import_custom_font(os::Env& env, const std::string& slot_text,
                                                const std::string& source_path) {
  // System calls take a path only up to its first zero byte, so "a.ttf", a zero byte and more text
  // would open "a.ttf" instead of the path given.
  if (source_path.find('\0') != std::string::npos) return base::fail("Invalid font file");
  auto slot = normalize_font_slot(slot_text);
  if (!slot) return base::fail(slot.error());
  auto canonical_source = data_folder::canonicalize(source_path);
  if (!canonical_source) return base::fail(std::string(kImportTexts.canonicalize) + canonical_source.error());
  auto source = open_checked_font(*canonical_source, kImportTexts);
  if (!source) return base::fail(source.error());
  // The slot and the source have passed their checks by now, so a refused font does not cause the
  // folder to be created.
  auto folder_path = fonts_folder(env);
  if (!folder_path) return base::fail(folder_path.error());
  auto opened = env.open_folder(*folder_path, {.create = true, .follow = os::Follow::Yes});
  if (!opened) return with_reason("Cannot prepare custom font folder: ", opened.error().code);
  std::shared_ptr<os::Folder> folder = std::move(*opened);

  // A name such as ".cn-bold.part.ttf" matches no slot file, so a listing does not pick up a
  // partial copy. It lies in the target folder because a rename replaces a file in one step only
  // within one file system.
  os::StagedFile partial(folder, "." + *slot + ".part." + source->extension);
  if (auto copied = copy_font(*source, partial); !copied) return base::fail(copied.error());
  // The checked copy replaces the slot's file of its own extension first, and
  // only then go the files of other extensions: a failed import never leaves
  // the slot without the user's previous font.
  const std::string installed = slot_file(*slot, source->extension);
  if (auto renamed = folder->rename(partial.name(), *folder, installed); !renamed)
    return with_reason("Cannot apply custom font: ", renamed.error().code);
  // Released only after the rename has succeeded, since from then on the staged name no longer
  // stands for the copy.
  partial.release();
  // A failure here is returned although the new font is already in place.
  if (auto removed = remove_slot_files(*folder, *slot, source->extension); !removed) return base::fail(removed.error());
  // The path is asked of the opened folder, so the entry names the place the file was actually
  // written to.
  auto where = folder->location();
  if (!where) return with_reason("Cannot finalize custom font: ", where.error().code);
  return entry_for(*slot, *where / installed);
}

// Can be repeated: a slot without files, or a folder that does not exist, counts as success. The
// folder is opened without `create`, so a reset does not make one.
base::Status reset_custom_font(os::Env& env, const std::string& slot_text) {
  auto slot = normalize_font_slot(slot_text);
  if (!slot) return base::fail(slot.error());
  auto folder_path = fonts_folder(env);
  if (!folder_path) return base::fail(folder_path.error());
  auto folder = env.open_folder(*folder_path, {.follow = os::Follow::Yes});
  if (!folder) {
    if (folder.error().code == ENOENT) return base::ok();
    return with_reason("Cannot remove custom font: ", folder.error().code);
  }
  return remove_slot_files(**folder, *slot);
}

}  // namespace native_runtime::core::custom_fonts
