/*
 * Decides whether an office package refers to content outside itself that would load without a
 * click. The package checks walk the zip, pick parts by name suffix and feed each one in pieces to
 * a fresh expat scanner, whose start-element handler judges the attributes. The first part that is
 * not clearly inside ends the walk with its verdict, so entry order decides which problem is
 * reported. A package that cannot be opened or parsed gives Malformed, never Inside. The XML entry
 * points run the same scanner over text already in memory.
 */
#include "native_runtime/office/package/package_links.h"

#include <expat.h>
#include <zip.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "native_runtime/core/zip_source/zip_source.h"
#include "os/env.h"

namespace native_runtime::office {

namespace {

namespace fs = std::filesystem;

// expat joins a namespace and a local name with this; neither a name nor a
// normalised attribute value can hold a raw line feed.
constexpr char kNamespaceSeparator = '\n';
// Elements and attributes are matched by namespace URI, not by prefix, so a document that binds
// another prefix to xlink is judged the same.
constexpr std::string_view kXlinkNamespace = "http://www.w3.org/1999/xlink";
constexpr std::string_view kTextNamespace = "urn:oasis:names:tc:opendocument:xmlns:text:1.0";
constexpr std::string_view kDrawNamespace = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";
constexpr std::string_view kFormNamespace = "urn:oasis:names:tc:opendocument:xmlns:form:1.0";
constexpr std::size_t kReadPiece = 64 * 1024;

// Both views point into expat's string and hold only during the handler call that received it.
struct QualifiedName {
  std::string_view space;  // empty without a namespace
  std::string_view local;
};

// For example, an xlink href arrives as the URI, a line feed and "href", and is cut at the last
// line feed. An unprefixed attribute such as TargetMode has no separator, so its space stays
// empty.
QualifiedName split_name(const XML_Char* name) {
  const std::string_view text(name);
  const std::size_t cut = text.rfind(kNamespaceSeparator);
  if (cut == std::string_view::npos) return {{}, text};
  return {text.substr(0, cut), text.substr(cut + 1)};
}

// Only `text` is lowered, so `suffix` must already be lower case: ".rels" matches
// "DOCUMENT.XML.RELS", but ".RELS" would match nothing.
bool ends_with_ascii_ci(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && base::ascii_lower(text.substr(text.size() - suffix.size())) == suffix;
}

enum class PartKind { Relationships, OpenDocument };

// One part read through expat piece by piece.
class LinkScanner {
 public:
  // The parser is null when expat cannot allocate it; feed then reports Malformed. Expat keeps
  // `this` as user data, which is why the scanner can be neither copied nor assigned.
  explicit LinkScanner(PartKind kind) : kind_(kind), parser_(XML_ParserCreateNS(nullptr, kNamespaceSeparator)) {
    if (!parser_) return;
    XML_SetUserData(parser_, this);
    XML_SetStartElementHandler(parser_, &LinkScanner::on_start);
    XML_SetStartDoctypeDeclHandler(parser_, &LinkScanner::on_doctype);
  }
  ~LinkScanner() {
    if (parser_) XML_ParserFree(parser_);
  }
  LinkScanner(const LinkScanner&) = delete;
  LinkScanner& operator=(const LinkScanner&) = delete;

  // False once the verdict is known (a link out, or a fault).
  bool feed(std::string_view bytes, bool last) {
    if (!parser_) {
      verdict_ = PackageLinks::Malformed;
      return false;
    }
    // A finished verdict stays: later pieces are not parsed and cannot change it.
    if (verdict_ != PackageLinks::Inside) return false;
    if (XML_Parse(parser_, bytes.data(), static_cast<int>(bytes.size()), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      // A stop of ours has set the verdict; any other stop is expat's error.
      if (verdict_ == PackageLinks::Inside) verdict_ = PackageLinks::Malformed;
      return false;
    }
    return verdict_ == PackageLinks::Inside;
  }

  PackageLinks verdict() const { return verdict_; }

 private:
  // XML_FALSE makes the stop final, and XML_Parse then returns an error. The verdict must be set
  // by then, as feed uses it to tell this stop from a syntax error.
  void stop(PackageLinks verdict) {
    verdict_ = verdict;
    XML_StopParser(parser_, XML_FALSE);
  }

  // Any DOCTYPE is refused at its start, before entity declarations inside it could be read and
  // expanded.
  static void XMLCALL on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<LinkScanner*>(self)->stop(PackageLinks::Malformed);
  }

  static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* self = static_cast<LinkScanner*>(user);
    // Expat may still deliver some events after a stop, and these must not replace the verdict.
    if (self->verdict_ != PackageLinks::Inside) return;
    const QualifiedName element = split_name(name);
    const bool links_out = self->kind_ == PartKind::Relationships ? relationship_links_out(element, attributes)
                                                                  : odf_element_links_out(element, attributes);
    if (links_out) self->stop(PackageLinks::External);
  }

  // Any element that names an external target, as the Word check reads them.
  static bool relationship_links_out(const QualifiedName&, const XML_Char** attributes) {
    // Attributes come in any order, so both facts are gathered before the decision. TargetMode "
    // External " counts as external after trimming and lowering; with a Type ending in
    // "/hyperlink" the same relationship passes.
    bool external = false;
    bool hyperlink = false;
    for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
      const QualifiedName attribute = split_name(at[0]);
      const std::string_view value(at[1]);
      if (attribute.local == "TargetMode") external = base::ascii_lower(base::trim_ascii(value)) == "external";
      if (attribute.local == "Type") hyperlink = value.ends_with("/hyperlink");
    }
    return external && !hyperlink;
  }

  static bool odf_element_links_out(const QualifiedName& element, const XML_Char** attributes) {
    // Hyperlinks are followed only when someone clicks them.
    const bool hyperlink = element.local == "a" && (element.space == kTextNamespace || element.space == kDrawNamespace);
    // Expat passes names and values alternately and ends the array with a null name, hence the
    // step of two.
    for (const XML_Char** at = attributes; at[0] != nullptr; at += 2) {
      const QualifiedName attribute = split_name(at[0]);
      const bool href = attribute.space == kXlinkNamespace && attribute.local == "href" && !hyperlink;
      const bool image = attribute.space == kFormNamespace && attribute.local == "image-data";
      if ((href || image) && !odf_link_inside_package(at[1])) return true;
    }
    return false;
  }

  PartKind kind_;
  XML_Parser parser_;
  PackageLinks verdict_ = PackageLinks::Inside;
};

PackageLinks scan_text(PartKind kind, std::string_view xml) {
  LinkScanner scanner(kind);
  scanner.feed(xml, true);
  return scanner.verdict();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one level only: "%41" gives 4 * 16 + 1 = 65, "A", while "%2541" becomes "%41" and stays
// so. A percent sign without two hex digits after it is copied unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A URI scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
bool has_scheme(std::string_view link) {
  if (link.empty() || !is_letter(link[0])) return false;
  for (std::size_t i = 1; i < link.size(); ++i) {
    const char c = link[i];
    if (c == ':') return true;
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// Reads every entry whose name ends with `suffix` (ASCII case ignored)
// through a scanner of `kind`; `part_limit` caps each part, `total_limit`
// all of them together.
PackageLinks scan_package(os::Env& env, const fs::path& path, std::string_view suffix, PartKind kind,
                          std::uint64_t part_limit, std::uint64_t total_limit) {
  auto folder = env.open_folder(path.parent_path(), {.create = false, .follow = os::Follow::Yes});
  if (!folder) return PackageLinks::Malformed;
  auto file = (*folder)->open_file(path.filename().native());
  if (!file) return PackageLinks::Malformed;
  auto size = (*file)->size();
  if (!size) return PackageLinks::Malformed;
  auto reader = core::zip_source::ZipReader::open(**file, *size);
  if (!reader) return PackageLinks::Malformed;
  zip_t* archive = reader->zip();
  const zip_int64_t entries = zip_get_num_entries(archive, 0);
  if (entries < 0) return PackageLinks::Malformed;
  std::uint64_t total = 0;
  std::vector<char> piece(kReadPiece);
  for (zip_int64_t index = 0; index < entries; ++index) {
    // The raw name is enough, since only its ASCII suffix is compared.
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    if (name == nullptr) return PackageLinks::Malformed;
    if (!ends_with_ascii_ci(name, suffix)) continue;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) != 0) return PackageLinks::Malformed;
    // The declared size is tested first, so a part that admits to being too large is refused
    // before anything is inflated. The subtraction cannot wrap, because `total` grows only by
    // amounts already checked against what was left.
    if ((stat.valid & ZIP_STAT_SIZE) && (stat.size > part_limit || stat.size > total_limit - total)) {
      return PackageLinks::TooLarge;
    }
    std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> part(
        zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0), zip_fclose);
    if (!part) return PackageLinks::Malformed;
    LinkScanner scanner(kind);
    std::uint64_t read = 0;
    while (true) {
      const zip_int64_t got = zip_fread(part.get(), piece.data(), piece.size());
      if (got < 0) return PackageLinks::Malformed;
      // A part that inflates past what it declared is judged by what came out.
      read += static_cast<std::uint64_t>(got);
      if (read > part_limit || read > total_limit - total) return PackageLinks::TooLarge;
      // A read of zero bytes is passed on as the last piece, which lets expat report a root
      // element left open or a part with no content at all.
      if (!scanner.feed(std::string_view(piece.data(), static_cast<std::size_t>(got)), got == 0)) break;
      if (got == 0) break;
    }
    if (scanner.verdict() != PackageLinks::Inside) return scanner.verdict();
    total += read;
  }
  return PackageLinks::Inside;
}

}  // namespace

PackageLinks scan_relationships_xml(std::string_view xml) { return scan_text(PartKind::Relationships, xml); }

PackageLinks scan_odf_xml(std::string_view xml) { return scan_text(PartKind::OpenDocument, xml); }

// Decoding comes before every test, so "%2e%2e/x" is judged as "../x". An empty link or a bare
// fragment refers to the document itself; a scheme or a leading slash or backslash leaves the
// package.
bool odf_link_inside_package(std::string_view link) {
  const std::string decoded = percent_decoded(base::trim_ascii(link));
  std::string_view rest = decoded;
  if (rest.empty() || rest.front() == '#') return true;
  if (has_scheme(rest) || rest.front() == '/' || rest.front() == '\\') return false;
  // The query and fragment name nothing to load beside the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  // Depth counts the folders entered so far and must never drop below zero. "Pictures/../a.png"
  // goes 1, 0, 1 and stays inside; "Pictures/../../a.png" meets its second ".." at 0 and is
  // outside. Empty and "." segments change nothing, and a backslash separates like a slash.
  std::size_t depth = 0;
  std::size_t at = 0;
  while (at <= rest.size()) {
    const std::size_t end = std::min(rest.find_first_of("/\\", at), rest.size());
    const std::string_view segment = base::trim_ascii(rest.substr(at, end - at));
    if (segment == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    at = end + 1;
  }
  return true;
}

PackageLinks check_ooxml_links(os::Env& env, const fs::path& path) {
  // The largest 64-bit value leaves the sum of the parts practically unlimited; only the cap on
  // each part applies.
  return scan_package(env, path, ".rels", PartKind::Relationships, kMaxRelationshipPartBytes, ~std::uint64_t{0});
}

PackageLinks check_odf_links(os::Env& env, const fs::path& path) {
  // One limit serves both as the cap on a part and as the cap on the sum, so many medium parts can
  // also give TooLarge.
  return scan_package(env, path, ".xml", PartKind::OpenDocument, kMaxOdfXmlBytes, kMaxOdfXmlBytes);
}

}  // namespace native_runtime::office
