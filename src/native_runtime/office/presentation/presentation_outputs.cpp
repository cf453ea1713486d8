/*
 * Handles the files and folders around a presentation's rendering: it opens the output folder,
 * derives names, makes the staging folder, finds the rendered PDF and checks it. Names pass
 * through safe_output_stem, so that user text cannot carry separators into a path. A staging
 * folder is held by an OwnedFolder, which removes it unless it was published. The fault functions
 * add a cause, such as a full disk or a missing folder, to an error code. The one state shared
 * between calls is the counter behind the staging names.
 */
#include "native_runtime/office/presentation/presentation_outputs.h"

#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/path_gate.h"
#include "native_runtime/office/file_names.h"
#include "os/env.h"
#include "os/outputs.h"
#include "payload/path_rules.h"

namespace native_runtime::office {

// Together with the process id it keeps staging names apart, both between processes and between
// runs in one process.
std::atomic<std::uint64_t> PREVIEW_WORK_COUNTER{0};

namespace {

namespace fs = std::filesystem;
namespace data_folder = core::data_folder;

constexpr std::string_view kOutputPath = "ppt-render:output-path";
constexpr std::string_view kRenderFailed = "ppt-render:render-failed";
constexpr std::size_t kMinPdfBytes = 16;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// The underscore is in the list so that it merges with its neighbours: "a _ b" becomes "a_b", not
// "a___b".
bool is_separator(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': case '_':
      return true;
    default:
      return c <= 32 || base::is_unicode_whitespace(c);
  }
}

bool is_pdf_name(std::string_view name) {
  const auto extension = split_file_name(name).extension;
  return extension && base::is_valid_utf8(*extension) && base::ascii_lower(*extension) == "pdf";
}

bool is_pdf_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The name is read from the member folder_, since the parameter has been moved from by then. This
// needs folder_ to be declared before name_ in the class.
OwnedFolder::OwnedFolder(std::shared_ptr<os::Folder> parent, PresentationFolder folder)
    : parent_(std::move(parent)), folder_(std::move(folder)), name_(folder_.path.filename().string()) {}

// Removes by name through the parent's open handle, which is why the parent is kept.
OwnedFolder::~OwnedFolder() {
  if (!published_) os::remove_tree(*parent_, name_);
}

// Refuses blank text, unsafe characters and ".." parts before anything is opened. The failures
// share one code; output_dir_fault finds the cause afterwards.
base::Result<PresentationFolder> ensure_presentation_output_dir(os::Env& env, std::string_view text) {
  if (base::trim_unicode(text).empty() || base::holds_unsafe_name_character(text) ||
      payload::path_has_parent_part(text, payload::PathStyle::Posix)) {
    return fail(kOutputPath);
  }
  auto opened = data_folder::open_gated_folder(env, text, true);
  if (!opened) return fail(kOutputPath);
  return std::move(*opened);
}

// Looks from the most exact cause to the least: an error named in the report, then a folder that
// is gone, then one that cannot be written. Empty when none applies.
std::string office_output_fault(const fs::path& folder, std::string_view report) {
  if (const int error = os::output_error_in_report(report); error != 0) {
    if (std::string detail = os::output_fault_detail(error, folder, 0); !detail.empty()) return detail;
  }
  // A folder that cannot be reached any more was removed (or its disk went).
  if (std::string gone = os::output_fault_detail(ENOENT, folder, 0); !gone.empty()) return gone;
  return os::folder_write_fault(folder);
}

// Says nothing for a blank path or one that is not allowed, so no detail about such a place gets
// into the answer.
std::string output_dir_fault(os::Env& env, std::string_view text) {
  if (base::trim_unicode(text).empty() || !data_folder::ensure_path_allowed(env, text)) return {};
  return os::folder_write_fault(fs::path(std::string(text)));
}

// Adds at most one cause: an error that already names one comes back unchanged. The detail goes at
// the end, so the code stays the start of the text.
std::string with_office_output_fault(std::string error, const fs::path& folder) {
  for (std::string_view cause : {":no-space:", ":read-only", ":folder-missing"})
    if (error.find(cause) != std::string::npos) return error;
  std::string detail = office_output_fault(folder, error);
  return error + detail;
}

// The stem "Q3: plan*" first becomes "Q3_plan_", each run of separators giving one "_", and the
// trim leaves "Q3_plan".
std::string safe_output_stem(std::string_view path_or_name) {
  auto name = payload::last_path_component(path_or_name);
  const std::string_view file_name =
      name && base::is_valid_utf8(*name) ? *name : std::string_view("presentation.pptx");
  const std::string_view stem = split_file_name(file_name).stem;

  std::string out;
  std::size_t characters = 0;
  bool in_run = false;
  // The limit counts characters, not bytes, and a run of separators counts once. next_code_point
  // moves the position on, so the continue below cannot stall the loop.
  for (std::size_t at = 0; at < stem.size() && characters < kMaxStemCharacters;) {
    const std::size_t start = at;
    const char32_t c = base::next_code_point(stem, at);
    if (is_separator(c)) {
      if (in_run) continue;
      in_run = true;
      out += '_';
    } else {
      in_run = false;
      out.append(stem.substr(start, at - start));
    }
    ++characters;
  }
  // Trimmed after the cut, which may itself have left a "_" at the end. Without leading dots the
  // result is not hidden; a stem of nothing but these characters falls back to a fixed name.
  const auto first = out.find_first_not_of("_.");
  if (first == std::string::npos) return "presentation";
  const auto last = out.find_last_not_of("_.");
  out = out.substr(first, last - first + 1);
  // Tested last, because trimming can uncover such a name.
  if (is_device_name(out)) return "presentation";
  return out;
}

// For "deck" and the tag "x" it tries "deck_x", "deck_x_1", "deck_x_2" and so on. The name is free
// when looked up but not reserved, so the caller must still publish without replacing.
base::Result<fs::path> unique_output_name(const PresentationFolder& folder, std::string_view name_source,
                                          std::string_view tag) {
  const std::string base_name = safe_output_stem(name_source) + "_" + std::string(tag);
  for (int n = 0; n < kMaxNameAttempts; ++n) {
    const std::string candidate = n == 0 ? base_name : base_name + "_" + std::to_string(n);
    auto info = folder.folder->file_info(candidate, os::Follow::No);
    // Links are not followed, so a link that points nowhere also counts as taken.
    if (info) continue;
    if (info.error().code == ENOENT) return folder.path / candidate;
    // Any other error leaves open whether the name is free, so the search stops rather than
    // guesses.
    return fail(kOutputPath);
  }
  return fail(kOutputPath);
}

// Creating the folder is itself the test for a free name, so two runs cannot end up with the same
// one. The mode keeps other users out while the work lasts.
base::Result<PresentationFolder> create_render_work_dir(const PresentationFolder& folder) {
  const std::string prefix = ".plovarix-ppt-render-" + std::to_string(::getpid()) + "-";
  // What a run that was killed left here goes first.
  os::remove_stale_staging_once(*folder.folder);
  for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
    const std::string name = prefix + std::to_string(PREVIEW_WORK_COUNTER.fetch_add(1));
    auto made = folder.folder->make_folder(name, 0700);
    if (made) return PresentationFolder{std::shared_ptr<os::Folder>(std::move(*made)), folder.path / name};
    // A taken name is worth another number; any other error ends the attempts.
    if (made.error().code != EEXIST) return fail(kOutputPath);
  }
  return fail(kOutputPath);
}

// The expected name is a cleaned one: for "My deck.pptx" it is "My_deck.pdf", while the program
// may have written "My deck.pdf". The first PDF listed is then taken instead.
base::Result<fs::path> find_rendered_pdf(const PresentationFolder& work, std::string_view input_path) {
  const std::string expected = safe_output_stem(input_path) + ".pdf";
  auto names = work.folder->list();
  if (!names) return fail(kRenderFailed);
  const std::string* first = nullptr;
  for (const auto& name : *names) {
    if (!is_pdf_name(name)) continue;
    if (base::ascii_lower(name) == base::ascii_lower(expected)) return work.path / name;
    if (first == nullptr) first = &name;
  }
  if (first == nullptr) return fail(kRenderFailed);
  return work.path / *first;
}

// Counts page objects in the raw text: "/Type /Page" counts, "/Type /Pages", a node of the page
// tree, does not. Objects inside compressed streams are not seen.
std::uint64_t count_pdf_pages(std::string_view bytes) {
  constexpr std::string_view kType = "/Type";
  constexpr std::string_view kPage = "/Page";
  std::uint64_t pages = 0;
  std::size_t at = bytes.find(kType);
  while (at != std::string_view::npos) {
    std::size_t next = at + kType.size();
    while (next < bytes.size() && is_pdf_white_space(bytes[next])) ++next;
    // next is at most the size of the data, which compare accepts; the second test lets a "/Page"
    // at the very end count.
    if (bytes.compare(next, kPage.size(), kPage) == 0 &&
        (next + kPage.size() == bytes.size() || bytes[next + kPage.size()] != 's')) {
      ++pages;
    }
    // Past the token that followed, so that "/Page" is not searched again.
    at = bytes.find(kType, next + kPage.size());
  }
  return pages;
}

base::Result<RenderedPdfCheck> verify_rendered_pdf(os::Env& env, const fs::path& pdf, std::uint64_t slide_count) {
  // The office program writes a plain file; a link in its folder is refused
  // rather than followed.
  auto info = env.file_info(pdf, os::Follow::No);
  if (!info || info->kind != os::FileKind::Regular || info->size < kMinPdfBytes) return fail(kRenderFailed);
  auto bytes = env.read_file(pdf, os::Env::kUnlimited, os::Follow::No);
  if (!bytes || !bytes->starts_with("%PDF-")) return fail(kRenderFailed);

  RenderedPdfCheck check;
  check.bytes = info->size;
  const std::uint64_t pages = count_pdf_pages(*bytes);
  // Finding no page is not a failure, since a PDF may keep its page objects in compressed streams.
  // The slide count stands in, with a warning.
  if (pages == 0) {
    check.warnings.emplace_back(kPageCountUnverified);
    check.page_count = slide_count;
  } else {
    // A difference is only a warning: 12 slides and 14 pages still convert, and 14 is reported.
    if (pages != slide_count) {
      check.warnings.push_back("Rendered PDF page count (" + std::to_string(pages) + ") differs from PPT slide count (" +
                               std::to_string(slide_count) + ").");
    }
    check.page_count = pages;
  }
  return check;
}

}  // namespace native_runtime::office
