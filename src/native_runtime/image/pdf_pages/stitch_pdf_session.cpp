/*
 * Keeps rendered PNG pages in one private folder per session, from its creation through the page
 * writes to its removal. The caller gets an id back, and writing and removing both turn that id
 * into a canonical folder through resolve_stitch_pdf_session_dir, so an id refused there reaches
 * neither. Failures are the header's fixed codes. The id counter is the one thing kept in memory
 * between calls; the sessions themselves live on disk.
 */
#include "native_runtime/image/pdf_pages/stitch_pdf_session.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "base/utf8.h"
#include "image_codec/png.h"
#include "native_runtime/image/pdf_pages/session_root.h"
#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

// Bounds the tries on taken names; each try costs one counter value and one folder creation.
constexpr int kMaxCreateAttempts = 10000;
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Shared by all sessions of the process, so two ids made in the same 100 ns clock step still
// differ.
std::atomic<std::uint64_t> session_counter{0};

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Pads to four digits so that names sort in page order: 7 gives page_0007.png and 100 gives
// page_0100.png. The min keeps the unsigned subtraction from wrapping on a longer number.
std::string page_file_name(std::uint32_t page_number) {
  std::string digits = std::to_string(page_number);
  return "page_" + std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits + ".png";
}

// The size test has to come first, because std::equal reads eight bytes from `bytes` however short
// it is.
bool starts_with_png_signature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kPngSignature.size() && std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin());
}

}  // namespace

fs::path stitch_pdf_sessions_root(const os::Env& env) { return env.temp_dir() / kStitchPdfRootName; }

base::Result<StitchPdfSession> create_image_stitch_pdf_session(os::Env& env) {
  const fs::path root = stitch_pdf_sessions_root(env);
  auto root_folder = ensure_private_root(env, root);
  if (!root_folder) return fail_with(kStitchPdfSessionCreateFailed);
  for (int attempt = 0; attempt < kMaxCreateAttempts; ++attempt) {
    // Made like the hidden names of stitched outputs: the clock in 100 ns steps.
    const std::string id = make_session_id(env.unix_time_nanos() / 100 * 100, session_counter);
    const fs::path folder = root / id;
    switch (create_session_folder(**root_folder, id)) {
      case SessionFolder::Created:
        return StitchPdfSession{id, base::utf8_lossy(folder.native())};
      case SessionFolder::Exists:
        // Continues the for loop, not the switch: the next try draws a new counter value and with
        // it a new id.
        continue;
      case SessionFolder::Failed:
        return fail_with(kStitchPdfSessionCreateFailed);
    }
  }
  return fail_with(kStitchPdfSessionCreateFailed);
}

base::Result<fs::path> resolve_stitch_pdf_session_dir(os::Env& env, std::string_view session_id) {
  auto folder = canonical_session_folder(env, stitch_pdf_sessions_root(env), session_id);
  if (!folder) return fail_with(kStitchPdfInvalidSession);
  return *folder;
}

base::Result<std::string> write_image_stitch_pdf_page_file(os::Env& env, std::string_view session_id,
                                                           std::uint32_t page_number,
                                                           std::span<const std::uint8_t> bytes) {
  // Settled from the arguments alone, before the id is resolved, so a refused page leaves nothing
  // on the disk.
  if (page_number < 1 || page_number > kMaxStitchPdfPages || bytes.size() > kMaxStitchPdfPageBytes ||
      !starts_with_png_signature(bytes)) {
    return fail_with(kStitchPdfInvalidPage);
  }
  auto folder = resolve_stitch_pdf_session_dir(env, session_id);
  if (!folder) return std::unexpected(folder.error());
  const fs::path page = *folder / page_file_name(page_number);
  // A page already stored under this number is not replaced: the creation fails and the bare code
  // is returned. A failure after the creation adds a colon and the system's text.
  if (auto written = write_new_page_file(env, page, bytes); !written) {
    if (!written.error().created) return fail_with(kStitchPdfPageWriteFailed);
    return base::fail(std::string(kStitchPdfPageWriteFailed) + ":" + written.error().text);
  }
  // The signature proves no more than the first eight bytes, so the dimensions are read as well.
  // Their product is taken in 64 bits, since 65536 x 65536 would wrap to 0 in 32 bits and pass the
  // limit. The file exists by now and must be deleted on refusal, or its page number would stay
  // taken.
  auto header = image_codec::read_png_header(bytes, image_codec::DecodeLimits{});
  if (!header || header->width == 0 || header->height == 0 ||
      std::uint64_t{header->width} * header->height > kMaxStitchPdfPagePixels) {
    base::ignore_result(env.remove(page), "cleanup; the failure is returned");
    return fail_with(kStitchPdfInvalidPage);
  }
  return base::utf8_lossy(page.native());
}

// Resolving needs an existing folder, so removing the same session a second time gives the
// invalid-session code, not success.
base::Status remove_image_stitch_pdf_session(os::Env& env, std::string_view session_id) {
  auto folder = resolve_stitch_pdf_session_dir(env, session_id);
  if (!folder) return std::unexpected(folder.error());
  if (!remove_session_tree(env, *folder)) return fail_with(kStitchPdfSessionCleanupFailed);
  return base::ok();
}

void purge_image_stitch_pdf_sessions(os::Env& env) { purge_session_root(env, stitch_pdf_sessions_root(env)); }

}  // namespace native_runtime::image
