/*
 * Decides whether a workbook may go to the office program, and whether an .xlsx carries the marks
 * of WPS Office. Validation runs from cheap to costly: path text, extension, file facts, leading
 * bytes, then the package's links. The first failing step gives the error code, and a pass yields
 * the canonical path that later steps open. The WPS test is separate and reads a few package parts
 * into memory, with a cap on each.
 */
#include "native_runtime/office/excel/excel_input.h"

#include <zip.h>

#include <array>
#include <memory>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/zip_source/zip_source.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/package/package_links.h"
#include "payload/path_rules.h"

namespace native_runtime::office::excel {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidInput = "excel-render:invalid-input";
constexpr std::string_view kCompoundFileSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::string_view kZipSignature = "PK\x03\x04";
constexpr std::array<std::string_view, 3> kWpsParts{"docProps/app.xml", "docProps/custom.xml", "xl/workbook.xml"};
// Kept in lower case because the part's text is lower-cased before the search; a marker with a
// capital would not match.
constexpr std::array<std::string_view, 3> kWpsMarkers{"wps office", "ksoproductbuildver", kWpsServiceHost};

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

std::optional<std::string> lower_extension(std::string_view path) {
  const auto extension = path_extension(path);
  if (!extension || !base::is_valid_utf8(*extension)) return std::nullopt;
  return base::ascii_lower(*extension);
}

// The part's text, or none when it is missing, larger than the cap or unreadable.
std::optional<std::string> read_small_part(zip_t* archive, std::string_view name) {
  const std::string entry(name);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat(archive, entry.c_str(), 0, &stat) != 0) return std::nullopt;
  // The declared size counts only when libzip marks it valid; the read below enforces the cap in
  // either case.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kMaxWpsPartBytes) return std::nullopt;
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> file(zip_fopen(archive, entry.c_str(), 0), zip_fclose);
  if (!file) return std::nullopt;
  // One byte past the cap tells a part that lied about its size.
  std::string bytes(kMaxWpsPartBytes + 1, '\0');
  std::size_t filled = 0;
  // zip_fread may deliver less than asked for, so reading goes on until the end, an error or a
  // full buffer. With the cap at 524288 the buffer holds 524289 bytes, and filling it means the
  // part is too large.
  while (filled < bytes.size()) {
    const zip_int64_t got = zip_fread(file.get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxWpsPartBytes) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

}  // namespace

base::Result<ExcelToPdfInput> validate_excel_input(os::Env& env, std::string_view path) {
  // A NUL would cut the path short in system calls, which would then see a different name from the
  // one checked here.
  if (base::trim_unicode(path).empty() || path.find('\0') != std::string_view::npos) return fail(kInvalidInput);
  const auto extension = lower_extension(path);
  if (!extension || (*extension != "xls" && *extension != "xlsx" && *extension != "ods")) {
    return fail("excel-render:invalid-extension");
  }
  const fs::path given{std::string(path)};
  // The last component is not followed, so a symbolic link given as the workbook fails the Regular
  // test. Links among its parent folders are allowed, and canonical() resolves them below.
  auto info = env.file_info(given, os::Follow::No);
  if (!info) return fail("excel-render:input-not-found");
  if (info->kind != os::FileKind::Regular || info->size == 0) return fail(kInvalidInput);
  if (info->size > kMaxWorkbookBytes) return fail("excel-render:input-too-large");
  std::error_code error;
  fs::path canonical = fs::canonical(given, error);
  if (error) return base::fail(excel_invalid_input_error(os::OsError{error.value()}));

  // Eight bytes hold the longer of the two signatures. A shorter file gives a shorter view, which
  // then fails starts_with.
  std::array<char, 8> head{};
  auto read = env.read_file_into(canonical, head);
  if (!read) return base::fail(excel_read_error(read.error()));
  const std::string_view bytes(head.data(), *read);
  // .xlsx and .ods are both ZIP packages and share a signature, so this test cannot tell one from
  // the other.
  const std::string_view signature = *extension == "xls" ? kCompoundFileSignature : kZipSignature;
  if (!bytes.starts_with(signature)) return fail("excel-render:invalid-workbook");
  // The binary workbook has no package to look into: the office program's
  // own settings and its lack of a network keep its links unloaded.
  if (*extension != "xls") {
    const PackageLinks links =
        *extension == "ods" ? check_odf_links(env, canonical) : check_ooxml_links(env, canonical);
    switch (links) {
      case PackageLinks::Inside: break;
      case PackageLinks::External: return fail("excel-render:external-content");
      case PackageLinks::TooLarge: return fail("excel-render:input-too-large");
      case PackageLinks::Malformed: return fail("excel-render:invalid-workbook");
    }
  }

  ExcelToPdfInput input;
  const auto name = payload::last_path_component(canonical.native());
  input.name = name && base::is_valid_utf8(*name) ? std::string(*name) : std::string(kFallbackWorkbookName);
  input.size = info->size;
  input.path = std::move(canonical);
  return input;
}

bool is_wps_workbook(os::Env& env, const fs::path& path) {
  // A path without a usable extension gives none, which also differs from "xlsx".
  if (lower_extension(path.native()) != "xlsx") return false;
  auto folder = env.open_folder(path.parent_path(), {.create = false, .follow = os::Follow::Yes});
  if (!folder) return false;
  auto file = (*folder)->open_file(path.filename().native());
  if (!file) return false;
  auto size = (*file)->size();
  if (!size) return false;
  auto reader = core::zip_source::ZipReader::open(**file, *size);
  if (!reader) return false;
  for (const auto part : kWpsParts) {
    auto bytes = read_small_part(reader->zip(), part);
    // A missing or oversized part does not settle the answer; the next one may still hold a
    // marker. For example, "WPS Office" in docProps/app.xml is found as "wps office".
    if (!bytes) continue;
    const std::string text = base::ascii_lower(base::utf8_lossy(*bytes));
    for (const auto marker : kWpsMarkers) {
      if (text.find(marker) != std::string::npos) return true;
    }
  }
  return false;
}

std::string excel_invalid_input_error(const os::OsError&) { return std::string(kInvalidInput); }

std::string excel_read_error(const os::OsError&) { return "excel-render:read-failed"; }

}  // namespace native_runtime::office::excel
