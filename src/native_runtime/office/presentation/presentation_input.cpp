/*
 * Decides whether a presentation may be handed to the office program. The cheap checks come first:
 * the path's text, the extension, then the file's kind and size. Next the whole file is read and
 * searched for ZIP central-directory headers, whose normalised names show whether it is a
 * presentation and how many slides it has. The check for links out of the package comes last,
 * since it opens the file again. The first check that fails gives the answer.
 */
#include "native_runtime/office/presentation/presentation_input.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/package/package_links.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidInput = "ppt-render:invalid-input";
constexpr std::string_view kCentralHeader = "PK\x01\x02";
// The fixed part of a header; the name, the extra field and the comment follow it, with their
// lengths at offsets 28, 30 and 32.
constexpr std::size_t kCentralHeaderBytes = 46;

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Little-endian: the bytes 0x34 0x12 give 0x1234. The casts keep bytes above 0x7F from being
// sign-extended. The caller must make sure that at + 1 is inside the data.
std::uint16_t read_u16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// "\" as "/", no leading "/", no empty or "." parts; none with a ".." part.
std::optional<std::string> normalise_entry_name(std::string name) {
  // "\ppt\.\slides\slide1.xml" becomes "ppt/slides/slide1.xml".
  std::replace(name.begin(), name.end(), '\\', '/');
  std::string out;
  for (auto part : base::split_nonempty(name, '/')) {
    if (part == ".") continue;
    // The whole name is dropped rather than resolved, so "x/../ppt/presentation.xml" does not
    // count as the presentation part.
    if (part == "..") return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool contains(std::span<const std::string> names, std::string_view wanted) {
  return std::find(names.begin(), names.end(), wanted) != names.end();
}

}  // namespace

// Walks the raw bytes without using the archive's end record. offset never passes the end of the
// data, so the subtraction in the loop condition cannot wrap.
std::vector<std::string> list_zip_entry_names(std::string_view bytes) {
  std::vector<std::string> names;
  std::size_t offset = 0;
  while (bytes.size() - offset >= kCentralHeaderBytes) {
    // memchr finds the next possible signature start far faster than a byte
    // loop; the last 45 bytes cannot hold a header and are never searched.
    const std::size_t window = bytes.size() - offset - (kCentralHeaderBytes - 1);
    // With 100 bytes and offset 0 the window is 55 bytes: the last start tried is 54, and 54 + 46
    // is exactly 100. A hit therefore has a full fixed header behind it.
    const void* found = std::memchr(bytes.data() + offset, 'P', window);
    if (found == nullptr) break;
    offset = static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
    if (bytes.compare(offset, kCentralHeader.size(), kCentralHeader) != 0) {
      ++offset;
      continue;
    }
    const std::uint64_t name_bytes = read_u16(bytes, offset + 28);
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + kCentralHeaderBytes + name_bytes +
                              read_u16(bytes, offset + 30) + read_u16(bytes, offset + 32);
    if (end > bytes.size()) {
      // Not a real header: its lengths run past the data.
      offset += kCentralHeader.size();
      continue;
    }
    auto name = normalise_entry_name(base::utf8_lossy(bytes.substr(offset + kCentralHeaderBytes, name_bytes)));
    if (name) names.push_back(std::move(*name));
    // Jumps over the name, extra field and comment, so a signature inside them is not read as
    // another header.
    offset = static_cast<std::size_t>(end);
  }
  return names;
}

// For "ppt/slides/slide12.xml", 22 characters long, the prefix takes 16 and the suffix 4, which
// leaves "12". A name listed twice counts twice.
std::uint64_t count_slide_entries(std::span<const std::string> names) {
  constexpr std::string_view kPrefix = "ppt/slides/slide";
  constexpr std::string_view kSuffix = ".xml";
  std::uint64_t count = 0;
  for (const auto& name : names) {
    // Asks for at least one character between prefix and suffix. Without it "ppt/slides/slide.xml"
    // would count, as all_of is true for an empty range.
    if (name.size() < kPrefix.size() + 1 + kSuffix.size()) continue;
    const std::string lower = base::ascii_lower(name);
    if (!lower.starts_with(kPrefix) || !lower.ends_with(kSuffix)) continue;
    const std::string_view number =
        std::string_view(lower).substr(kPrefix.size(), lower.size() - kPrefix.size() - kSuffix.size());
    if (std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) ++count;
  }
  return count;
}

// Compared exactly, case included, unlike the slide names.
bool has_content_types_entry(std::span<const std::string> names) { return contains(names, "[Content_Types].xml"); }

bool has_presentation_entry(std::span<const std::string> names) { return contains(names, "ppt/presentation.xml"); }

base::Result<ValidatedPresentation> validate_presentation_input(os::Env& env, std::string_view path) {
  // The system ends a path at a NUL, so a text holding one would be checked as one name and opened
  // as another.
  if (base::trim_unicode(path).empty() || path.find('\0') != std::string_view::npos) return fail(kInvalidInput);
  const auto extension = path_extension(path);
  if (!extension || !base::is_valid_utf8(*extension) || base::ascii_lower(*extension) != "pptx") {
    return fail("ppt-render:invalid-extension");
  }
  const fs::path given{std::string(path)};
  // The last component is not followed, so a symbolic link is refused below as not being a regular
  // file.
  auto info = env.file_info(given, os::Follow::No);
  if (!info) return fail("ppt-render:input-not-found");
  if (info->kind != os::FileKind::Regular || info->size == 0) return fail(kInvalidInput);
  if (info->size > kMaxPresentationBytes) return fail("ppt-render:input-too-large");
  std::error_code error;
  // Resolves links in the folders above the file; the reads that follow use this path.
  fs::path canonical = fs::canonical(given, error);
  if (error) return fail(kInvalidInput);

  ValidatedPresentation record;
  const auto name = payload::last_path_component(canonical.native());
  record.file_name = name && base::is_valid_utf8(*name) ? std::string(*name) : std::string(kFallbackPresentationName);
  record.bytes = info->size;
  {
    // The limit also stops a file that grew since it was measured.
    auto bytes = env.read_file(canonical, kMaxPresentationBytes, os::Follow::No);
    if (!bytes) return fail("ppt-render:read-failed");
    if (bytes->size() < 4 || !bytes->starts_with("PK")) return fail("ppt-render:invalid-pptx");
    const auto names = list_zip_entry_names(*bytes);
    // Frees up to 200 MiB before the link check opens the package again. The names are copies and
    // stay valid.
    bytes->clear();
    bytes->shrink_to_fit();
    if (!has_content_types_entry(names) || !has_presentation_entry(names)) return fail("ppt-render:invalid-pptx");
    record.slide_count = count_slide_entries(names);
  }
  if (record.slide_count == 0) return fail("ppt-render:empty-ppt");
  if (record.slide_count > kMaxPresentationSlides) return fail("ppt-render:too-many-slides");
  // There is no default case, so a compiler can warn when a new kind of answer is not handled
  // here.
  switch (check_ooxml_links(env, canonical)) {
    case PackageLinks::Inside: break;
    case PackageLinks::External: return fail("ppt-render:external-content");
    case PackageLinks::TooLarge: return fail("ppt-render:input-too-large");
    case PackageLinks::Malformed: return fail("ppt-render:invalid-pptx");
  }
  record.canonical_path = std::move(canonical);
  return record;
}

}  // namespace native_runtime::office
