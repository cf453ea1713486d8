#pragma once
// The names and folders around one presentation rendering: the output folder
// (made and checked by the path gate), a file-system-safe stem, the first free
// result name, the private working folder the office program writes into, the
// PDF it wrote, and that PDF's page count against the slide count.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "native_runtime/core/data_folder/gated_folder.h"

namespace os {
class Env;
}

namespace native_runtime::office {

inline constexpr std::string_view kPdfTag = "ppt_to_pdf";
inline constexpr std::string_view kPreviewTag = "ppt_to_image_preview";
inline constexpr std::size_t kMaxStemCharacters = 80;
inline constexpr int kMaxNameAttempts = 10000;

inline constexpr std::string_view kPageCountUnverified =
    "PDF page count could not be verified exactly; using PPT slide count.";

// Held open with its canonical path; every name below it goes through the handle.
using PresentationFolder = core::data_folder::GatedFolder;

// A folder made inside `parent` for one run: removed with everything in it,
// never following a link, when dropped, unless it was published.
class OwnedFolder {
 public:
  OwnedFolder(std::shared_ptr<os::Folder> parent, PresentationFolder folder);
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;
  ~OwnedFolder();
  const PresentationFolder& held() const { return folder_; }
  os::Folder& folder() const { return *folder_.folder; }
  const std::filesystem::path& path() const { return folder_.path; }
  os::Folder& parent() const { return *parent_; }
  const std::string& name() const { return name_; }
  void published() { published_ = true; }

 private:
  std::shared_ptr<os::Folder> parent_;
  PresentationFolder folder_;
  std::string name_;
  bool published_ = false;
};

// Counts the working folders of this process; only their names use it.
extern std::atomic<std::uint64_t> PREVIEW_WORK_COUNTER;

struct RenderedPdfCheck {
  std::uint64_t page_count = 0;
  std::uint64_t bytes = 0;
  std::vector<std::string> warnings;
};

// The output folder made with its parents and allowed by the path gate before
// and after; every refusal is "ppt-render:output-path".
base::Result<PresentationFolder> ensure_presentation_output_dir(os::Env& env, std::string_view text);

// Why writing into the output folder `folder` failed, to follow an area's
// code (see os::output_fault_detail): what the office program's `report`
// names (a full or read-only disk), else the folder as it is now (gone,
// not writable, no block free); empty when neither tells.
std::string office_output_fault(const std::filesystem::path& folder, std::string_view report = {});
// Why an output folder that the path gate allows could not be made or
// opened, as os::folder_write_fault tells it; empty for a refused one.
std::string output_dir_fault(os::Env& env, std::string_view text);
// `error` with office_output_fault of `folder` (its own text read as the
// report), unless it already names a cause.
std::string with_office_output_fault(std::string error, const std::filesystem::path& folder);

// A non-empty stem from a path or a name: runs of blanks, control characters,
// "_" and the characters Windows refuses in names become one "_", at most 80
// characters, no leading or trailing "_" or "."; "presentation" for nothing
// left or a device name (con, prn, aux, nul, com1-9, lpt1-9).
std::string safe_output_stem(std::string_view path_or_name);

// The first of stem_tag, stem_tag_1 ... stem_tag_9999 at which nothing (not
// even a dangling link) stands in `folder`; checks only, creates nothing.
// "ppt-render:output-path" when none is free or a check fails.
base::Result<std::filesystem::path> unique_output_name(const PresentationFolder& folder, std::string_view name_source,
                                                       std::string_view tag);

// A new empty 0700 folder ".plovarix-ppt-render-<pid>-<counter>" in `folder`,
// held open; "ppt-render:output-path" when none could be made.
base::Result<PresentationFolder> create_render_work_dir(const PresentationFolder& folder);

// The PDF the office program wrote into `work`: the one named after the
// input's stem (ASCII case ignored), else the first PDF listed;
// "ppt-render:render-failed" when there is none.
base::Result<std::filesystem::path> find_rendered_pdf(const PresentationFolder& work, std::string_view input_path);

// Page objects ("/Type /Page", not "/Pages") found by a text scan; pages
// inside compressed object streams are not seen.
std::uint64_t count_pdf_pages(std::string_view bytes);

// A regular file of at least 16 bytes that starts "%PDF-", its size and its
// page count checked against the slides (with the warnings the result shows);
// "ppt-render:render-failed" otherwise.
base::Result<RenderedPdfCheck> verify_rendered_pdf(os::Env& env, const std::filesystem::path& pdf,
                                                   std::uint64_t slide_count);

}  // namespace native_runtime::office
