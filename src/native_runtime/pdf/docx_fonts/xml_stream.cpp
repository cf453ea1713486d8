#include "native_runtime/pdf/docx_fonts/xml_stream.h"

#include <expat.h>

#include <climits>
#include <memory>

#include "base/utf8.h"
#include "native_runtime/pdf/docx_fonts/errors.h"

namespace native_runtime::pdf::docx_fonts {

namespace {

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

struct Reading {
  XML_Parser parser = nullptr;
  std::string_view bytes;
  XmlEvents* events = nullptr;
};

void stop(Reading& reading) { XML_StopParser(reading.parser, XML_FALSE); }

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reading = *static_cast<Reading*>(data);
  // The whole buffer goes to the parser in one call, so the event's byte
  // index is a place in `bytes`: the tag ends with "/>" when it is empty.
  const XML_Index at = XML_GetCurrentByteIndex(reading.parser);
  const int count = XML_GetCurrentByteCount(reading.parser);
  bool self_closing = false;
  if (at >= 0 && count >= 2 && static_cast<std::size_t>(at) + count <= reading.bytes.size()) {
    self_closing = reading.bytes[static_cast<std::size_t>(at) + count - 2] == '/';
  }
  if (!reading.events->on_start(XmlStartTag{name, attributes, self_closing})) stop(reading);
}

void on_end(void* data, const XML_Char* name) {
  auto& reading = *static_cast<Reading*>(data);
  // An empty-element tag's end has no bytes of its own.
  const bool closes_empty = XML_GetCurrentByteCount(reading.parser) == 0;
  if (!reading.events->on_end(name, closes_empty)) stop(reading);
}

void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  stop(*static_cast<Reading*>(data));
}

void on_instruction(void* data, const XML_Char*, const XML_Char*) { stop(*static_cast<Reading*>(data)); }

}  // namespace

bool stream_xml(std::string_view bytes, XmlEvents& events) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return false;
  // "UTF-8" overrides any declared encoding, but expat still follows a
  // UTF-16 byte-order mark: the parts are UTF-8, and the tag ends below are
  // read as UTF-8 bytes.
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) return false;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate("UTF-8"));
  if (!parser) return false;
  Reading reading{parser.get(), bytes, &events};
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  return XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) == XML_STATUS_OK;
}

std::string_view xml_local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

base::Result<std::map<std::string, std::string>> collect_xml_attributes(const XmlStartTag& tag) {
  std::map<std::string, std::string> values;
  for (const char* const* pair = tag.attributes; pair && pair[0]; pair += 2) {
    const std::string_view name = pair[0];
    const std::string_view value = pair[1] ? pair[1] : "";
    if (!base::is_valid_utf8(name) || !base::is_valid_utf8(value)) return base::fail(std::string(kOutputInvalid));
    if (!values.emplace(name, value).second) return base::fail(std::string(kOutputInvalid));
  }
  return values;
}

}  // namespace native_runtime::pdf::docx_fonts
