/*
 * Judges a Word package in two passes over its archive. The first pass collects names and declared
 * sizes into PackageState; the second inflates each entry and checks it by kind. Between them the
 * font table is read if there are font parts, and the required parts are looked for. The order
 * matters: the XML check needs the complete set of names, and the font check needs the records
 * from the table.
 */
#include "native_runtime/pdf/docx_write/docx_package.h"

#include <map>
#include <optional>

#include "base/strings.h"
#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_write/errors.h"
#include "native_runtime/pdf/docx_write/package_archive.h"

namespace native_runtime::pdf::docx_write {

namespace {

namespace fonts = docx_fonts;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kFontTable = "word/fontTable.xml";
constexpr std::string_view kFontRelationships = "word/_rels/fontTable.xml.rels";
constexpr std::string_view kRequiredParts[] = {"[Content_Types].xml", "_rels/.rels", "word/document.xml",
                                               "word/styles.xml"};

std::unexpected<std::string> invalid() { return base::fail(std::string(kOutputInvalid)); }
std::unexpected<std::string> large() { return base::fail(std::string(kOutputLarge)); }

// Expects a name already in lower case, as is_docx_media_entry does.
bool is_xml_part(std::string_view lower) { return lower.ends_with(".xml") || lower.ends_with(".rels"); }

// The name tests, before the name joins `names`.
bool name_allowed(std::string_view name, std::string_view lower) {
  if (name.size() > kMaxEntryNameBytes || name.find_first_of("%:\\") != std::string_view::npos) return false;
  if (name.starts_with('/')) return false;
  // Looked for anywhere in the path, so "word/media/vba.png" is refused as well as
  // "word/vbaProject.bin".
  for (const std::string_view refused : {"vba", "activex", "embeddings"}) {
    if (lower.find(refused) != std::string_view::npos) return false;
  }
  std::size_t start = 0;
  // The clamp to name.size() makes the last segment count too: in "word/.." the segments are 0 to
  // 4 and 5 to 7, the second is refused. A name such as "a..b.xml" passes, since only a whole
  // segment is compared.
  while (start <= name.size()) {
    const std::size_t slash = std::min(name.find('/', start), name.size());
    if (name.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Filled by list_entries and read_font_table, then read by check_entries. The two vectors are
// indexed like the archive, so both passes must walk it by the same index.
struct PackageState {
  std::set<std::string> names;       // every entry's name, folder entries included
  std::set<std::string> font_parts;  // font part names
  std::vector<std::string> entry_names;  // by archive index; empty for folder entries
  std::vector<bool> holding_nul;         // by archive index
  std::uint64_t total = 0;
  std::uint64_t font_total = 0;
  fonts::DocxFontRecords fonts;
};

// Pass 1: names, kinds and declared sizes, before anything is inflated.
base::Status list_entries(PackageArchive& archive, PackageState& state) {
  auto holding_nul = archive.names_holding_nul();
  if (!holding_nul) return invalid();
  state.holding_nul = std::move(*holding_nul);
  // Sized up front so that folder entries keep an empty string at their index.
  state.entry_names.resize(archive.entry_count());
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const auto entry = archive.entry(index);
    if (!entry || !archive.entry_opens(index)) return invalid();
    std::string name = docx_entry_name(entry->stored_name);
    const std::string lower = base::ascii_lower(name);
    // The insert comes last, so only an allowed name joins the set, and it fails when the same
    // name occurs twice.
    if (!name_allowed(name, lower) || state.holding_nul[index] || !state.names.insert(name).second) return invalid();
    const bool folder = entry->stored_name.ends_with('/') || entry->stored_name.ends_with('\\');
    const bool font = !folder && fonts::is_docx_font_entry(name);
    // Extensions are judged in lower case, but a font part must match its pattern in the exact
    // case stored.
    if (!folder && !is_xml_part(lower) && !lower.ends_with(".png") && !is_docx_media_entry(lower) && !font) {
      return invalid();
    }
    if (entry->declared_size > kMaxEntryBytes) return large();
    if (font) {
      state.font_parts.insert(name);
      state.font_total += entry->declared_size;
      // Count and sum are tested after this entry is added, so 32 font parts pass and a 33rd is
      // too large.
      if (state.font_parts.size() > kMaxFontParts || entry->declared_size > fonts::kEmbeddedFontMaxBytes ||
          state.font_total > kMaxFontPartsBytes) {
        return large();
      }
    }
    // Each size is at most 64 MiB here, so the sum cannot wrap.
    state.total += entry->declared_size;
    // Tested at every entry, so the walk ends at the first one over the limit: four entries of
    // 67108864 bytes reach exactly 268435456 and pass, one more byte does not.
    if (state.total > kMaxPackageBytes) return large();
    // The name is moved away here, so nothing after this line in the loop may use it.
    if (!folder) state.entry_names[index] = std::move(name);
  }
  return base::ok();
}

// One part by its exact name, within `limit` bytes.
base::Result<std::string> read_named_part(PackageArchive& archive, std::string_view name, std::uint64_t limit) {
  const auto index = archive.find(std::string(name));
  if (!index) return invalid();
  const auto entry = archive.entry(*index);
  if (!entry) return invalid();
  // The declared size is judged before the part is inflated, so an oversize part costs no memory.
  if (entry->declared_size > limit) return large();
  auto bytes = archive.read_entry(*index, entry->declared_size);
  if (!bytes) return invalid();
  if (bytes->size() > limit) return large();
  // The limits were applied to the declared size, so the real length has to agree with it.
  if (bytes->size() != entry->declared_size) return invalid();
  return std::move(*bytes);
}

// Errors are handed on as they come, so an oversize part stays "output-large" and does not turn
// into "output-invalid".
base::Status read_font_table(PackageArchive& archive, PackageState& state) {
  auto table = read_named_part(archive, kFontTable, fonts::kFontTableMaxBytes);
  if (!table) return base::fail(table.error());
  auto links = read_named_part(archive, kFontRelationships, fonts::kFontRelationshipsMaxBytes);
  if (!links) return base::fail(links.error());
  auto records = fonts::read_docx_font_table(*table, *links, state.font_parts);
  if (!records) return base::fail(records.error());
  state.fonts = std::move(*records);
  return base::ok();
}

// Pass 2: every entry's content, one entry held at a time.
base::Status check_entries(PackageArchive& archive, const PackageState& state) {
  for (std::uint64_t index = 0; index < archive.entry_count(); ++index) {
    const std::string& name = state.entry_names[index];
    if (name.empty()) continue;  // a folder entry
    const auto entry = archive.entry(index);
    if (!entry) return invalid();
    // Reading is tied to the declared size that the first pass added up; any other length is
    // refused.
    auto bytes = archive.read_entry(index, entry->declared_size);
    if (!bytes || bytes->size() != entry->declared_size) return invalid();
    const std::string lower = base::ascii_lower(name);
    // The PNG branch below leaves this as it is, so a default status has to count as success.
    base::Status checked;
    if (is_xml_part(lower)) {
      checked = check_docx_xml_part(*bytes, name, state.names);
    } else if (const auto font = state.fonts.find(name); font != state.fonts.end()) {
      // Font parts are sure to be found in the records, because read_docx_font_table fails unless
      // each has one; none falls through to the PNG test.
      checked = fonts::check_docx_embedded_font(
          std::span(reinterpret_cast<std::uint8_t*>(bytes->data()), bytes->size()), font->second);
    } else if (is_docx_media_entry(lower)) {
      checked = check_docx_jpeg(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    } else if (!bytes->starts_with(kPngSignature)) {
      // Whatever is left can only be a PNG by the first pass's name test, and only its signature
      // is looked at.
      return invalid();
    }
    if (!checked) return checked;
  }
  return base::ok();
}

}  // namespace

base::Status check_docx_package(os::ReadableFile& file) {
  const auto archive = PackageArchive::open(file);
  if (!archive) return invalid();
  // The count is bounded before any work that grows with it.
  if (archive->entry_count() < kMinPackageEntries || archive->entry_count() > kMaxPackageEntries) return invalid();
  PackageState state;
  if (auto listed = list_entries(*archive, state); !listed) return listed;
  // Without font parts the font table is not required, and one that is present gets only the
  // general XML check.
  if (!state.font_parts.empty()) {
    if (auto table = read_font_table(*archive, state); !table) return table;
  }
  for (const std::string_view part : kRequiredParts) {
    // The names are compared in exact case, and their absence is found before any general content
    // check begins.
    if (!state.names.contains(std::string(part))) return invalid();
  }
  return check_entries(*archive, state);
}

base::Status check_docx_package(os::Env& env, const std::filesystem::path& path) {
  const auto fail_path = [] { return base::fail(std::string(kOutputPath)); };
  // The file is opened by name within its parent folder, so the path must have both; "/" alone or
  // a trailing slash is refused.
  if (!path.is_absolute() || !path.has_filename()) return fail_path();
  auto folder = env.open_folder(path.parent_path(), {.follow = os::Follow::Yes});
  if (!folder) return fail_path();
  auto file = (*folder)->open_file(path.filename().native());
  if (!file) return fail_path();
  return check_docx_package(**file);
}

}  // namespace native_runtime::pdf::docx_write
