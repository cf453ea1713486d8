// write_unique_file_binary through the command layer: the raw body and its
// destination header, the refusals that write nothing, and the writer's
// free names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>

#include "harness.h"
#include "payload/base64.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using ipc_test::error_of;
using ipc_test::json_of;

// Sends raw bodies to the binary write command, with the destination travelling in a header as
// Base64 of a small JSON text. The helpers build that header in layers: object_of makes the JSON,
// base64_of encodes it and destination sets the header. The fixture then passes body and header to
// a harness and turns the response into text, either a quoted path or an error. Tests compare that
// text and afterwards look at the disk, since a right answer alone does not show what was written.
std::string base64_of(std::string_view text) {
  return payload::encode_base64_standard(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

shell::Headers destination(std::string_view value) {
  shell::Headers headers;
  headers.set("x-plovarix-output", std::string(value));
  return headers;
}

// The texts are pasted in without JSON escaping, so a directory or name with a quote or backslash
// would give broken metadata.
std::string object_of(const fs::path& directory, std::string_view name) {
  return R"({"directory":")" + directory.string() + R"(","fileName":")" + std::string(name) + R"("})";
}

// Every file below `folder`, as paths relative to it.
std::vector<std::string> files_below(const fs::path& folder) {
  std::vector<std::string> names;
  // A recursive iterator throws on a folder that does not exist, and here a missing folder simply
  // means no files.
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  // Directory iteration has no fixed order, so the names are sorted to compare equal between runs.
  std::sort(names.begin(), names.end());
  return names;
}

class BinaryOutput : public ::testing::Test {
 protected:
  // A new harness is built for each write, so what one write leaves for the next is on disk in
  // home_. A test may pass its own environment to make file operations fail.
  std::string write(shell::InvokePayload body, const shell::Headers& headers, os::Env* env = nullptr) {
    ipc_test::Harness harness(true, "/nonexistent/plovarix-test-data", env ? env : &home_.env());
    const auto response = harness.call("main", "write_unique_file_binary", std::move(body), headers).response;
    return json_of(response);
  }
  std::string write_text(const std::string& body, const shell::Headers& headers, os::Env* env = nullptr) {
    return write(shell::Bytes(body.begin(), body.end()), headers, env);
  }
  static std::string error(std::string_view text) { return "<error: " + std::string(text) + ">"; }
  static std::string path_answer(const fs::path& path) { return "\"" + path.string() + "\""; }

  test_support::TempHome home_{"binary-output"};
  // Built from home_, so it must stay declared after it. The folder is not created here; the first
  // test depends on its absence.
  const fs::path clips_ = home_.documents() / "clips";
};

TEST_F(BinaryOutput, WritesTheBodyUnderAFreeNameAndMakesTheFolder) {
  const auto header = destination(base64_of(object_of(clips_, "take.webm")));
  ASSERT_FALSE(fs::exists(clips_));
  // The explicit length 3 keeps the zero byte, which a plain C string would end at. This shows
  // that the body is handled as bytes.
  EXPECT_EQ(write_text(std::string("a\0b", 3), header), path_answer(clips_ / "take.webm"));
  EXPECT_EQ(test_support::read_text(clips_ / "take.webm"), std::string("a\0b", 3));
  EXPECT_EQ(write_text("xyz", header), path_answer(clips_ / "take_1.webm"));
  EXPECT_EQ(test_support::read_text(clips_ / "take.webm"), std::string("a\0b", 3));
  EXPECT_EQ(test_support::read_text(clips_ / "take_1.webm"), "xyz");
  // The destination may also be an array of directory and name. It shares the numbering: take.webm
  // and take_1.webm exist, so this write gets take_2.webm.
  const auto array = destination(base64_of(R"([")" + clips_.string() + R"(","take.webm"])"));
  EXPECT_EQ(write_text("arr", array), path_answer(clips_ / "take_2.webm"));
  EXPECT_EQ(test_support::read_text(clips_ / "take_2.webm"), "arr");
}

TEST_F(BinaryOutput, RefusalsWriteNothing) {
  const std::string good = base64_of(object_of(clips_, "take.webm"));
  // A destination whose Base64 ends in padding, whatever the folder's length.
  std::string name = "t.webm";
  while (base64_of(object_of(clips_, name)).back() != '=') name.insert(0, "x");
  const std::string padded = base64_of(object_of(clips_, name));
  // The same text with an unused bit of its last character set.
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string loose_bits = padded;
  // The last character before the padding is the one that carries unused bits.
  const std::size_t last = loose_bits.find('=') - 1;
  // Padding leaves the low two or four bits of that character zero, so its alphabet index is a
  // multiple of 4 and adding 1 stays in range. For example "YQ==" becomes "YR==": Q is index 16, R
  // is 17, and a lenient decoder would read the same byte from both.
  loose_bits[last] = kAlphabet[kAlphabet.find(loose_bits[last]) + 1];
  const struct {
    std::string what;
    shell::InvokePayload body;
    shell::Headers headers;
    std::string answer;
  } cases[] = {
      {"JSON body", payload::Json::object(), destination(good), "Binary output requires a raw byte body"},
      {"no header", shell::Bytes{1}, {}, "Missing output metadata"},
      {"byte 0x7F", shell::Bytes{1}, destination(good + "\x7F"), "Missing output metadata"},
      {"byte 0xC3", shell::Bytes{1}, destination(good + "\xC3\xA9"), "Missing output metadata"},
      {"empty body", shell::Bytes{}, destination(good), "Output file is empty or exceeds the 512MB limit"},
      {"long header", shell::Bytes{1}, destination(std::string(8001, 'A')), "Output path is too long"},
      {"no padding", shell::Bytes{1}, destination(padded.substr(0, padded.find('='))), "Invalid output metadata"},
      {"loose bits", shell::Bytes{1}, destination(loose_bits), "Invalid output metadata"},
      {"lower-case key", shell::Bytes{1},
       destination(base64_of(R"({"directory":")" + clips_.string() + R"(","filename":"take.webm"})")),
       "Invalid output metadata"},
      {"third key", shell::Bytes{1},
       destination(base64_of(R"({"directory":")" + clips_.string() + R"(","fileName":"a.webm","x":"y"})")),
       "Invalid output metadata"},
      {"repeated key", shell::Bytes{1},
       destination(base64_of(R"({"directory":")" + clips_.string() + R"(","fileName":"a.webm","fileName":"b"})")),
       "Invalid output metadata"},
      {"three texts", shell::Bytes{1}, destination(base64_of(R"([")" + clips_.string() + R"(","a.webm","c"])")),
       "Invalid output metadata"},
      {"text and number", shell::Bytes{1}, destination(base64_of(R"([")" + clips_.string() + R"(",7])")),
       "Invalid output metadata"},
      {"path in the name", shell::Bytes{1}, destination(base64_of(object_of(clips_, "../x.webm"))),
       "Output file name must not contain a path"},
      {"outside the roots", shell::Bytes{1}, destination(base64_of(object_of(home_.outside() / "clips", "x.webm"))),
       "Path outside allowed directories"},
  };
  // The cases are const, so the body is copied into the call, and c.what names the failing row.
  for (const auto& c : cases) EXPECT_EQ(write(c.body, c.headers), error(c.answer)) << c.what;
  // Looks below the whole documents folder, not just clips_, so a file written under a wrong path
  // would be found too.
  EXPECT_EQ(files_below(home_.documents()), std::vector<std::string>{}) << "a refusal wrote something";
  EXPECT_FALSE(fs::exists(home_.outside() / "clips"));
}

TEST_F(BinaryOutput, TheLargestBodyPassesTheSizeCheck) {
  // 512 * 1024 * 1024 bytes. The limit is inclusive: this size is written, and one byte more is
  // refused at the end of the test.
  constexpr std::size_t kLimit = 536'870'912;
  // A sparse file of the size, read back as the body.
  const fs::path source = home_.tmp() / "sparse.bin";
  {
    const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Growing an empty file with ftruncate gives it the full length without writing data, and the
    // hole reads back as zeros.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kLimit)), 0);
    ::close(fd);
  }
  shell::Bytes body(kLimit);
  {
    std::ifstream in(source, std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size())));
  }
  // The source is removed before the write, so it does not sit beside the half-gigabyte output.
  fs::remove(source);
  const auto header = destination(base64_of(object_of(clips_, "big.bin")));
  // Moved, because a copy would need a second 512 MB buffer.
  EXPECT_EQ(write(std::move(body), header), path_answer(clips_ / "big.bin"));
  EXPECT_EQ(fs::file_size(clips_ / "big.bin"), kLimit);
  fs::remove(clips_ / "big.bin");
  EXPECT_EQ(write(shell::Bytes(kLimit + 1), header), error("Output file is empty or exceeds the 512MB limit"));
}

TEST_F(BinaryOutput, AFolderThatRefusesTheFileLeavesNone) {
  fs::create_directories(clips_);
  const auto header = destination(base64_of(object_of(clips_, "take.webm")));
  test_support::FaultEnv full(home_.env());
  // Creating the file fails as if the disk were full. The folder already exists, so the refusal
  // comes from the file itself.
  full.inject(test_support::FaultEnv::Op::Create, 1, test_support::FaultEnv::Fault::NoSpace);
  EXPECT_EQ(write_text("abc", header, &full), error("Failed to create output file: No space left on device (os error 28)"));
  EXPECT_EQ(files_below(clips_), std::vector<std::string>{});

  // Root ignores the folder's permission bits, so the second half cannot be tested there. The
  // no-space half has already run.
  if (::geteuid() == 0) GTEST_SKIP() << "a read-only folder does not stop root";
  // Read and execute without write: the folder can be entered and listed, but no file can be
  // created in it.
  fs::permissions(clips_, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string answer = write_text("abc", header);
  // Write permission is restored before the checks, so the folder does not stay read-only whatever
  // they find.
  fs::permissions(clips_, fs::perms::owner_all);
  EXPECT_EQ(answer, error("Failed to create output file: Permission denied (os error 13)"));
  EXPECT_EQ(files_below(clips_), std::vector<std::string>{});
}

}  // namespace
