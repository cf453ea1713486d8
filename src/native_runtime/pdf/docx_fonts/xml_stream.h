#pragma once
// The one way the Word package checks read XML: expat over the whole part,
// names as written (no namespace processing), UTF-8 only. A document type
// declaration or a processing instruction stops the reader at once, so no
// entity can ever be declared; expat itself refuses repeated attributes,
// mismatched end tags and a second root. No tree is built.
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::pdf::docx_fonts {

// One start tag as the reader reports it. `attributes` are expat's
// name/value pairs, values already unescaped, ending with a null name.
struct XmlStartTag {
  std::string_view name;
  const char* const* attributes = nullptr;
  // Written as an empty-element tag ("<a/>"): it opens nothing.
  bool self_closing = false;
};

class XmlEvents {
 public:
  virtual ~XmlEvents() = default;
  // False stops the reading, which then fails.
  virtual bool on_start(const XmlStartTag& tag) = 0;
  // `closes_empty`: the end that the reader reports right after the start
  // of an empty-element tag.
  virtual bool on_end(std::string_view name, bool closes_empty) = 0;
};

// Reads all of `bytes`: false on any reader error, a document type
// declaration, a processing instruction or a handler's stop.
bool stream_xml(std::string_view bytes, XmlEvents& events);

// The name after its prefix and colon (the whole name when it has none).
std::string_view xml_local_name(std::string_view name);

// The tag's attributes by name, values unescaped: "pdf-to-word:output-invalid"
// when a name occurs twice or a name or value is not UTF-8.
base::Result<std::map<std::string, std::string>> collect_xml_attributes(const XmlStartTag& tag);

}  // namespace native_runtime::pdf::docx_fonts
