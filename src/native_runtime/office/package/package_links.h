#pragma once
// Whether an office package links to content outside itself, checked before
// the office program sees it: the office program loads such content while
// it converts (a linked picture from another file of the user's ends up in
// the PDF; one on a web address is fetched). An Office Open XML package
// (.pptx, .xlsx) links out through a relationship whose TargetMode is
// External (hyperlinks aside, which a conversion never follows); an
// OpenDocument package (.ods) through an xlink:href (or a form control's
// image-data) that leaves the package. The XML is read as a stream by expat
// with namespaces resolved, so another prefix bound to the same namespace
// counts the same; a document type declaration is refused, so no entity can
// hide anything. Parts are read within size limits, declared and actual.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace os {
class Env;
}

namespace native_runtime::office {

enum class PackageLinks {
  Inside,      // nothing outside the package is linked
  External,    // a link leaves the package
  Malformed,   // the archive or one of the parts read cannot be read as such
  TooLarge,    // a part read is above its limit
};

// A relationships part (".rels") above this is refused, as the Word check does.
inline constexpr std::uint64_t kMaxRelationshipPartBytes = 2u << 20;
// All XML parts of an OpenDocument package together, inflated.
inline constexpr std::uint64_t kMaxOdfXmlBytes = 1u << 30;

// The relationships parts of the Office Open XML package at `path`.
PackageLinks check_ooxml_links(os::Env& env, const std::filesystem::path& path);
// The XML parts of the OpenDocument package at `path`.
PackageLinks check_odf_links(os::Env& env, const std::filesystem::path& path);

// One relationships part's text: External when a relationship other than a
// hyperlink has TargetMode External (ASCII case ignored).
PackageLinks scan_relationships_xml(std::string_view xml);
// One OpenDocument XML part's text: External when an xlink:href (outside the
// hyperlink elements text:a and draw:a) or a form:image-data leaves the
// package.
PackageLinks scan_odf_xml(std::string_view xml);

// Whether an OpenDocument link stays inside its package: empty or a
// fragment ("#..."), else a relative path (percent escapes decoded, "/" and
// "\" both separators) that never climbs above the package's root. A scheme
// ("file:", "http:", "C:"), an absolute path or a climb out is outside.
bool odf_link_inside_package(std::string_view link);

}  // namespace native_runtime::office
