// The data folder, path gate, output root and generic file commands, driven
// through the ipc-probe program as the page meets them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "app/ipc/file_commands/probe_home.h"

namespace {

using namespace probe_test;

// Checks what the file commands answer and what they leave on disk. A test lays out files in a
// fresh ProbeHome, sends a list of calls to one probe process, then compares the answers by
// position and looks at the folders. Calls in one list share the process and so its write
// sessions, while a further run sees just the files and stored settings left behind. Names are
// sorted here because directory_iterator gives them in no set order.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Setting the size with ftruncate avoids writing 500 MB of data. The ASSERT macros need a void
// function and return from this helper alone, so the calling test goes on after a failure here.
void make_sized(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
}

// The content travels as a JSON array of byte values, so the default "hi" is sent as [104,105].
Json write_args(const fs::path& path, std::string_view text = "hi") {
  return Json{{"path", path.string()}, {"bytes", Json(std::vector<std::uint8_t>(text.begin(), text.end()))}};
}

const std::string kOutside = error_line("Path outside allowed directories");

TEST(FileCommandsProbe, PathGateOnWrites) {
  ProbeHome h;
  // Documents2 starts with the same letters as the allowed Documents folder, so a gate that
  // compared plain string prefixes would let it in.
  fs::create_directories(h.home / "Documents2");
  // The link itself lies in an allowed folder but its target does not, so the gate has to judge
  // where the write would really land.
  fs::create_symlink(h.outside, h.downloads / "away");
  fs::create_directories(h.root / "install");
  const auto answers = h.run({
      call_line("write_file_bytes", write_args(h.documents / "new" / "deeper" / "a.txt")),
      call_line("write_file_bytes", write_args(h.home / "Documents2" / "a.txt")),
      call_line("write_file_bytes", write_args(h.downloads / "away" / "a.txt")),
      call_line("write_file_bytes", write_args(h.bin / "beside-the-program.txt")),
      call_line("write_file_bytes", write_args(h.root / "install" / "a.txt")),
  });
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  EXPECT_EQ(read_text(h.documents / "new" / "deeper" / "a.txt"), "hi");
  EXPECT_EQ(answers[1], kOutside);
  EXPECT_FALSE(fs::exists(h.home / "Documents2" / "a.txt"));
  EXPECT_EQ(answers[2], kOutside);
  EXPECT_TRUE(fs::is_empty(h.outside));
  // The program's own folder holds what it loads and runs: no write lands there.
  EXPECT_EQ(answers[3], kOutside);
  EXPECT_FALSE(fs::exists(h.bin / "beside-the-program.txt"));
  EXPECT_EQ(answers[4], kOutside);

  // Nor in the install folder, whatever "install_config.json" says.
  write_text(h.bin / "install_config.json", R"({"installPath":7})");
  // A number where a path is expected must not open the gate, and neither must the proper path
  // written next. Each call is a new process that starts with the file already in place.
  EXPECT_EQ(h.run_one(call_line("write_file_bytes", write_args(h.root / "install" / "a.txt"))), kOutside);
  write_text(h.bin / "install_config.json", Json{{"installPath", (h.root / "install").string()}}.dump());
  EXPECT_EQ(h.run_one(call_line("write_file_bytes", write_args(h.root / "install" / "a.txt"))), kOutside);
  EXPECT_TRUE(fs::is_empty(h.root / "install"));
  // The settings files themselves are no write target.
  EXPECT_EQ(h.run_one(call_line("write_file_bytes", write_args(h.bin / "install_config.json"))), kOutside);
}

TEST(FileCommandsProbe, OutputRoot) {
  ProbeHome h;
  fs::create_directories(h.outside / "results");
  // The root is later set through this link, so the answers show whether the link or its target is
  // stored.
  fs::create_symlink(h.outside / "results", h.outside / "via-link");
  write_text(h.outside / "file.txt", "x");
  const fs::path stored = h.product_data() / "output-location.json";
  const auto answers = h.run({
      call_line("set_output_root", {{"outputDir", "   "}}),
      call_line("get_output_root"),
      call_line("write_file_bytes", write_args(h.outside / "results" / "a.txt")),
      call_line("set_output_root", {{"outputDir", (h.outside / "via-link").string()}}),
      call_line("get_output_root"),
      call_line("write_file_bytes", write_args(h.outside / "results" / "a.txt")),
      call_line("set_output_root", {{"outputDir", (h.outside / "file.txt").string()}}),
      call_line("other", "set_output_root", {{"outputDir", nullptr}}),
      call_line("get_output_root"),
      call_line("get_default_output_root"),
  });
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  // An output folder of blanks counts as none: the root reads back as null and the write that
  // follows is refused.
  EXPECT_EQ(answers[1], ok_line(nullptr));
  EXPECT_EQ(answers[2], kOutside);
  EXPECT_EQ(answers[3], ok_line(nullptr));
  EXPECT_EQ(answers[4], ok_line((h.outside / "results").string()));
  // The resolved folder is stored, not the link. The extra parentheses keep the commas inside the
  // braces from splitting the macro's arguments.
  EXPECT_EQ(read_text(stored), (Json{{"output_root", (h.outside / "results").string()}}.dump()));
  // The same write as in answers[2] now passes, because the root set just before opened that
  // folder within the same process.
  EXPECT_EQ(answers[5], ok_line(nullptr));
  EXPECT_EQ(answers[6], error_line("Output location must be a folder"));
  EXPECT_EQ(answers[7], error_line("window:main-only"));
  // Neither the plain file nor the call from the window "other" changed the root.
  EXPECT_EQ(answers[8], ok_line((h.outside / "results").string()));
  EXPECT_EQ(answers[9], ok_line((h.downloads / "PlovArix").string()));
  EXPECT_TRUE(fs::is_directory(h.downloads / "PlovArix"));

  EXPECT_EQ(h.run_one(call_line("set_output_root", {{"outputDir", "   "}})), ok_line(nullptr));
  // Clearing the root keeps the file and writes null into it.
  EXPECT_EQ(read_text(stored), R"({"output_root":null})");
}

TEST(FileCommandsProbe, KnownFolders) {
  ProbeHome h;
  const auto answers = h.run({call_line("get_documents_dir"), call_line("get_download_dir")});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], ok_line(h.documents.string()));
  EXPECT_EQ(answers[1], ok_line(h.downloads.string()));
}

TEST(FileCommandsProbe, ReadLimits) {
  ProbeHome h;
  // One byte over 500 × 1024 × 1024 = 524,288,000.
  make_sized(h.documents / "over.bin", 524'288'001);
  make_sized(h.documents / "two-million.bin", 2'000'000);
  make_sized(h.documents / "101.bin", 101);
  auto limited = [](const fs::path& path, std::uint64_t max) {
    return call_line("read_file_bytes_limited", {{"path", path.string()}, {"maxBytes", max}});
  };
  // The limit is inclusive: the 101-byte file is refused at 100 and read at 101. Its 101 bytes are
  // 33 groups of three and two left over, which Base64 turns into 33 × 4 + 3 = 135 letters and one
  // "=".
  const auto answers = h.run({
      call_line("read_file_bytes", {{"path", (h.documents / "over.bin").string()}}),
      limited(h.documents / "101.bin", 0),
      limited(h.documents / "two-million.bin", 1000),
      limited(h.documents / "101.bin", 100),
      limited(h.documents, 100),
      limited(h.documents / "101.bin", 101),
  });
  ASSERT_EQ(answers.size(), 6u);
  // Sizes are shown in whole megabytes of 1,048,576 bytes, rounded down: 524,288,001 gives 500, so
  // size and limit look alike. In the same way 2,000,000 gives 1 and 101 gives 0 below.
  EXPECT_EQ(answers[0], error_line("File too large (500MB, max 500MB)"));
  EXPECT_EQ(answers[1], error_line("Invalid file read request"));
  EXPECT_EQ(answers[2], error_line("File too large (1MB)"));
  EXPECT_EQ(answers[3], error_line("File too large (0MB)"));
  EXPECT_EQ(answers[4], error_line("Input path must be a file"));
  // 101 zero bytes, answered raw (Base64 in the probe's line).
  EXPECT_EQ(answers[5], (Json{{"bytes", std::string(135, 'A') + "="}}.dump()));
}

TEST(FileCommandsProbe, WriteFileChunk) {
  ProbeHome h;
  const fs::path target = h.documents / "chunks" / "out.bin";
  auto chunk = [&](std::uint64_t offset, std::vector<std::uint8_t> bytes) {
    return call_line("write_file_chunk", {{"path", target.string()}, {"offset", offset}, {"bytes", Json(bytes)}});
  };
  // Nothing exists at the target yet, not even its folder. Writing at offset 10 leaves a gap that
  // reads back as ten zero bytes, which makes a file of 13 bytes.
  auto answers = h.run({chunk(10, {1, 2, 3})});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], ok_line(nullptr));
  EXPECT_EQ(read_text(target), std::string(10, '\0') + "\x01\x02\x03");
  // Offset 0 starts the file afresh: the 13 bytes from before are dropped and the next chunk
  // follows at offset 1. Without the cut, eleven old bytes would remain behind the new two.
  answers = h.run({chunk(0, {9}), chunk(1, {8})});
  EXPECT_EQ(answers, (std::vector<std::string>{ok_line(nullptr), ok_line(nullptr)}));
  EXPECT_EQ(read_text(target), "\x09\x08");
  // An empty chunk at offset 0 is accepted and still cuts the file to nothing.
  EXPECT_EQ(h.run_one(chunk(0, {})), ok_line(nullptr));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(h.run_one(call_line("write_file_chunk", {{"path", (h.outside / "x").string()}, {"offset", 0}, {"bytes", Json::array({1})}})),
            kOutside);
  EXPECT_FALSE(fs::exists(h.outside / "x"));
}

TEST(FileCommandsProbe, ChunkedSessions) {
  ProbeHome h;
  const fs::path out = h.documents / "enhanced";
  fs::create_directories(out);
  auto begin_pdf = [&](std::uint32_t pages) {
    return call_line("begin_pdf_enhance_write",
                     {{"directory", out.string()}, {"fileName", "doc.pdf"}, {"expectedPages", pages}});
  };
  const auto begin_icon =
      call_line("begin_icon_archive_write", {{"directory", (out / "icons").string()}, {"fileName", "icons.zip"}});
  // The appends and discards name session numbers directly, so they depend on the order of the
  // begin calls: the first four get 0 to 3 and the fifth is refused while those are open.
  const auto answers = h.run({
      begin_pdf(1),
      begin_pdf(100),
      begin_pdf(3),
      begin_pdf(4),
      begin_pdf(5),
      begin_pdf(0),
      begin_pdf(101),
      call_line("append_pdf_enhance_chunk", {{"sessionId", 0}, {"bytes", Json::array({37, 80, 68, 70})}}),
      call_line("append_pdf_enhance_chunk", {{"sessionId", 0}, {"bytes", Json::array()}}),
      call_line("append_pdf_enhance_chunk", {{"sessionId", 99}, {"bytes", Json::array({1})}}),
      call_line("discard_pdf_enhance_write", {{"sessionId", 3}}),
      call_line("discard_pdf_enhance_write", {{"sessionId", 3}}),
      begin_icon,
      call_line("append_icon_archive_chunk", {{"sessionId", 0}, {"bytes", Json::array({80, 75})}}),
      call_line("append_icon_archive_chunk", {{"sessionId", 0}, {"bytes", Json::array()}}),
      call_line("append_icon_archive_chunk", {{"sessionId", 5}, {"bytes", Json::array({1})}}),
  });
  ASSERT_EQ(answers.size(), 16u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(answers[i], ok_line(i));
  EXPECT_EQ(answers[4], error_line("pdf-enhance:enhancement-failed"));
  // Page counts of 0 and 101 are refused, while 100 was accepted above. Four sessions are still
  // open here, so the page count is judged before the number of sessions.
  EXPECT_EQ(answers[5], error_line("pdf-enhance:too-many-pages"));
  EXPECT_EQ(answers[6], error_line("pdf-enhance:too-many-pages"));
  EXPECT_EQ(answers[7], ok_line(nullptr));
  // Unlike write_file_chunk at offset 0, an append treats an empty chunk as an error.
  EXPECT_EQ(answers[8], error_line("pdf-enhance:enhancement-failed"));
  EXPECT_EQ(answers[9], error_line("pdf-enhance:enhancement-failed"));
  EXPECT_EQ(answers[10], ok_line(nullptr));
  // The first discard gave up session 3, so its number is as unknown the second time as 99 is.
  EXPECT_EQ(answers[11], error_line("pdf-enhance:enhancement-failed"));
  // Icon archives count their sessions apart from the PDF ones, so this one starts at 0 again.
  EXPECT_EQ(answers[12], ok_line(0));
  EXPECT_EQ(answers[13], ok_line(nullptr));
  EXPECT_EQ(answers[14], error_line("Icon archive chunk is empty"));
  EXPECT_EQ(answers[15], error_line("Icon archive write session is unavailable"));

  // The probe has ended: its partial files stay for the finishing commands.
  const std::regex pdf_part(R"(\.plovarix-pdf-enhance-[0-9]+-([0-9])\.part)");
  // The test cannot know the first number in a part file's name, so the pattern captures just the
  // session number at the end. The "icons" folder is listed too and does not match.
  std::vector<std::string> ids;
  for (const auto& name : entries(out)) {
    std::smatch m;
    if (std::regex_match(name, m, pdf_part)) ids.push_back(m[1]);
  }
  // Session 3 is missing because it was discarded, and the refused begin calls left no file.
  EXPECT_EQ(ids, (std::vector<std::string>{"0", "1", "2"}));
  const auto icons = entries(out / "icons");
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_TRUE(std::regex_match(icons[0], std::regex(R"(\.plovarix-icon-[0-9]+-0\.part)"))) << icons[0];
  EXPECT_EQ(read_text(out / "icons" / icons[0]), "PK");
}

TEST(FileCommandsProbe, MarkdownBundle) {
  ProbeHome h;
  auto bundle = [&](std::size_t asset_count) {
    Json assets = Json::array();
    for (std::size_t i = 0; i < asset_count; ++i) assets.push_back({{"fileName", "a" + std::to_string(i) + ".png"}, {"bytes", Json::array({1})}});
    return call_line("export_markdown_bundle", {{"outputRoot", h.documents.string()},
                                                {"baseName", "Report: Q1/Q2?"},
                                                {"markdownBytes", Json::array({35, 10})},
                                                {"assets", assets}});
  };
  const auto answers = h.run({bundle(1), bundle(0), bundle(21)});
  ASSERT_EQ(answers.size(), 3u);
  // The colon, slash and question mark of "Report: Q1/Q2?" each become a hyphen. The second export
  // finds the folder taken and gets the suffix _1, while the Markdown file inside keeps the plain
  // name.
  const fs::path first = h.documents / "Markdown" / "Report- Q1-Q2-";
  const fs::path second = h.documents / "Markdown" / "Report- Q1-Q2-_1";
  // Keys in declared order: the record's own writer, not a sorted object.
  EXPECT_EQ(answers[0], R"({"ok":{"directory":")" + first.string() + R"(","markdown_path":")" +
                            (first / "Report- Q1-Q2-.md").string() + R"(","asset_count":1}})");
  EXPECT_EQ(answers[1], R"({"ok":{"directory":")" + second.string() + R"(","markdown_path":")" +
                            (second / "Report- Q1-Q2-.md").string() + R"(","asset_count":0}})");
  EXPECT_TRUE(fs::is_directory(second / "assets"));
  EXPECT_EQ(read_text(first / "assets" / "a0.png"), "\x01");
  EXPECT_EQ(answers[2], error_line("markdown:invalid-export"));
  // The refused export of 21 assets left no third folder.
  EXPECT_EQ(entries(h.documents / "Markdown"), (std::vector<std::string>{"Report- Q1-Q2-", "Report- Q1-Q2-_1"}));
}

TEST(FileCommandsProbe, UniqueFiles) {
  ProbeHome h;
  const fs::path dir = h.documents / "out";
  fs::create_directories(dir);
  // The plain name and _1 are both taken, so the search has to go on to _2.
  write_text(dir / "report.pdf", "0");
  write_text(dir / "report_1.pdf", "1");
  write_text(dir / "a.txt", "old");
  write_text(dir / ".notes", "n");
  auto unique = [&](std::string_view name) {
    return call_line("write_unique_file_bytes",
                     {{"directory", dir.string()}, {"fileName", name}, {"bytes", Json::array({50})}});
  };
  const auto answers = h.run({
      unique("report.pdf"),
      call_line("write_unique_file_pair", {{"directory", dir.string()},
                                           {"firstFileName", "a.srt"},
                                           {"firstBytes", Json::array({83})},
                                           {"secondFileName", "a.txt"},
                                           {"secondBytes", Json::array({84})}}),
      unique(".notes"),
      unique("."),
      unique(".."),
      unique("sub/x.txt"),
  });
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0], ok_line((dir / "report_2.pdf").string()));
  EXPECT_EQ(read_text(dir / "report_2.pdf"), "2");
  // The pair shares one suffix: a.srt is free but a.txt is taken, so both files move on to _1 and
  // keep matching names.
  EXPECT_EQ(answers[1], R"({"ok":{"first_path":")" + (dir / "a_1.srt").string() + R"(","second_path":")" +
                            (dir / "a_1.txt").string() + R"("}})");
  EXPECT_FALSE(fs::exists(dir / "a.srt"));
  EXPECT_EQ(read_text(dir / "a.txt"), "old");
  // A leading dot does not start an extension, so the suffix goes at the end and the name does not
  // become "_1.notes".
  EXPECT_EQ(answers[2], ok_line((dir / ".notes_1").string()));
  EXPECT_EQ(answers[3], error_line("Invalid output file name"));
  EXPECT_EQ(answers[4], error_line("Invalid output file name"));
  EXPECT_EQ(answers[5], error_line("Output file name must not contain a path"));
}

}  // namespace
