#include "native_runtime/pdf/docx_fonts/xml_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace native_runtime::pdf::docx_fonts;

// Every event as text: "+name" (or "+name/" for an empty-element tag), "-name"
// (or "-name/" for the end that follows one), and the attributes.
class Recorder : public XmlEvents {
 public:
  bool on_start(const XmlStartTag& tag) override {
    events.push_back("+" + std::string(tag.name) + (tag.self_closing ? "/" : ""));
    auto values = collect_xml_attributes(tag);
    if (!values) return false;
    for (const auto& [k, v] : *values) events.push_back(k + "=" + v);
    return true;
  }
  bool on_end(std::string_view name, bool closes_empty) override {
    events.push_back("-" + std::string(name) + (closes_empty ? "/" : ""));
    return true;
  }
  std::vector<std::string> events;
};

TEST(XmlStream, ReportsNamesAsWrittenAndEmptyElementTags) {
  Recorder r;
  ASSERT_TRUE(stream_xml("<?xml version=\"1.0\"?><w:a xmlns:w=\"u\"><b c=\"1 &amp; 2\" /><d></d><!-- x --></w:a>", r));
  EXPECT_EQ(r.events, (std::vector<std::string>{"+w:a", "xmlns:w=u", "+b/", "c=1 & 2", "-b/", "+d", "-d", "-w:a"}));
  EXPECT_EQ(xml_local_name("w:body"), "body");
  EXPECT_EQ(xml_local_name("body"), "body");
}

TEST(XmlStream, RefusesWhatCouldDeclareOrRunAnything) {
  using namespace std::string_view_literals;
  const std::string_view refused[] = {
      "<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>"sv,
      "<!DOCTYPE a><a/>"sv,
      "<a><?php run() ?></a>"sv,
      "<?xml-stylesheet href=\"x\"?><a/>"sv,
      "<a b=\"1\" b=\"2\"/>"sv,    // a repeated attribute
      "<a><b></a></b>"sv,         // a mismatched end tag
      "<a/><b/>"sv,               // a second root
      "<a>&undefined;</a>"sv,     // an entity no one declared
      "\xFF\xFE<\0a\0/\0>\0"sv,  // UTF-16: the parts are UTF-8
      "\xFE\xFF\0<\0a\0/\0>"sv,
      "<a>\xC3</a>"sv,            // not UTF-8
      ""sv,
  };
  Recorder with_utf8_mark;
  EXPECT_TRUE(stream_xml("\xEF\xBB\xBF<a/>", with_utf8_mark));
  for (const std::string_view text : refused) {
    Recorder r;
    EXPECT_FALSE(stream_xml(text, r)) << text;
  }
}

TEST(XmlStream, AHandlerStopsTheReading) {
  class StopAtB : public XmlEvents {
    bool on_start(const XmlStartTag& tag) override { return tag.name != "b"; }
    bool on_end(std::string_view, bool) override { return true; }
  } stop;
  EXPECT_FALSE(stream_xml("<a><b/></a>", stop));
}

}  // namespace
