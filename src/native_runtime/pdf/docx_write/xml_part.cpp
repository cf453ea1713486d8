/*
 * Checks one XML part of a Word package while it is streamed, without building a tree. The part's
 * name decides its kind, and the kind decides which root element is expected and which extra rules
 * hold. The reader refuses at the first element that breaks a rule, and a final test catches what
 * was missing altogether, such as a body or the main document's declaration. Relationship targets
 * are resolved against the package's own entry names.
 */
#include <map>
#include <optional>

#include "base/strings.h"
#include "native_runtime/pdf/docx_fonts/xml_stream.h"
#include "native_runtime/pdf/docx_write/docx_package.h"
#include "native_runtime/pdf/docx_write/errors.h"

namespace native_runtime::pdf::docx_write {

namespace {

using docx_fonts::collect_xml_attributes;
using docx_fonts::xml_local_name;
using docx_fonts::XmlStartTag;

constexpr std::string_view kMainDocumentType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
// Looked for as substrings, because a relationship type is a long URI that ends with such a word.
constexpr std::string_view kRefusedRelationshipTypes[] = {"oleObject", "attachedTemplate", "aFChunk", "vbaProject"};

enum class PartKind { ContentTypes, Document, Styles, Relationships, Other };

PartKind kind_of(std::string_view name) {
  if (name == "[Content_Types].xml") return PartKind::ContentTypes;
  if (name == "word/document.xml") return PartKind::Document;
  if (name == "word/styles.xml") return PartKind::Styles;
  if (name.ends_with(".rels")) return PartKind::Relationships;
  return PartKind::Other;
}

// None means that any root is accepted.
std::optional<std::string_view> expected_root(PartKind kind) {
  switch (kind) {
    case PartKind::ContentTypes: return "Types";
    case PartKind::Document: return "document";
    case PartKind::Styles: return "styles";
    case PartKind::Relationships: return "Relationships";
    case PartKind::Other: return std::nullopt;
  }
  return std::nullopt;
}

// A relationship target that stays inside the package: relative, no
// fragment, query, escape, scheme or drive, no empty or ".." component.
bool target_is_plain(std::string_view target) {
  if (target.find_first_of("#%:?\\") != std::string_view::npos || target.starts_with('/')) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = target.find('/', start);
    // With no further slash the length is npos, which takes the rest. "media/image1.png" passes as
    // two parts, while "a//b", "media/" and an empty target each give an empty part and fail.
    const std::string_view part = target.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Keeps the state of one pass, so each part needs a new reader. It stores a view of the name and a
// reference to the entry set, and both must outlive it.
class PartReader : public docx_fonts::XmlEvents {
 public:
  PartReader(std::string_view name, const std::set<std::string>& entries)
      : name_(name), kind_(kind_of(name)), entries_(entries) {}

  bool on_start(const XmlStartTag& tag) override {
    const std::string_view local = xml_local_name(tag.name);
    if (depth_ == 0) {
      // Depth falls back to 0 after the root closes, so a second element met there is a second
      // root.
      if (++roots_ > 1) return false;
      const auto root = expected_root(kind_);
      if (root && local != *root) return false;
    }
    // Only elements that stay open count towards the depth, matching on_end, which ignores the end
    // of an empty element.
    if (!tag.self_closing && ++depth_ > kMaxXmlDepth) return false;
    if (kind_ == PartKind::ContentTypes && local == "Override" && !take_override(tag)) return false;
    if (kind_ == PartKind::Document && local == "body") body_seen_ = true;
    // Applied in parts of every kind, not only in ".rels" ones.
    if (local == "Relationship" && !take_relationship(tag)) return false;
    return true;
  }

  bool on_end(std::string_view, bool closes_empty) override {
    if (closes_empty) return true;  // an empty-element tag opened nothing
    if (depth_ == 0) return false;
    --depth_;
    return true;
  }

  // Covers what no single event can refuse: no root at all, elements left open, a document without
  // a body, or content types that never declare the main document.
  bool complete() const {
    return roots_ == 1 && depth_ == 0 && (kind_ != PartKind::Document || body_seen_) &&
           (kind_ != PartKind::ContentTypes || main_declared_);
  }

 private:
  bool take_override(const XmlStartTag& tag) {
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    for (const auto& [key, value] : *values) {
      // Tests every attribute value of every Override in lower case, before the part name is
      // looked at, so a macro-enabled type is refused for other parts too.
      if (base::ascii_lower(value).find("macroenabled") != std::string::npos) return false;
    }
    const auto part = values->find("PartName");
    if (part == values->end() || part->second != "/word/document.xml") return true;
    const auto type = values->find("ContentType");
    if (type == values->end() || type->second != kMainDocumentType) return false;
    main_declared_ = true;
    return true;
  }

  bool take_relationship(const XmlStartTag& tag) {
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    if (const auto type = values->find("Type"); type != values->end()) {
      for (const std::string_view refused : kRefusedRelationshipTypes) {
        if (type->second.find(refused) != std::string::npos) return false;
      }
    }
    // A missing mode is accepted as internal; any other value, "External" included, is refused.
    if (const auto mode = values->find("TargetMode"); mode != values->end() && mode->second != "Internal") {
      return false;
    }
    const auto target = values->find("Target");
    if (target == values->end() || !target_is_plain(target->second)) return false;
    std::string resolved;
    // Targets are relative to the folder above "_rels": in "word/_rels/document.xml.rels",
    // "media/image1.png" becomes "word/media/image1.png". The package's own "_rels/.rels" has no
    // slash before "_rels", so its targets stay as they are.
    if (const auto rels = name_.rfind("/_rels/"); rels != std::string_view::npos) {
      resolved = std::string(name_.substr(0, rels)) + "/";
    }
    resolved += target->second;
    return entries_.contains(resolved);
  }

  std::string_view name_;
  PartKind kind_;
  const std::set<std::string>& entries_;
  int depth_ = 0;
  int roots_ = 0;
  bool body_seen_ = false;
  bool main_declared_ = false;
};

}  // namespace

base::Status check_docx_xml_part(std::string_view bytes, std::string_view part_name,
                                 const std::set<std::string>& entry_names) {
  PartReader reader(part_name, entry_names);
  // Both tests are needed: a stream can be read to its end without a fault and still lack a
  // required element.
  if (!docx_fonts::stream_xml(bytes, reader) || !reader.complete()) return base::fail(std::string(kOutputInvalid));
  return base::ok();
}

}  // namespace native_runtime::pdf::docx_write
