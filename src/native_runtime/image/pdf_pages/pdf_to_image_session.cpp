/*
 * Stores rendered pages in session folders under the temporary folder and loads the source PDF. A
 * session is created first; after that its id is all a caller needs, since page writes and removal
 * find the folder again on disk. A page write checks the name, the leading bytes and the session's
 * limits before it creates the file, then reads the image size from the PNG header and deletes the
 * file if that size is refused. Removal ends one session, and the purge clears the root with all
 * sessions in it.
 */
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>

#include "base/utf8.h"
#include "image_codec/png.h"
#include "native_runtime/image/pdf_pages/session_root.h"
#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxCreateAttempts = 10000;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::string_view kPdfMarker = "%PDF-";

// Shared by all sessions of the process, so two created in the same nanosecond still get different
// ids.
std::atomic<std::uint64_t> session_counter{0};

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Stops at the maximum instead of wrapping, so an enormous total still compares as over the limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Folds ASCII letters only, whatever the locale, so ".PDF" equals ".pdf". The sizes are compared
// first because std::equal reads as many characters from b as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

struct FolderTotals {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Regular files only: sub-folders and links count for neither limit.
base::Result<FolderTotals> regular_file_totals(os::Env& env, const fs::path& folder) {
  auto names = env.list_directory(folder);
  if (!names) return fail_with(kPdfToImageInvalidSession);
  FolderTotals totals;
  for (const auto& name : *names) {
    auto info = env.file_info(folder / name, os::Follow::No);
    if (!info) {
      if (info.error().code == ENOENT) continue;  // removed since the listing
      // A file that cannot be looked up refuses the whole count, because leaving it out would
      // understate the session's use.
      return fail_with(kPdfToImageInvalidSession);
    }
    if (info->kind != os::FileKind::Regular) continue;
    totals.files = saturating_add(totals.files, 1);
    totals.bytes = saturating_add(totals.bytes, info->size);
  }
  return totals;
}

}  // namespace

fs::path pdf_to_image_sessions_root(const os::Env& env) { return env.temp_dir() / kPdfToImageRootName; }

std::optional<std::uint32_t> pdf_image_page_number(std::string_view name) {
  constexpr std::string_view kPrefix = "page_", kSuffix = ".png";
  // 14 is 5 for the prefix, 5 digits and 4 for the suffix. "page_00012.png" gives 12, while
  // "page_00000.png" fails the range test below. Five digits reach 99,999 at most, so the value
  // cannot overflow.
  if (name.size() != 14 || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : name.substr(kPrefix.size(), 5)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value < 1 || value > kMaxPdfImagePageNumber) return std::nullopt;
  return value;
}

base::Result<PdfToImageSessionInfo> create_pdf_to_image_session(os::Env& env) {
  const fs::path root = pdf_to_image_sessions_root(env);
  auto root_folder = ensure_private_root(env, root);
  if (!root_folder) return fail_with(kPdfToImageSessionCreateFailed);
  // The counter moves on with each pass, so a retry after Exists uses a new id. Other failures end
  // the loop at once.
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    const std::string id = make_session_id(env.unix_time_nanos(), session_counter);
    const fs::path folder = root / id;
    switch (create_session_folder(**root_folder, id)) {
      case SessionFolder::Created:
        // The path text is for the caller's use; later calls find the session by its id.
        return PdfToImageSessionInfo{id, base::utf8_lossy(folder.native())};
      case SessionFolder::Exists:
        continue;
      case SessionFolder::Failed:
        return fail_with(kPdfToImageSessionCreateFailed);
    }
  }
  return fail_with(kPdfToImageSessionCreateFailed);
}

base::Result<fs::path> resolve_pdf_to_image_session(os::Env& env, std::string_view session_id) {
  auto folder = canonical_session_folder(env, pdf_to_image_sessions_root(env), session_id);
  if (!folder) return fail_with(kPdfToImageInvalidSession);
  return *folder;
}

base::Status remove_pdf_to_image_session(os::Env& env, std::string_view session_id) {
  // Checked before the id is joined to a path, because the lookup below already goes to the disk
  // with it.
  if (!is_session_id(session_id)) return fail_with(kPdfToImageInvalidSession);
  std::error_code error;
  (void)fs::symlink_status(pdf_to_image_sessions_root(env) / std::string(session_id), error);
  // An error, such as an absent folder, ends in success, so removing a session twice is no
  // failure. symlink_status looks at the entry itself, so a dangling link is not mistaken for an
  // absent folder.
  if (error) return base::ok();
  auto folder = resolve_pdf_to_image_session(env, session_id);
  if (!folder) return std::unexpected(folder.error());
  if (!remove_session_tree(env, *folder)) return fail_with(kPdfToImageSessionCleanupFailed);
  return base::ok();
}

void purge_pdf_to_image_sessions(os::Env& env) { purge_session_root(env, pdf_to_image_sessions_root(env)); }

base::Result<PdfToImagePage> write_pdf_to_image_page(os::Env& env, std::string_view session_id,
                                                     std::string_view file_name, std::span<const std::uint8_t> bytes) {
  const auto page_number = pdf_image_page_number(file_name);
  if (!page_number) return fail_with(kPdfToImageInvalidPageName);
  // The size test comes first, so the signature comparison cannot read past the end of a short
  // input.
  if (bytes.size() < kPngSignature.size() || bytes.size() > kMaxPdfImagePageBytes ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return fail_with(kPdfToImageInvalidPage);
  }
  auto folder = resolve_pdf_to_image_session(env, session_id);
  if (!folder) return std::unexpected(folder.error());
  const fs::path target = *folder / std::string(file_name);
  // A stored page is not overwritten. This comes before the limits, so repeating a page in a full
  // session reports the duplicate and not the page limit.
  if (env.file_info(target, os::Follow::No)) return fail_with(kPdfToImageDuplicatePage);
  auto totals = regular_file_totals(env, *folder);
  if (!totals) return std::unexpected(totals.error());
  // Counts the files already there: with 199 stored one more is accepted, with 200 it is refused.
  if (totals->files >= kMaxPdfImageSessionFiles) return fail_with(kPdfToImageTooManyPages);
  if (saturating_add(totals->bytes, bytes.size()) > kMaxPdfImageSessionBytes) {
    return fail_with(kPdfToImageSessionTooLarge);
  }
  if (auto written = write_new_page_file(env, target, bytes); !written) {
    // The system's error text is added only when the failure came after the file was created.
    if (!written.error().created) return fail_with(kPdfToImagePageWriteFailed);
    return base::fail(std::string(kPdfToImagePageWriteFailed) + ":" + written.error().text);
  }
  // Both sides may reach 16,384, but the area is capped as well: 8000 × 5000 is exactly 40,000,000
  // and passes, 8000 × 5001 does not.
  auto header = image_codec::read_png_header(bytes, image_codec::DecodeLimits{});
  if (!header || header->width == 0 || header->height == 0 || header->width > kMaxPdfImagePageSide ||
      header->height > kMaxPdfImagePageSide ||
      std::uint64_t{header->width} * header->height > kMaxPdfImagePagePixels) {
    // Left in place, the refused page would use up the session's limits and block another try
    // under the same name.
    base::ignore_result(env.remove(target), "cleanup; the failure is returned");
    return fail_with(kPdfToImageInvalidPage);
  }
  return PdfToImagePage{*page_number, base::utf8_lossy(target.native()), header->width, header->height,
                        bytes.size()};
}

base::Result<std::vector<std::uint8_t>> read_pdf_to_image_source(os::Env& env, std::string_view path_text) {
  // System calls end a path at its first NUL, so the file opened would not be the one the full
  // text names.
  if (path_text.find('\0') != std::string_view::npos) return fail_with(kPdfToImageInvalidPdf);
  const fs::path path{std::string(path_text)};
  auto info = env.file_info(path, os::Follow::No);
  // Looked up without following, so a path that ends in a link is refused. Links among its parent
  // folders are resolved by canonical below.
  if (!info || info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) {
    return fail_with(kPdfToImageInvalidPdf);
  }
  std::error_code error;
  const fs::path canonical = fs::canonical(path, error);
  if (error) return fail_with(kPdfToImageInvalidPdf);
  const std::string extension = canonical.extension().string();
  if (!ascii_iequals(extension, ".pdf")) return fail_with(kPdfToImageInvalidPdf);
  if (info->size < kMinPdfSourceBytes) return fail_with(kPdfToImageInvalidPdf);
  if (info->size > kMaxPdfSourceBytes) return fail_with(kPdfToImagePdfTooLarge);
  // Straight into the answer's buffer; one byte more shows a file that grew.
  std::vector<std::uint8_t> bytes(info->size + 1);
  auto count = env.read_file_into(canonical, std::span(reinterpret_cast<char*>(bytes.data()), bytes.size()));
  if (!count) return fail_with(kPdfToImageInvalidPdf);
  if (*count > info->size) {
    // Grown since its size was read: read again, through the limit.
    auto content = env.read_file(canonical, kMaxPdfSourceBytes, os::Follow::No);
    if (!content) {
      return fail_with(content.error().code == EFBIG ? kPdfToImagePdfTooLarge : kPdfToImageInvalidPdf);
    }
    bytes.assign(content->begin(), content->end());
  } else {
    // An unchanged file fills all but the spare byte, which is dropped here; one that shrank is
    // cut to what was read.
    bytes.resize(*count);
  }
  // The marker need not come first but must lie wholly inside the window, so in a long file it can
  // start at offset 1019 at the latest. The min keeps the view within a shorter file.
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kPdfMarkerWindow));
  if (head.find(kPdfMarker) == std::string_view::npos) return fail_with(kPdfToImageInvalidPdf);
  return bytes;
}

}  // namespace native_runtime::image
