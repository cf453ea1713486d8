/*
 * Settles where the PDF tools write and under which names. pdf_tool_output_dir and
 * pdf_output_file_name give the folder and the readable name; pdf_temp_output_path makes an empty
 * hidden file in the opened folder, and publish_pdf_output later gives that file its readable
 * name. Between these two steps the StagedFile in PdfTempOutput owns the hidden file, so the
 * caller has to keep it until publishing.
 */
#include "native_runtime/pdf/output/pdf_output_files.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/strings.h"
#include "base/utf8.h"

namespace native_runtime::pdf {

namespace {

namespace fs = std::filesystem;

constexpr int kTempNameAttempts = 100;
constexpr unsigned kLastPublishNumber = 9999;

std::string_view temp_word(PdfTool tool) {
  switch (tool) {
    case PdfTool::Encrypt: return "encrypt";
    case PdfTool::Decrypt: return "decrypt";
    case PdfTool::Compress: return "compress";
  }
  return "pdf";
}

bool is_name_reserved_character(char c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return false;
  }
}

// The last component as a path library names it: trailing separators and
// "." components skipped; none for a root, an empty text or "..".
std::optional<std::string_view> last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == ".") {
      // Removing the dot leaves the slash before it for the next pass: "a/b/./" becomes "a/b/.",
      // then "a/b/", and the answer is "b".
      path.remove_suffix(name.size());
      continue;
    }
    if (name == "..") return std::nullopt;
    return name;
  }
  return std::nullopt;
}

}  // namespace

std::string_view pdf_tool_folder_segment(PdfTool tool) {
  switch (tool) {
    case PdfTool::Encrypt: return "PDF_Encrypt";
    case PdfTool::Decrypt: return "PDF_Decrypt";
    case PdfTool::Compress: return "PDF_Compress";
  }
  return {};
}

std::string_view pdf_output_suffix(PdfTool tool) {
  switch (tool) {
    case PdfTool::Encrypt: return "_encrypted.pdf";
    case PdfTool::Decrypt: return "_decrypted.pdf";
    case PdfTool::Compress: return "_compressed.pdf";
  }
  return {};
}

std::string_view pdf_output_failure_code(PdfTool tool) {
  switch (tool) {
    case PdfTool::Encrypt: return "pdf-encrypt:encryption-failed";
    case PdfTool::Decrypt: return "pdf-decrypt:decryption-failed";
    case PdfTool::Compress: return "pdf-compress:compression-failed";
  }
  return {};
}

fs::path pdf_tool_output_dir(os::Env& env, PdfTool tool, const std::optional<std::string>& requested) {
  // An empty requested text still counts as requested and gives an empty path; only a missing one
  // leads to the default folder.
  if (requested) return fs::path(*requested);
  const fs::path base = env.documents_dir().value_or(fs::path());
  return base / "PlovArix" / std::string(pdf_tool_folder_segment(tool));
}

std::optional<std::string_view> path_file_stem(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return *name;
  return name->substr(0, dot);
}

bool has_pdf_extension(std::string_view path) {
  const auto name = last_component(path);
  if (!name) return false;
  const std::size_t dot = name->rfind('.');
  // A name that merely starts with its only dot has no extension, so a file called ".pdf" is
  // refused; path_file_stem follows the same rule and keeps such a name whole.
  if (dot == std::string_view::npos || dot == 0) return false;
  return base::ascii_lower(name->substr(dot + 1)) == "pdf";
}

std::string pdf_output_file_name(PdfTool tool, std::string_view input_path) {
  const auto stem = path_file_stem(input_path);
  // Linux file names can hold arbitrary bytes, so a stem that is not valid UTF-8 is replaced as a
  // whole.
  std::string name = stem && base::is_valid_utf8(*stem) ? std::string(*stem) : std::string("document");
  for (char& c : name) {
    if (is_name_reserved_character(c)) c = '_';
  }
  // Trimming follows the replacement, and dots and blanks go last: for "a:b. .pdf" the stem "a:b.
  // " becomes "a_b. " and ends as "a_b", which Encrypt turns into "a_b_encrypted.pdf". A stem with
  // nothing left becomes "document".
  std::string_view kept = base::trim_unicode(name);
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) kept.remove_suffix(1);
  std::string out = kept.empty() ? std::string("document") : std::string(kept);
  out += pdf_output_suffix(tool);
  return out;
}

base::Result<PdfTempOutput> pdf_temp_output_path(os::Env& env, const core::data_folder::GatedFolder& folder,
                                                 PdfTool tool) {
  const std::uint64_t nanos = env.unix_time_nanos();
  const std::string prefix = ".plovarix-" + std::string(temp_word(tool)) + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(nanos) + "-";
  // Stays 0 when all 100 names were taken, so the fault detail is then built without an errno.
  int error = 0;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    const std::uint64_t counter = pdf_temp_name_counter.fetch_add(1);
    std::string name = prefix + std::to_string(counter) + ".pdf";
    // Anything at the name, a dangling link included, makes it taken.
    if (folder.folder->file_info(name, os::Follow::No)) continue;
    os::StagedFile staged(folder.folder, name);
    auto made = staged.create(0600);
    if (!made) {
      // Something took the name between the look above and the creation, so the next counter value
      // is tried.
      if (made.error().code == EEXIST) continue;
      error = made.error().code;
      break;
    }
    // Only the name and its empty file are needed here, since qpdf later writes by path.
    if (auto closed = (*made)->close(); !closed) {
      error = closed.error().code;
      break;
    }
    return PdfTempOutput{std::move(staged), folder.path / name};
  }
  return base::fail(std::string(pdf_output_failure_code(tool)) + os::output_fault_detail(error, folder.path, 0));
}

base::Result<std::string> publish_pdf_output(PdfTempOutput& temp, std::string_view folder_text,
                                             std::string_view output_name, PdfTool tool) {
  const std::string name(output_name);
  // The extension is cut off so that the number lands before it: "report_encrypted.pdf" is
  // followed by "report_encrypted_1.pdf".
  const std::string stem = name.ends_with(".pdf") ? name.substr(0, name.size() - 4) : name;
  auto used = temp.staged.publish_numbered(
      [&](unsigned n) { return n == 0 ? name : stem + "_" + std::to_string(n) + ".pdf"; }, kLastPublishNumber);
  if (!used) {
    // Looked up only after a failure, for the message; when the file cannot be examined the size
    // is given as 0.
    auto size = temp.staged.folder().file_info(temp.staged.name(), os::Follow::No);
    return base::fail(std::string(pdf_output_failure_code(tool)) +
                      os::output_fault_detail(used.error().code, temp.path.parent_path(), size ? size->size : 0));
  }
  // The output stands, but the hidden name could not be removed.
  if (temp.staged.leftover()) return base::fail(std::string(pdf_output_failure_code(tool)));
  // Built from the caller's text and not from temp.path, so the answer keeps the folder as the
  // caller spelled it.
  return (fs::path(std::string(folder_text)) / *used).string();
}

}  // namespace native_runtime::pdf
