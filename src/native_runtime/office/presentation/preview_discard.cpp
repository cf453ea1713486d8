/*
 * Deletes a presentation preview folder once the folder, its PDF and its manifest have been shown
 * to belong together. discard_ppt_to_image_preview turns the three paths into canonical ones, and
 * the comparisons after that use those forms, so the path checks must come first. The manifest's
 * own text then has to lead to the same folder and PDF. Only after that does delete_preview open
 * the folder, compare device and inode numbers with those taken earlier, and remove the PDF, the
 * manifest and the folder, in that order. Nothing is removed before the whole listing has been
 * checked.
 */
#include "native_runtime/office/presentation/preview_discard.h"

#include <cerrno>
#include <string>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/presentation/presentation_outputs.h"
#include "os/env.h"
#include "payload/json.h"
#include "payload/path_rules.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;

// Several failures share one code: kInvalidPath also stands for a folder that could not be opened
// or listed, kRefused for an unexpected entry or a folder that could not be removed, and kFailed
// for a file that could not be removed.
constexpr std::string_view kInvalidPath = "ppt-render:cleanup-invalid-path";
constexpr std::string_view kNotFound = "ppt-render:cleanup-not-found";
constexpr std::string_view kNotPreview = "ppt-render:cleanup-not-preview";
constexpr std::string_view kPathMismatch = "ppt-render:cleanup-path-mismatch";
constexpr std::string_view kInvalidOutput = "ppt-render:cleanup-invalid-output";
constexpr std::string_view kInvalidManifest = "ppt-render:cleanup-invalid-manifest";
constexpr std::string_view kRefused = "ppt-render:cleanup-refused";
constexpr std::string_view kFailed = "ppt-render:cleanup-failed";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kPreviewArtifact = "ppt-to-image-preview";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_usable_absolute(std::string_view text) {
  return !base::trim_unicode(text).empty() && !has_nul(text) && payload::path_is_absolute(text, payload::PathStyle::Posix);
}

// Inode numbers are unique only within one device, so both must agree.
bool same_file(const os::FileInfo& a, const os::FileInfo& b) { return a.device == b.device && a.inode == b.inode; }

// The preview tag, or the tag with the "_N" that a taken plain name gets
// (N from 1 to 9999, written without leading zeros).
bool is_preview_folder_name(std::string_view name) {
  // Lower-casing makes the test ignore ASCII case; the number is a view into this string, which
  // therefore has to stay alive.
  const std::string lower = base::ascii_lower(name);
  if (lower.size() >= kPreviewTag.size() && lower.ends_with(kPreviewTag)) return true;
  const auto underscore = lower.rfind('_');
  // "deck_ppt_to_image_preview_12" splits at its last "_" into "12" and a rest that ends in the
  // tag. "_0", "_012" and "_10000" fail the number test.
  if (underscore == std::string::npos) return false;
  const std::string_view number = std::string_view(lower).substr(underscore + 1);
  if (number.empty() || number.size() > 4 || number.front() == '0') return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return std::string_view(lower).substr(0, underscore).ends_with(kPreviewTag);
}

// Whether the text is a file name alone, as its own last component.
bool is_bare_file_name(std::string_view text) {
  const auto name = payload::last_path_component(text);
  return name && *name == text;
}

// fs::canonical needs an existing path and resolves each link in it. The error_code form turns a
// failure into an empty result instead of an exception.
std::optional<fs::path> canonical_of(std::string_view text) {
  if (has_nul(text)) return std::nullopt;
  std::error_code error;
  fs::path canonical = fs::canonical(fs::path(std::string(text)), error);
  if (error) return std::nullopt;
  return canonical;
}

base::Result<payload::Json> read_manifest(os::Env& env, const fs::path& manifest) {
  // The size is checked before reading, and the read carries the same limit because the file can
  // grow in between.
  auto info = env.file_info(manifest, os::Follow::Yes);
  if (!info || info->size > kMaxPreviewManifestBytes) return fail(kInvalidManifest);
  auto text = env.read_file(manifest, kMaxPreviewManifestBytes, os::Follow::No);
  if (!text) return fail(kInvalidManifest);
  // With exceptions turned off, malformed text comes back as a discarded value, which is tested
  // next.
  payload::Json value = payload::Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return fail(kInvalidManifest);
  return value;
}

bool describes_preview(const payload::Json& manifest, const fs::path& folder, const fs::path& output) {
  if (!manifest.is_object()) return false;
  const auto temporary = manifest.find("temporary");
  const auto kind = manifest.find("artifactKind");
  const auto dir = manifest.find("outputDir");
  const auto path = manifest.find("outputPath");
  // Each iterator is compared with end() before it is used, so the order of these conditions
  // matters. "temporary" has to be the boolean true; 1 or "true" does not count.
  return temporary != manifest.end() && temporary->is_boolean() && temporary->get<bool>() && kind != manifest.end() &&
         kind->is_string() && kind->get_ref<const std::string&>() == kPreviewArtifact && dir != manifest.end() &&
         manifest_path_matches(*dir, folder) && path != manifest.end() && manifest_path_matches(*path, output);
}

bool names_output_file(const payload::Json& manifest, const fs::path& output) {
  const auto file = manifest.find("outputFile");
  if (file == manifest.end() || !file->is_string()) return false;
  const auto& text = file->get_ref<const std::string&>();
  // The name must have no folder part, and ASCII case is ignored: "Deck.PDF" in the manifest
  // matches "deck.pdf" on disk.
  return !text.empty() && is_bare_file_name(text) &&
         base::ascii_lower(text) == base::ascii_lower(output.filename().native());
}

// Steps 12 to 14 through the held folder: only the PDF and the manifest may
// be in it, and they go before the folder does.
base::Status delete_preview(os::Env& env, const fs::path& folder_path, const os::FileInfo& folder_identity,
                            const fs::path& output, const fs::path& manifest) {
  // These identities come from the paths; the loop below compares them with what the held folder
  // lists, so path and handle must lead to the same files.
  auto output_info = env.file_info(output, os::Follow::No);
  auto manifest_info = env.file_info(manifest, os::Follow::No);
  if (!output_info || !manifest_info) return fail(kInvalidPath);
  auto opened = env.open_folder(folder_path, os::FolderOpen{.create = false, .follow = os::Follow::No});
  if (!opened) return fail(kInvalidPath);
  os::Folder& folder = **opened;
  auto held = folder.info();
  // A folder put in place of the checked one before this open has another identity and stops here.
  if (!held || !same_file(*held, folder_identity)) return fail(kInvalidPath);

  auto names = folder.list();
  if (!names) return fail(kInvalidPath);
  const std::string output_name = output.filename().native();
  const std::string manifest_name = manifest.filename().native();
  bool output_seen = false;
  bool manifest_seen = false;
  for (const auto& name : *names) {
    auto info = folder.file_info(name, os::Follow::No);
    if (!info) return fail(kInvalidPath);
    // A subfolder or link is refused even under one of the two expected names.
    if (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) return fail(kRefused);
    // Name and identity must both match, so neither a new file under the old name nor a hard link
    // under another name passes.
    if (name == output_name && same_file(*info, *output_info)) {
      output_seen = true;
    } else if (name == manifest_name && same_file(*info, *manifest_info)) {
      manifest_seen = true;
    } else {
      return fail(kRefused);
    }
  }
  // Both files have to be present; with one already gone nothing is deleted.
  if (!output_seen || !manifest_seen) return fail(kRefused);

  // If the manifest's removal fails after this one, the PDF stays deleted; there is no rollback.
  if (!folder.remove(output_name)) return fail(kFailed);
  if (!folder.remove(manifest_name)) return fail(kFailed);
  // The folder goes by its name in its parent, and only while that name
  // still is the folder that was emptied.
  auto parent = env.open_folder(folder_path.parent_path(), os::FolderOpen{.create = false, .follow = os::Follow::No});
  if (!parent) return fail(kRefused);
  const std::string folder_name = folder_path.filename().native();
  auto named = (*parent)->file_info(folder_name, os::Follow::No);
  // ENOENT means someone else has already removed the emptied folder, which is the wanted end
  // state and counts as success.
  if (!named) return named.error().code == ENOENT ? base::ok() : fail(kRefused);
  if (!same_file(*named, *held)) return fail(kRefused);
  auto removed = (*parent)->remove_folder(folder_name);
  if (!removed && removed.error().code != ENOENT) return fail(kRefused);
  return base::ok();
}

}  // namespace

// Expects the extension without its dot: "PDF" passes, ".pdf" does not.
bool is_pdf_extension(std::string_view extension) { return base::ascii_lower(extension) == "pdf"; }

bool manifest_path_matches(const payload::Json& value, const fs::path& canonical) {
  if (!value.is_string()) return false;
  // The text is resolved on disk, so "/a/../b/x.pdf" matches "/b/x.pdf" if "/a" is a plain folder,
  // while a text naming a missing path matches nothing.
  const auto resolved = canonical_of(value.get_ref<const std::string&>());
  return resolved && *resolved == canonical;
}

base::Result<fs::path> validate_cleanup_file(os::Env& env, std::string_view path) {
  if (!is_usable_absolute(path)) return fail(kInvalidPath);
  // The last component must be examined without following it before canonical_of runs, because the
  // canonical path would no longer show that it was a link.
  auto info = env.file_info(fs::path(std::string(path)), os::Follow::No);
  if (!info) return fail(kNotFound);
  if (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) return fail(kInvalidPath);
  if (!core::data_folder::ensure_path_allowed(env, path)) return fail(kInvalidPath);
  auto canonical = canonical_of(path);
  if (!canonical) return fail(kInvalidPath);
  return std::move(*canonical);
}

base::Status require_pdf_header(os::Env& env, const fs::path& path) {
  auto info = env.file_info(path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || info->size < 5) return fail(kInvalidOutput);
  char head[5];
  auto count = env.read_file_into(path, head);
  // All five bytes must have arrived. The buffer has no terminating NUL, so the view is given its
  // length.
  if (!count || *count != sizeof head || std::string_view(head, sizeof head) != "%PDF-") return fail(kInvalidOutput);
  return base::ok();
}

base::Status discard_ppt_to_image_preview(os::Env& env, std::string_view output_dir, std::string_view output_path,
                                          std::string_view manifest_path) {
  // A text with a NUL would be cut short on its way to the system and name
  // another path; it is refused by the checks below instead.
  if (!has_nul(output_dir)) {
    auto first = env.file_info(fs::path(std::string(output_dir)), os::Follow::No);
    // A missing folder is answered before the other two paths are looked at, so repeating a
    // finished discard succeeds although its files are gone too.
    if (!first && first.error().code == ENOENT) return base::ok();
    if (!first) return fail(kInvalidPath);
  }
  if (!is_usable_absolute(output_dir)) return fail(kInvalidPath);
  auto info = env.file_info(fs::path(std::string(output_dir)), os::Follow::No);
  // The folder can vanish after the first look; from here on that is an error, not a success.
  if (!info) return fail(kNotFound);
  if (info->kind != os::FileKind::Directory) return fail(kInvalidPath);
  if (!core::data_folder::ensure_path_allowed(env, output_dir)) return fail(kInvalidPath);
  const auto folder = canonical_of(output_dir);
  if (!folder) return fail(kInvalidPath);
  // Taken now and handed to delete_preview, which uses it to recognise the folder once it is open.
  auto folder_identity = env.file_info(*folder, os::Follow::No);
  if (!folder_identity) return fail(kInvalidPath);

  // The name is judged on the canonical path, not on the text that was passed in.
  if (!is_preview_folder_name(folder->filename().native())) return fail(kNotPreview);

  auto output = validate_cleanup_file(env, output_path);
  if (!output) return fail(output.error());
  auto manifest = validate_cleanup_file(env, manifest_path);
  if (!manifest) return fail(manifest.error());
  // Comparing direct parents also refuses files in deeper folders. The manifest's name must match
  // exactly, including its case.
  if (output->parent_path() != *folder || manifest->parent_path() != *folder ||
      manifest->filename().native() != kManifestName) {
    return fail(kPathMismatch);
  }
  // The name outlives the line: the extension is a view into it.
  const std::string output_name = output->filename().native();
  const auto extension = split_file_name(output_name).extension;
  if (!extension || !base::is_valid_utf8(*extension) || !is_pdf_extension(*extension)) return fail(kInvalidOutput);
  if (auto header = require_pdf_header(env, *output); !header) return header;

  auto value = read_manifest(env, *manifest);
  if (!value) return fail(value.error());
  if (!describes_preview(*value, *folder, *output)) return fail(kNotPreview);
  if (!names_output_file(*value, *output)) return fail(kPathMismatch);

  return delete_preview(env, *folder, *folder_identity, *output, *manifest);
}

}  // namespace native_runtime::office
