/*
 * Covers saving a binary body whose destination arrives as base64-encoded JSON in a header.
 * validate_output_metadata checks the header and the body length and returns the directory and
 * file name; write_unique_file_binary takes the same header, does the write through the runtime it
 * is given and returns the path it used. An existing file is not overwritten, as the name gets a
 * number instead.
 */
#include "native_runtime/core/file_commands/binary_output.h"

#include "native_runtime/core/data_folder/test_home.h"
#include "base/runtime.h"
#include "payload/base64.h"

namespace {

using namespace native_runtime::core::file_commands;
using core_test::read_text;
using core_test::TestHome;
namespace fs = std::filesystem;

std::string header_of(std::string_view json) {
  return payload::encode_base64_standard(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

class BinaryOutputTest : public TestHome {};

TEST_F(BinaryOutputTest, RefusesWhatCannotBeADestination) {
  const std::string good = header_of(R"({"directory":"/x","fileName":"a.pdf"})");
  struct Case {
    std::string header;
    std::size_t length;
    std::string error;
  };
  // The 37 bytes of JSON encode to 52 characters ending in "==", so this keeps 50 and the padding
  // is missing. If the JSON changes to a length that needs no padding, nothing is cut and the row
  // below uses "%%%" instead.
  const std::string padless = good.substr(0, good.find('='));
  // 8001 characters are not valid base64 either, so the expected text shows that the header's
  // length is checked before decoding. Keys are matched by exact case, and unknown, repeated or
  // missing ones are refused.
  for (const Case& c : std::vector<Case>{
           {good, 0, "Output file is empty or exceeds the 512MB limit"},
           {good, kMaxBinaryOutputBytes + 1, "Output file is empty or exceeds the 512MB limit"},
           {std::string(8001, 'A'), 1, "Output path is too long"},
           {padless.size() == good.size() ? "%%%" : padless, 1, "Invalid output metadata"},
           {header_of(R"({"directory":"/x"})"), 1, "Invalid output metadata"},
           {header_of(R"({"directory":"/x","filename":"a.pdf"})"), 1, "Invalid output metadata"},
           {header_of(R"({"directory":"/x","fileName":"a.pdf","zzz":1})"), 1, "Invalid output metadata"},
           {header_of(R"({"directory":"/x","fileName":"a.pdf","fileName":"b"})"), 1, "Invalid output metadata"},
           {header_of(R"({"directory":"/x","fileName":3})"), 1, "Invalid output metadata"},
           {header_of("not json"), 1, "Invalid output metadata"},
       }) {
    auto checked = validate_output_metadata(c.header, c.length);
    ASSERT_FALSE(checked) << c.header;
    EXPECT_EQ(checked.error(), c.error) << c.header;
  }
  // The limit itself is accepted; one byte more was refused above.
  EXPECT_TRUE(validate_output_metadata(good, kMaxBinaryOutputBytes));
}

TEST_F(BinaryOutputTest, ReadsTheObjectAndTheArrayForm) {
  // Object keys may come in either order, while the array goes by position: directory first, then
  // file name.
  for (const char* json : {R"({"fileName":"a.pdf","directory":"/x"})", R"(["/x","a.pdf"])"}) {
    auto checked = validate_output_metadata(header_of(json), 1);
    ASSERT_TRUE(checked) << json << ": " << checked.error();
    EXPECT_EQ(checked->directory, "/x");
    EXPECT_EQ(checked->file_name, "a.pdf");
  }
}

TEST_F(BinaryOutputTest, WritesTheBodyUnderAFreeName) {
  const fs::path folder = documents() / "Image_PDF";
  const std::string header =
      header_of(std::string(R"({"directory":")") + folder.string() + R"(","fileName":"scan.pdf"})");
  // The 0 and 255 show that the body is written byte for byte and does not stop at a NUL.
  const std::vector<std::uint8_t> first{'%', 'P', 'D', 'F', 0, 255};
  const std::vector<std::uint8_t> second{'t', 'w', 'o'};
  auto one = write_unique_file_binary(base::Runtime::global(), env_, header, first);
  ASSERT_TRUE(one) << one.error();
  // The same header again: scan.pdf is taken, so the number goes before the extension, and the
  // first file keeps its content.
  auto two = write_unique_file_binary(base::Runtime::global(), env_, header, second);
  ASSERT_TRUE(two) << two.error();
  EXPECT_EQ(*one, (folder / "scan.pdf").string());
  EXPECT_EQ(*two, (folder / "scan_1.pdf").string());
  EXPECT_EQ(read_text(folder / "scan.pdf"), std::string("%PDF\0\xff", 6));
  EXPECT_EQ(read_text(folder / "scan_1.pdf"), "two");
}

TEST_F(BinaryOutputTest, AWriteJobThatNeverRunsIsTheCommandsOwnSentence) {
  const fs::path folder = documents() / "never";
  const std::string header =
      header_of(std::string(R"({"directory":")") + folder.string() + R"(","fileName":"a.bin"})");
  base::Runtime stopped(1, 1);
  // A runtime that is shut down does not run the job. The caller gets an error instead of waiting,
  // and the folder is not created.
  stopped.shutdown();
  const std::vector<std::uint8_t> body{1, 2, 3};
  EXPECT_EQ(write_unique_file_binary(stopped, env_, header, body).error(), "Cannot finish writing output file");
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
