/*
 * Reads the two XML parts that tie embedded fonts to a Word document and returns one record per
 * font part, with the font's name and key. The relationships go first, because the font table
 * names its fonts only by relationship Id and the second reader looks those up in the first one's
 * map. Each reader stops the XML stream at the first thing it refuses. Closing count checks then
 * make font parts, relationships and embed elements match one to one.
 */
#include <utility>

#include "base/hex.h"
#include "native_runtime/pdf/docx_fonts/docx_fonts.h"
#include "native_runtime/pdf/docx_fonts/errors.h"
#include "native_runtime/pdf/docx_fonts/xml_stream.h"

namespace native_runtime::pdf::docx_fonts {

namespace {

constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kFontRelationshipType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/font";
constexpr std::size_t kMaxFontRelationships = 32;
constexpr std::string_view kEmbedKinds[] = {"w:embedRegular", "w:embedBold", "w:embedItalic", "w:embedBoldItalic"};

std::unexpected<std::string> invalid() { return base::fail(std::string(kOutputInvalid)); }

// The pointer leads into the map, so it is good only while that map lives; null means the
// attribute is absent, which differs from an empty value.
const std::string* find(const std::map<std::string, std::string>& values, std::string_view key) {
  const auto it = values.find(std::string(key));
  return it == values.end() ? nullptr : &it->second;
}

// Relationship Id -> font part name.
class RelationshipsReader : public XmlEvents {
 public:
  // Only a reference to the set is kept, so it must outlive the reader.
  explicit RelationshipsReader(const std::set<std::string>& font_parts) : font_parts_(font_parts) {}

  bool on_start(const XmlStartTag& tag) override {
    if (xml_local_name(tag.name) != "Relationship") return true;
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    const std::string* id = find(*values, "Id");
    const std::string* target = find(*values, "Target");
    const std::string* type = find(*values, "Type");
    const std::string* mode = find(*values, "TargetMode");
    if (!id || id->empty() || id->size() > 64 || !target || !type || *type != kFontRelationshipType) return false;
    if (mode && *mode != "Internal") return false;
    // The target is taken as relative to the word folder: "fonts/font1.odttf" becomes
    // "word/fonts/font1.odttf", which must then be a font part found in the archive.
    std::string part = "word/" + *target;
    if (!is_docx_font_entry(part) || !font_parts_.contains(part)) return false;
    // Tested before the insert, so 32 relationships pass and the next one stops the reading.
    if (parts.size() >= kMaxFontRelationships) return false;
    // A repeated Id makes the insert fail and so stops the reading. Two Ids for one part get
    // through here, but the font table can never use both, so complete() refuses them.
    return parts.emplace(*id, std::move(part)).second;
  }
  bool on_end(std::string_view, bool) override { return true; }

  std::map<std::string, std::string> parts;

 private:
  const std::set<std::string>& font_parts_;
};

// Follows the font table with a depth count and the name of the open font entry, and turns each
// embed element into a record keyed by font part name.
class FontTableReader : public XmlEvents {
 public:
  explicit FontTableReader(const std::map<std::string, std::string>& relationships) : relationships_(relationships) {}

  bool on_start(const XmlStartTag& tag) override {
    const std::string_view local = xml_local_name(tag.name);
    // The count before the increment is 0 for the root alone. Expat reports an end for empty
    // elements too, so on_end brings the count back for every start.
    const bool at_root = depth_++ == 0;
    if (local == "fonts") return !root_seen_ && at_root && take_root(tag);
    if (at_root) return false;  // the root is w:fonts or nothing
    if (local == "font") return open_font(tag);
    // Matched on the local name so that an unknown embed element, or one under another prefix,
    // reaches take_embed and is refused there instead of being passed over.
    if (local.starts_with("embed")) return take_embed(tag);
    return true;
  }

  bool on_end(std::string_view name, bool) override {
    --depth_;
    if (xml_local_name(name) == "font") current_.reset();
    return true;
  }

  // Each accepted embed adds one record for a new part, so equal counts mean that no relationship
  // is left unused.
  bool complete() const {
    return root_seen_ && !current_ && records.size() == relationships_.size();
  }

  DocxFontRecords records;

 private:
  bool take_root(const XmlStartTag& tag) {
    if (tag.name != "w:fonts") return false;
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    // Expat does no namespace processing here, so the declarations arrive as plain attributes.
    // Pinning both prefixes lets the later code compare names such as "w:font" and "r:id"
    // literally.
    const std::string* w = find(*values, "xmlns:w");
    const std::string* r = find(*values, "xmlns:r");
    if (!w || *w != kWordNamespace || !r || *r != kRelationshipsNamespace) return false;
    root_seen_ = true;
    return true;
  }

  bool open_font(const XmlStartTag& tag) {
    // Font entries may not nest: a second one before the first has ended is refused.
    if (tag.name != "w:font" || current_) return false;
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    const std::string* name = find(*values, "w:name");
    if (!name) return false;
    current_ = *name;
    return true;
  }

  bool take_embed(const XmlStartTag& tag) {
    // Fonts with other names may be listed in the table, but they may not embed anything.
    if (!current_ || !is_generated_font_name(*current_)) return false;
    bool known = false;
    for (const std::string_view kind : kEmbedKinds) known = known || tag.name == kind;
    if (!known) return false;
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    const std::string* id = find(*values, "r:id");
    const std::string* key_text = find(*values, "w:fontKey");
    if (!id || !key_text) return false;
    const auto relationship = relationships_.find(*id);
    if (relationship == relationships_.end()) return false;
    const auto key = parse_font_key(*key_text);
    if (!key) return false;
    // The set is not cleared between entries, so two entries of the same name cannot both have,
    // say, "w:embedBold".
    if (!embeds_.emplace(*current_, std::string(tag.name)).second) return false;
    // Records are keyed by part, so a second embed that leads to the same part is refused.
    return records.emplace(relationship->second, DocxEmbeddedFont{*current_, *key}).second;
  }

  const std::map<std::string, std::string>& relationships_;
  std::set<std::pair<std::string, std::string>> embeds_;  // (font name, embed element)
  std::optional<std::string> current_;                     // the open font entry's name
  std::size_t depth_ = 0;
  bool root_seen_ = false;
};

}  // namespace

// Accepts numbers 1 to 99 without a leading zero: font7 and font12 pass, font07 and font100 do
// not.
bool is_docx_font_entry(std::string_view name) {
  constexpr std::string_view prefix = "word/fonts/font";
  constexpr std::string_view suffix = ".odttf";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  // The prefix holds no dot and the suffix starts with one, so the two cannot overlap and the
  // length cannot go below zero.
  const std::string_view number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (number.empty() || number.size() > 2 || number.front() == '0') return false;
  for (const char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Five letters of prefix and 24 lower-case hex digits make up the 29 characters.
bool is_generated_font_name(std::string_view name) {
  if (name.size() != 29 || !(name.starts_with("PVPdf") || name.starts_with("PVInk"))) return false;
  for (const char c : name.substr(5)) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

std::optional<FontKey> parse_font_key(std::string_view text) {
  // "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  std::string digits;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const bool hyphen_place = i == 9 || i == 14 || i == 19 || i == 24;
    // Refuses both a missing hyphen and one out of place: the digits must fill 1 to 8, 10 to 13,
    // 15 to 18, 20 to 23 and 25 to 36.
    if (hyphen_place != (text[i] == '-')) return std::nullopt;
    if (!hyphen_place) digits.push_back(text[i]);
  }
  const auto bytes = base::hex_decode(digits);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  FontKey key{};
  // The key holds the bytes in reverse order of the text: for
  // {00112233-4455-6677-8899-102030405060}, key[0] is 0x60 and key[15] is 0x00.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = (*bytes)[key.size() - 1 - i];
  return key;
}

base::Result<DocxFontRecords> read_docx_font_table(std::string_view font_table, std::string_view relationships,
                                                   const std::set<std::string>& font_parts) {
  if (font_table.size() > kFontTableMaxBytes || relationships.size() > kFontRelationshipsMaxBytes) {
    return base::fail(std::string(kOutputLarge));
  }
  RelationshipsReader links(font_parts);
  if (!stream_xml(relationships, links)) return invalid();
  FontTableReader table(links.parts);
  // Every record's part comes from font_parts, so equal sizes mean that no font part lacks a
  // record.
  if (!stream_xml(font_table, table) || !table.complete() || table.records.size() != font_parts.size()) {
    return invalid();
  }
  return std::move(table.records);
}

}  // namespace native_runtime::pdf::docx_fonts
