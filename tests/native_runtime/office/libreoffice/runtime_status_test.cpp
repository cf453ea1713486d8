// The "renderer" record: its two shapes, its three writers, and the record
// for the LibreOffice this machine has, found by the real locator.
#include "native_runtime/office/libreoffice/runtime_status.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "native_runtime/dependencies/libreoffice_locator.h"
#include "payload/json.h"
#include "support/temp_home.h"

namespace {

namespace office = native_runtime::office;
namespace deps = native_runtime::dependencies;

// Pins down the exact JSON text made from a status, so key order and explicit nulls count as much
// as the values. Locations filled in by hand, and in the last test the locator's own answer, go
// through libreoffice_runtime_status and then the writers. Both helpers start from a fresh string
// that the writers append to, so each comparison covers a whole result.
constexpr const char* kNotFound =
    R"({"available":false,"command":null,"source":null,"version":null,"message":"LibreOffice runtime was not found. )"
    R"(Install LibreOffice or set PLOVARIX_LIBREOFFICE_PATH to soffice.com/soffice.exe."})";

std::string written(const office::LibreOfficeRuntimeStatus& status) {
  std::string out;
  office::write_libreoffice_status_json(out, status);
  return out;
}

// The field writer emits only the key and its value, so the braces added here make it a complete
// object.
std::string renderer_field(const office::LibreOfficeRuntimeStatus& status) {
  std::string out = "{";
  office::serialize_field_renderer(out, status);
  return out + "}";
}

TEST(LibreOfficeRuntimeStatus, NotFoundIsExactlyTheFixedRecord) {
  deps::LibreOfficeLocation none;
  // This text must not come through: the not-found record carries its own fixed message.
  none.message = "something else";
  EXPECT_EQ(written(office::libreoffice_runtime_status(none)), kNotFound);
  EXPECT_EQ(renderer_field(office::libreoffice_runtime_status(none)), std::string(R"({"renderer":)") + kNotFound + "}");
  // A half-filled answer is not a found runtime.
  deps::LibreOfficeLocation half;
  // With installed, path and source set but version left alone, the answer still counts as not
  // found.
  half.installed = true;
  half.path = "/usr/bin/soffice";
  half.source = "PATH";
  EXPECT_EQ(written(office::libreoffice_runtime_status(half)), kNotFound);
}

TEST(LibreOfficeRuntimeStatus, FoundHasNoMessage) {
  deps::LibreOfficeLocation found;
  found.installed = true;
  found.path = "/opt/lo/program/soffice";
  found.source = "env:PLOVARIX_LIBREOFFICE_PATH";
  found.version = "LibreOffice 7.4.7.2 \"quoted\"";
  // A found runtime drops the locator's message, so the record ends in null.
  found.message = "stale";
  const auto status = office::libreoffice_runtime_status(found);
  EXPECT_EQ(written(status),
            R"({"available":true,"command":"/opt/lo/program/soffice","source":"env:PLOVARIX_LIBREOFFICE_PATH",)"
            R"("version":"LibreOffice 7.4.7.2 \"quoted\"","message":null})");
  const payload::Json value = office::libreoffice_status_to_json_value(status);
  // Parsing the written text and comparing it with the built value keeps the two writers in step.
  EXPECT_EQ(value, payload::Json::parse(written(status)));
  EXPECT_TRUE(value.at("message").is_null());
}

TEST(LibreOfficeRuntimeStatus, TheMachinesLibreOffice) {
  test_support::TempHome home{"office-renderer"};
  deps::LibreOfficeLocator locator(home.env());
  const auto status = office::libreoffice_runtime_status(locator.locate());
  ASSERT_TRUE(status.available) << written(status);
  const std::string text = written(status);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"available":true,"command":"/[^"]+/soffice","source":"[^"]+",)"
                                                R"("version":"LibreOffice 7\.4\.7\.2 [^"]*","message":null\})")))
      << text;
  EXPECT_EQ(renderer_field(status), "{\"renderer\":" + text + "}");
}

}  // namespace
