/*
 * Takes clipboard contents through validation, summarizing, writing as JSON text and reading back.
 * Small builders supply sample images and path lists, and tables of cases put one property at a
 * limit or just past it. Writers are held to exact text, readers to the shapes they accept and the
 * values they return. Thumbnails are also measured by an external image tool, so that check does
 * not rest on the project's own decoder.
 */
#include "clipboard_history/records.h"

#include <gtest/gtest.h>

#include "clipboard_history/record_readers.h"
#include "clipboard_history/record_writers.h"
#include "image_codec/png.h"
#include "payload/base64.h"
#include "store_support.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Bytes;

Bytes png_of(std::uint32_t width, std::uint32_t height) {
  auto image = image_codec::make_image(width, height, image_codec::ColorType::Rgb, 8);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<std::uint8_t>(i * 7);
  auto png = image_codec::encode_png(image, image_codec::PngCompression::Fast);
  EXPECT_TRUE(png);
  return *png;
}

Image image_of(std::uint32_t width, std::uint32_t height) { return Image{png_of(width, height), width, height}; }

// With the default stem a path has at most 24 bytes at 1001 entries, so the 1001-path case totals
// about 24 KB and can fail only on the count, not on the 2 MiB sum.
std::vector<std::string> paths_of(std::size_t count, const std::string& stem = "/home/user/file-") {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < count; ++i) paths.push_back(stem + std::to_string(i) + ".txt");
  return paths;
}

TEST(ClipboardContent, Limits) {
  struct Case {
    const char* name;
    Content content;
    bool valid;
  };
  const std::string two_mib(kMaxTextBytes, 'a');
  std::vector<std::string> long_list(2, "/" + std::string(kMaxPathBytes - 1, 'p'));
  for (int i = 0; i < 62; ++i) long_list.push_back("/" + std::string(kMaxPathBytes - 1, 'q'));  // 64 × 32768 = 2 MiB
  auto too_long_list = long_list;
  // Two more bytes break the total. The 65 paths are each within the path limit and far below the
  // count limit.
  too_long_list.push_back("/x");
  // The upper limits are inclusive, so they appear as a passing row and a failing one just above.
  // Most image rows hold the single byte 1 as their PNG, which shows that validation does not
  // decode it. 0x10000 times 0x10000 is 2^32, which would wrap to 0 in 32-bit arithmetic and slip
  // under a pixel limit. Strings with a NUL need an explicit length, or they would end at it.
  const Case cases[] = {
      {"2 MiB text", Text{two_mib, false}, true},
      {"2 MiB + 1 text", Text{two_mib + "a", false}, false},
      {"empty text", Text{"", false}, false},
      {"text with NUL", Text{std::string("a\0b", 3), false}, false},
      {"text not UTF-8", Text{"a\xff", false}, false},
      {"8000 x 4000", Image{{1}, 8000, 4000}, true},
      {"8001 x 4000", Image{{1}, 8001, 4000}, false},
      {"width 0", Image{{1}, 0, 10}, false},
      {"height 0", Image{{1}, 10, 0}, false},
      {"no PNG bytes", Image{{}, 1, 1}, false},
      {"20 MiB PNG", Image{Bytes(kMaxPngBytes, 1), 1, 1}, true},
      {"20 MiB + 1 PNG", Image{Bytes(kMaxPngBytes + 1, 1), 1, 1}, false},
      {"product over 32 bits", Image{{1}, 0x10000, 0x10000}, false},
      {"1000 paths", Files{paths_of(1000)}, true},
      {"1001 paths", Files{paths_of(1001)}, false},
      {"no paths", Files{{}}, false},
      {"relative path", Files{{"/a", "docs/a.txt"}}, false},
      {"path with NUL", Files{{std::string("/a\0b", 4)}}, false},
      {"path of 32768 bytes", Files{{"/" + std::string(kMaxPathBytes - 1, 'p')}}, true},
      {"path of 32769 bytes", Files{{"/" + std::string(kMaxPathBytes, 'p')}}, false},
      {"paths adding up to 2 MiB", Files{long_list}, true},
      {"paths over 2 MiB", Files{too_long_list}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = validate_clipboard_content(c.content);
    EXPECT_EQ(result.has_value(), c.valid);
    // One error code stands for every refusal in the table, even empty text or a relative path.
    // Testing result again keeps error() from being read when a bad content was accepted.
    if (!c.valid && !result) {
      EXPECT_EQ(result.error(), "clipboard:too-large");
    }
  }
}

TEST(ClipboardSummary, Texts) {
  // Ten ASCII letters and ten two-byte characters give 30 bytes but 20 characters, which tells the
  // bytes and count fields apart.
  const std::string latin_then_accents = "abcdefghij" + [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "\xc3\xa9";
    return s;
  }();
  auto accents = summarize_clipboard_content(Text{latin_then_accents, true});
  ASSERT_TRUE(accents);
  EXPECT_EQ(accents->bytes, 30u);
  EXPECT_EQ(accents->count, 20u);
  EXPECT_EQ(accents->preview, latin_then_accents);
  EXPECT_TRUE(accents->rich);
  EXPECT_FALSE(accents->width || accents->height || accents->thumbnail);

  // 300 characters, the 240th a two-byte one and line breaks kept.
  std::string long_text = "line\n" + std::string(234, 'x') + "\xc3\xa9" + std::string(60, 'y');
  auto long_summary = summarize_clipboard_content(Text{long_text, false});
  ASSERT_TRUE(long_summary);
  EXPECT_EQ(long_summary->count, 300u);
  // The preview stops after 240 characters, not 240 bytes: 239 one-byte characters and the
  // two-byte one make 241 bytes. A cut at byte 240 would split that last character and leave
  // invalid UTF-8.
  EXPECT_EQ(long_summary->preview, long_text.substr(0, 241));
}

TEST(ClipboardSummary, Files) {
  struct Case {
    std::vector<std::string> paths;
    const char* preview;
    std::uint64_t count;
  };
  // The preview holds the last name of each of the first five paths, one per line, with trailing
  // slashes dropped. A root has no name and adds no line, not even an empty one. The count still
  // covers the whole list.
  const Case cases[] = {
      {{"/", "/x/y.txt"}, "y.txt", 2},
      {paths_of(7), "file-0.txt\nfile-1.txt\nfile-2.txt\nfile-3.txt\nfile-4.txt", 7},
      {{"/a/folder/", "/b//", "/c"}, "folder\nb\nc", 3},
      // A root takes its place among the five; the sixth path is not used.
      {{"/", "/", "/", "/", "/a", "/b"}, "a", 6},
  };
  for (const Case& c : cases) {
    auto summary = summarize_clipboard_content(Files{c.paths});
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->preview, c.preview);
    EXPECT_EQ(summary->count, c.count);
    std::uint64_t bytes = 0;
    for (const auto& path : c.paths) bytes += path.size();
    EXPECT_EQ(summary->bytes, bytes);
    EXPECT_FALSE(summary->rich);
  }
  // Searching sees whole paths where the preview has only names, and an image offers no text to
  // match.
  EXPECT_EQ(clipboard_content_search_text(Files{{"/a b", "/c"}}), "/a b\n/c");
  EXPECT_EQ(clipboard_content_search_text(Text{"t", false}), "t");
  EXPECT_EQ(clipboard_content_search_text(image_of(1, 1)), "");
}

TEST(ClipboardSummary, ThumbnailsAsImageMagickSeesThem) {
  struct Case {
    std::uint32_t width, height;
    const char* thumbnail;
  };
  // The picture is scaled to fit 320 x 200 with its proportions kept. 1000 x 100 shrinks by 0.32
  // to 320 x 32, while 100 x 100 grows to 200 x 200, so small images are enlarged. 1 x 10000 would
  // come out 0.02 wide and is held at one pixel.
  const Case cases[] = {{1000, 100, "320x32"}, {100, 100, "200x200"}, {1, 10000, "1x200"}, {640, 400, "320x200"}};
  clipboard_test::Profile profile;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thumbnail);
    const Image image = image_of(c.width, c.height);
    auto summary = summarize_clipboard_content(image);
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->width, c.width);
    EXPECT_EQ(summary->height, c.height);
    EXPECT_EQ(summary->bytes, image.png.size());
    EXPECT_EQ(summary->count, 0u);
    EXPECT_EQ(summary->preview, "");
    ASSERT_TRUE(summary->thumbnail);
    ASSERT_TRUE(summary->thumbnail->starts_with(kPngDataUrlPrefix));
    auto png = payload::decode_base64_standard(summary->thumbnail->substr(kPngDataUrlPrefix.size()));
    ASSERT_TRUE(png);
    const auto file = profile.home().outside() / "thumbnail.png";
    std::filesystem::create_directories(file.parent_path());
    test_support::write_text(file, clipboard_test::text_of(*png));
    EXPECT_EQ(clipboard_test::run_tool("identify", {"-format", "%wx%h %m", file.string()}).out,
              std::string(c.thumbnail) + " PNG");
  }
  // The stored size is the content's own, whatever the PNG says.
  auto mismatched = summarize_clipboard_content(Image{png_of(10, 10), 20, 30});
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->width, 20u);
  EXPECT_EQ(mismatched->height, 30u);
  // Validation lets through bytes that are no PNG. They are refused here, where the thumbnail
  // needs them decoded, with an error code of its own.
  auto broken = summarize_clipboard_content(Image{clipboard_test::bytes_of("not a png"), 1, 1});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "clipboard:image-invalid");
}

TEST(ClipboardRecordText, WrittenInDeclaredOrder) {
  struct Case {
    os::SecretBytes text;
    std::string expected;
  };
  Summary summary{"pré\"view\n", 3, std::nullopt, std::nullopt, 2, true, std::nullopt};
  Summary picture{"", 5, 7, 8, 0, false, std::string("data:image/png;base64,AA==")};
  // Comparing text instead of parsed JSON pins down the member order, the explicit nulls and the
  // escaping. The bytes 0 to 3 become AAECAw==, padded twice because one byte is left after the
  // first group of three. Line breaks and control characters are escaped, while é stays plain
  // UTF-8.
  Case cases[] = {
      {write_content_text(Text{"ab\nc", false}), R"({"kind":"text","text":"ab\nc","rich":false})"},
      {write_content_text(Image{{0, 1, 2, 3}, 4, 5}), R"({"kind":"image","png":"AAECAw==","width":4,"height":5})"},
      {write_content_text(Files{{"/a", "/b\tc"}}), R"({"kind":"files","paths":["/a","/b\tc"]})"},
      {write_summary_text(summary),
       R"({"preview":"pré\"view\n","bytes":3,"width":null,"height":null,"count":2,"rich":true,"thumbnail":null})"},
      {write_summary_text(picture),
       R"({"preview":"","bytes":5,"width":7,"height":8,"count":0,"rich":false,"thumbnail":"data:image/png;base64,AA=="})"},
      {write_provenance_text(Provenance{"gedit"}), R"({"source":"gedit"})"},
      {write_provenance_text(Provenance{}), R"({"source":null})"},
      {write_note_text("a \"b\"\x01"), R"("a \"b\"\u0001")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.view(), c.expected);
}

TEST(ClipboardRecordText, ContentReader) {
  struct Case {
    const char* text;
    std::optional<std::string_view> kind;
  };
  // An empty kind means that the reader must refuse. Object members may come in any order and
  // unknown ones are skipped; arrays give the kind first and the members by position. A known
  // member given twice is refused rather than letting one win, and so is text after the value. The
  // width 4294967296 is 2^32, one more than 32 bits can hold.
  const Case cases[] = {
      {R"({"text":"hi","extra":[1,{"a":2}],"rich":true,"kind":"text"})", "text"},
      {R"(["files",["/a","/b"]])", "files"},
      {R"({"kind":"image","png":"AAECAw==","width":4,"height":5} )", "image"},
      {R"({"kind":"picture","text":"hi","rich":true})", std::nullopt},
      {R"({"kind":"text","kind":"text","text":"hi","rich":true})", std::nullopt},
      {R"({"kind":"text","text":"hi","text":"ho","rich":true})", std::nullopt},
      {R"({"kind":"text","text":"hi"})", std::nullopt},
      {R"({"kind":"text","text":"hi","rich":1})", std::nullopt},
      {R"({"kind":"image","png":"AAECAw=","width":4,"height":5})", std::nullopt},
      {R"({"kind":"image","png":"AAECAw==","width":4294967296,"height":5})", std::nullopt},
      {R"({"kind":"text","text":"hi","rich":true} x)", std::nullopt},
      {R"({"text":"hi","rich":true})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto content = read_content_text(c.text);
    ASSERT_EQ(content.has_value(), c.kind.has_value());
    if (content) {
      EXPECT_EQ(content_kind(*content), *c.kind);
    }
  }
  auto text = read_content_text(R"({"text":"hi","rich":true,"kind":"text"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<Text>(*text).text, "hi");
  EXPECT_TRUE(std::get<Text>(*text).rich);
  auto image = read_content_text(R"(["image","AAECAw==",4,5])");
  ASSERT_TRUE(image);
  EXPECT_EQ(std::get<Image>(*image).png, (Bytes{0, 1, 2, 3}));
  EXPECT_EQ(std::get<Image>(*image).height, 5u);
  // What the writer writes reads back as it was.
  for (const Content& written : {Content(Text{"ab\nc\"", true}), Content(image_of(3, 2)),
                                 Content(Files{{"/x", "/y z"}})}) {
    auto back = read_content_text(write_content_text(written).view());
    ASSERT_TRUE(back);
    EXPECT_EQ(write_content_text(*back).view(), write_content_text(written).view());
  }
}

TEST(ClipboardRecordText, SummaryAndProvenanceReaders) {
  // Width, height and thumbnail may be missing and then read as absent, but rich is required, as
  // the next refusal shows.
  auto without_thumbnail = read_summary_text(R"({"preview":"p","bytes":1,"count":1,"rich":false,"other":1})");
  ASSERT_TRUE(without_thumbnail);
  EXPECT_FALSE(without_thumbnail->thumbnail);
  EXPECT_FALSE(read_summary_text(R"({"preview":"p","bytes":1,"count":1})"));
  EXPECT_FALSE(read_summary_text(R"({"preview":"p","bytes":-1,"count":1,"rich":false})"));
  EXPECT_FALSE(read_summary_text(R"({"preview":"p","bytes":1,"bytes":1,"count":1,"rich":false})"));
  auto positional = read_summary_text(R"(["p",1,2,3,4,true,null])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, (Summary{"p", 1, 2, 3, 4, true, std::nullopt}));
  const Summary summary{"x", 9, 1, 2, 0, false, std::string("data:")};
  EXPECT_EQ(read_summary_text(write_summary_text(summary).view()), summary);

  // No source, a null source and an unknown extra member all give an empty Provenance. A source of
  // another type is refused, as is a second value after the first.
  EXPECT_EQ(read_provenance_text("{}"), Provenance{});
  EXPECT_EQ(read_provenance_text(R"({"source":null,"pid":3})"), Provenance{});
  EXPECT_EQ(read_provenance_text(R"(["kate"])"), Provenance{"kate"});
  EXPECT_FALSE(read_provenance_text(R"({"source":3})"));
  EXPECT_FALSE(read_provenance_text(R"({"source":"a"}{})"));
}

}  // namespace
