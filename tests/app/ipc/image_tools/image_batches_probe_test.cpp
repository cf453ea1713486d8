// compress_image_batch and convert_image_batch through the ipc-probe program,
// as the page calls them: the events in file order, the result record, the
// files left in the output folder, and the refusals before any of that.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/ipc/file_commands/probe_home.h"
#include "native_runtime/image/image_fixtures.h"

namespace {

using namespace probe_test;
using image_test::run_tool;

// ImageMagick's count of differing pixels, which it writes to standard error.
std::string differing_pixels(const fs::path& a, const fs::path& b) {
  os::SpawnOptions options;
  options.program = "compare";
  options.args = {"-metric", "AE", a.string(), b.string(), "null:"};
  options.stdout_mode = os::Stdio::Pipe;
  // The count arrives on standard error, so it is joined to the piped output and read from
  // stdout_bytes. The "null:" output discards the difference picture. If the run fails, its error
  // text is returned, which cannot equal "0" and shows up in the failed check.
  options.stderr_to_stdout = true;
  auto ran = os::run_with_deadline(options, std::chrono::seconds(30));
  return ran ? ran->stdout_bytes : ran.error();
}

std::vector<std::string> names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before tests compare them
  // with a written list. Subfolders would be listed as well.
  std::sort(out.begin(), out.end());
  return out;
}

// The events are compared as text, so key order and number form count: progress is passed as "0.0"
// or "1.0" rather than as a number. current starts at 1. The name is inserted without escaping, so
// it must not need any.
std::string event_line(const std::string& name, int current, int total, const char* progress, const char* status) {
  return "{\"event\":\"convert-progress\",\"target\":null,\"payload\":{\"file_name\":\"" + name +
         "\",\"current\":" + std::to_string(current) + ",\"total\":" + std::to_string(total) +
         ",\"progress\":" + progress + ",\"status\":\"" + status + "\"}}";
}

Json paths_of(const std::vector<fs::path>& paths) {
  // Starts as an array so that no paths still give [] and not null.
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p.string());
  return list;
}

TEST(ImageBatchesProbe, CompressesFourKindsAsThePageSeesIt) {
  ProbeHome h;
  const fs::path in = h.documents / "in";
  fs::create_directories(in);
  const auto a = image_test::make_png(in / "a.png");
  const auto b = image_test::make_turned_jpeg(in / "b.jpg");
  const auto c = image_test::make_lossy_webp(in / "c.webp");
  const auto logo = image_test::make_bmp(in / "logo.bmp");
  const fs::path out = h.documents / "out";

  const auto lines = h.run({call_line("compress_image_batch", {{"inputPaths", paths_of({a, b, c, logo})},
                                                                {"outputDir", out.string()},
                                                                {"quality", "high"}})});
  // Four files with two events each, then the answer: 4 * 2 + 1 = 9.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[0], event_line("a.png", 1, 4, "0.0", "converting"));
  EXPECT_EQ(lines[1], event_line("a.png", 1, 4, "1.0", "done"));
  EXPECT_EQ(lines[2], event_line("b.jpg", 2, 4, "0.0", "converting"));
  EXPECT_EQ(lines[3], event_line("b.jpg", 2, 4, "1.0", "done"));
  EXPECT_EQ(lines[4], event_line("c.webp", 3, 4, "0.0", "converting"));
  EXPECT_EQ(lines[5], event_line("c.webp", 3, 4, "1.0", "done"));
  EXPECT_EQ(lines[6], event_line("logo.bmp", 4, 4, "0.0", "converting"));
  // A refused file still sends both of its events and ends at progress 1.0; only the status tells
  // it from a finished one.
  EXPECT_EQ(lines[7], event_line("logo.bmp", 4, 4, "1.0", "error"));

  const Json answer = Json::parse(lines[8]);
  ASSERT_TRUE(answer.contains("ok")) << lines[8];
  const Json& result = answer["ok"];
  const std::vector<std::string> keys = {"success_count", "fail_count", "output_dir", "errors", "original_size",
                                         "compressed_size"};
  // Both key lists are sorted, so this checks the exact set: a missing or an additional key fails.
  // It says nothing about order, which the text search below covers for the first three keys.
  std::vector<std::string> seen;
  for (auto it = result.begin(); it != result.end(); ++it) seen.push_back(it.key());
  std::sort(seen.begin(), seen.end());
  auto sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);
  // The counts add up to 3 for four files: a.png and b.jpg succeed, logo.bmp fails, and c.webp,
  // which gained nothing, is in neither count though its last event said "done".
  EXPECT_TRUE(lines[8].find(R"("ok":{"success_count":2,"fail_count":1,"output_dir":)") != std::string::npos) << lines[8];
  EXPECT_EQ(result["output_dir"], out.string());
  EXPECT_EQ(result["errors"], Json::array({"logo.bmp cannot be compressed safely while preserving its format"}));

  // The lossy WebP's lossless copy is larger: no file, yet its size counts in both totals.
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.png", "b.jpg"}));
  // logo.bmp is left out of the sum because a refused file adds to neither total.
  const auto expected_original = fs::file_size(a) + fs::file_size(b) + fs::file_size(c);
  EXPECT_EQ(result["original_size"], expected_original);
  EXPECT_EQ(result["compressed_size"], fs::file_size(out / "a.png") + fs::file_size(out / "b.jpg") + fs::file_size(c));

  // The text chunks of the PNG must survive compression; pngcheck -t prints them.
  const std::string chunks = run_tool("pngcheck", {"-t", (out / "a.png").string()});
  EXPECT_NE(chunks.find("Title:\n    batch fixture"), std::string::npos) << chunks;
  EXPECT_NE(chunks.find("Comment:"), std::string::npos) << chunks;
  EXPECT_EQ(differing_pixels(a, out / "a.png"), "0");
  // Compares the RGBA samples themselves, so the result does not rest on how a pixel count treats
  // fully transparent pixels.
  EXPECT_EQ(image_test::magick_rgba(out / "a.png"), image_test::magick_rgba(a)) << "colours under alpha 0 kept too";
  // The source is stored as 40x24 and the output as 24x40: the turn has been applied to the
  // pixels, so the sides swap.
  EXPECT_EQ(image_test::magick_size(b), "40x24");
  EXPECT_EQ(image_test::magick_size(out / "b.jpg"), "24x40");
}

TEST(ImageBatchesProbe, RefusalsComeBeforeAnyEventOrFolder) {
  ProbeHome h;
  const auto a = image_test::make_png(h.documents / "a.png");
  const fs::path out = h.documents / "out";
  // Each call breaks one rule. The 101 entries are one over the limit and all the same path, so
  // the count must be checked before duplicates. In the last call new/.. leads back to documents
  // and the next .. to its parent, so the folder would be x beside documents, although the path
  // begins inside it.
  const auto lines = h.run({
      call_line("compress_image_batch", {{"inputPaths", Json::array()}, {"outputDir", out.string()}, {"quality", "high"}}),
      call_line("compress_image_batch",
                {{"inputPaths", paths_of(std::vector<fs::path>(101, a))}, {"outputDir", out.string()}, {"quality", "high"}}),
      call_line("convert_image_batch",
                {{"inputPaths", paths_of({a})}, {"outputDir", out.string()}, {"targetFormat", "jpe"}}),
      call_line("convert_image_batch", {{"inputPaths", paths_of({a})},
                                        {"outputDir", (h.documents / "new" / ".." / ".." / "x").string()},
                                        {"targetFormat", "png"}}),
  });
  // One line for each call shows that no progress event went out before a refusal.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], error_line("Select at least one image file"));
  EXPECT_EQ(lines[1], error_line("A batch can contain at most 100 image files"));
  EXPECT_EQ(lines[2], error_line("Unsupported target format: jpe"));
  EXPECT_EQ(lines[3], error_line("Image output directory is invalid"));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(h.documents / "new"));
  // This is where the path with the two .. steps would end up if it were followed.
  EXPECT_FALSE(fs::exists(h.home / "x"));
}

TEST(ImageBatchesProbe, AFolderThroughALinkOutsideEveryRootIsRefused) {
  ProbeHome h;
  const auto a = image_test::make_png(h.documents / "a.png");
  fs::create_symlink(h.outside, h.documents / "away");
  // As text the path lies inside documents, and its last part does not exist yet. The refusal
  // therefore depends on resolving the link in the part that does exist, before the folder is
  // created.
  const auto line = h.run_one(call_line("convert_image_batch", {{"inputPaths", paths_of({a})},
                                                                {"outputDir", (h.documents / "away" / "new").string()},
                                                                {"targetFormat", "png"}}));
  EXPECT_EQ(line, error_line("Path outside allowed directories"));
  EXPECT_TRUE(fs::is_empty(h.outside));
}

TEST(ImageBatchesProbe, ConvertsKeepingPixelsAndNames) {
  ProbeHome h;
  const fs::path in = h.documents / "in";
  fs::create_directories(in / "two");
  const auto a = image_test::make_png(in / "a.png");
  // The same file name from another folder, so both would be written as a.bmp in the second call;
  // the later one must become a_1.bmp.
  const auto second_a = image_test::make_png(in / "two" / "a.png");
  const auto anim = image_test::make_animated_gif(in / "anim.gif");
  const fs::path out = h.documents / "out";
  // The formats "WEBP" and "bmp " must be accepted despite the capitals and the trailing space.
  // The third call writes PNG into the source's own folder, where a.png is taken, so the result
  // has to be a_1.png and the source stays.
  const auto lines = h.run({
      call_line("convert_image_batch", {{"inputPaths", paths_of({a})}, {"outputDir", out.string()}, {"targetFormat", "WEBP"}}),
      call_line("convert_image_batch",
                {{"inputPaths", paths_of({a, second_a, anim})}, {"outputDir", out.string()}, {"targetFormat", "bmp "}}),
      call_line("convert_image_batch", {{"inputPaths", paths_of({a})}, {"outputDir", in.string()}, {"targetFormat", "png"}}),
  });
  // Each file's two events, then the answer.
  ASSERT_EQ(lines.size(), (2u + 1u) + (6u + 1u) + (2u + 1u));
  // Matching the whole text also shows that a conversion answer has no size fields, unlike a
  // compression answer.
  EXPECT_EQ(lines[2], R"({"ok":{"success_count":1,"fail_count":0,"output_dir":")" + out.string() + R"(","errors":[]}})");
  EXPECT_EQ(lines[8], event_line("anim.gif", 3, 3, "1.0", "error"));
  const Json bmp = Json::parse(lines[9])["ok"];
  EXPECT_EQ(bmp["success_count"], 2);
  EXPECT_EQ(bmp["fail_count"], 1);
  EXPECT_EQ(bmp["errors"], Json::array({"anim.gif is animated and cannot be converted without losing frames"}));
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.bmp", "a.webp", "a_1.bmp"}));
  EXPECT_TRUE(fs::exists(in / "a_1.png"));

  // Lossless WebP keeps alpha and every pixel, as an independent decoder reads it.
  run_tool("dwebp", {"-quiet", "-pam", (out / "a.webp").string(), "-o", (h.tmp / "a.pam").string()});
  EXPECT_EQ(differing_pixels(a, h.tmp / "a.pam"), "0");
  EXPECT_EQ(run_tool("identify", {"-format", "%m %wx%h", (out / "a.bmp").string()}), "BMP 48x32");
  EXPECT_EQ(differing_pixels(a, in / "a_1.png"), "0");
}

// Ten inputs, of which only a.png is good: one success and nine errors. The errors must come in
// input order.
TEST(ImageBatchesProbe, EveryInputRefusalReachesTheErrors) {
  ProbeHome h;
  const fs::path in = h.documents / "in";
  fs::create_directories(in / "links");
  const auto a = image_test::make_png(in / "a.png");
  // Both copies hold valid PNG data, so their refusal can come only from the extension or the lack
  // of one.
  fs::copy_file(a, in / "scan.tiff");
  fs::copy_file(a, in / "noext");
  fs::create_directory(in / "x.png");
  // The link leads to a good picture and is still refused, so the check looks at the link itself
  // and not at its target. It sits in its own folder because x.png is already taken by the
  // directory above.
  fs::create_symlink(a, in / "links" / "x.png");
  // 100 * 1024 * 1024 = 104,857,600, so this file is one byte over the limit. The size check has
  // to answer first, as there is no picture inside.
  image_test::make_sparse(in / "big.png", 104'857'601);
  image_test::make_wide_png_header(in / "wide.png");
  image_test::make_empty_gif(in / "empty.gif");
  image_test::make_turned_jpeg(in / "fake.jpg");
  // JPEG data under a PNG name passes the extension check and fails only when the dimensions are
  // read.
  fs::rename(in / "fake.jpg", in / "fake.png");
  const fs::path out = h.documents / "out";
  // The events come first, so back() picks the answer. The path links/../a.png names the same file
  // as a, which stands before it in the list: the first is converted and the second reported as a
  // duplicate.
  const auto line = h.run({call_line(
      "convert_image_batch",
      {{"inputPaths", paths_of({in / "scan.tiff", in / "noext", in / "x.png", in / "links" / "x.png", in / "big.png",
                                in / "wide.png", in / "empty.gif", a, in / "links" / ".." / "a.png", in / "fake.png"})},
       {"outputDir", out.string()},
       {"targetFormat", "gif"}})}).back();
  const Json result = Json::parse(line)["ok"];
  EXPECT_EQ(result["success_count"], 1);
  EXPECT_EQ(result["fail_count"], 9);
  const auto errors = result["errors"].get<std::vector<std::string>>();
  ASSERT_EQ(errors.size(), 9u);
  // The first eight messages are compared whole. The last, for fake.png, is checked below by its
  // beginning only, as the rest of it gives the cause of the failed read. The size assertion above
  // keeps end() - 1 and back() valid.
  EXPECT_EQ(std::vector<std::string>(errors.begin(), errors.end() - 1),
            (std::vector<std::string>{"scan.tiff has an unsupported image format",
                                      "noext has an unsupported image format", "x.png is not a regular file",
                                      "x.png is not a regular file", "big.png exceeds the 100 MB file limit",
                                      "wide.png exceeds the 160 megapixel limit",
                                      "Cannot inspect empty.gif: GIF has no image frames",
                                      "Duplicate image file: a.png"}));
  EXPECT_TRUE(errors.back().starts_with("Cannot read dimensions for fake.png: ")) << errors.back();
  // None of the nine refused inputs may leave a file behind, not even a partial one.
  EXPECT_EQ(names(out), (std::vector<std::string>{"a.gif"}));
}

}  // namespace
