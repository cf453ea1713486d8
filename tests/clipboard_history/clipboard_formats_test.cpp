// What recording makes of the bytes other programs offer (bitmap blocks,
// PNG files, URI lists) and the bytes the writer offers in return.
#include <gtest/gtest.h>

#include <cstring>

#include "clipboard_history/clipboard_snapshot.h"
#include "clipboard_history/clipboard_targets.h"
#include "clipboard_history/clipboard_writer.h"
#include "clipboard_history/errors.h"
#include "image_codec/image.h"
#include "image_codec/png.h"
#include "store_support.h"
#include "support/temp_home.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Bytes;
using clipboard_test::text_of;

// Bitmap headers are little-endian, so the low byte goes first: 0x1234 becomes 34 12.
void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The defaults describe a valid 2 by 2 bitmap, and a test overrides just the fields it is about.
struct DibSpec {
  // Written into the block as its header size and also used as the real length of the header.
  std::uint32_t header = 40;
  std::int32_t width = 2;
  // A negative height means that the rows are stored from the top down.
  std::int32_t height = 2;
  std::uint16_t bits = 32;
  // 0 is uncompressed, and 3 means that channel masks say where the colours lie in a pixel.
  std::uint32_t compression = 0;
  std::uint32_t colours_used = 0;
  // Written only for headers of at least 108 bytes; smaller ones have no place for it.
  std::uint32_t alpha_mask = 0;
};

// A bitmap block of 32-bit pixels, every pixel blue-green-red-alpha 10 20 30 80.
Bytes dib(const DibSpec& spec) {
  Bytes out;
  put32(out, spec.header);
  put32(out, static_cast<std::uint32_t>(spec.width));
  put32(out, static_cast<std::uint32_t>(spec.height));
  put16(out, 1);
  put16(out, spec.bits);
  put32(out, spec.compression);
  for (int i = 0; i < 3; ++i) put32(out, 0);  // image size, resolution
  put32(out, spec.colours_used);
  put32(out, 0);
  // The masks follow the 40 bytes written so far, in the order red, green, blue, alpha, and bring
  // the header to 56 bytes.
  if (spec.header >= 108) {
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, spec.alpha_mask);
  }
  // Fills the rest of the header with zeros: for 124 bytes that is 124 - 56 = 68, for 40 bytes
  // nothing.
  out.resize(spec.header, 0);
  // The width is widened before multiplying, and abs lets top-down heights count as rows.
  const auto pixels = static_cast<std::uint64_t>(std::abs(spec.width)) * std::abs(spec.height);
  // Four bytes are written per pixel whatever spec.bits says, so a block with another depth is
  // good only for header checks.
  for (std::uint64_t i = 0; i < pixels; ++i) out.insert(out.end(), {0x10, 0x20, 0x30, 0x80});
  return out;
}

// ImageMagick's view of a stored PNG.
std::string identify(const Bytes& png, const std::string& format) {
  // The PNG goes in through standard input, which \"png:-\" names, so no temporary file is needed.
  auto ran = clipboard_test::run_tool("identify", {"-format", format, "png:-"}, text_of(png));
  EXPECT_EQ(ran.code, 0) << ran.err;
  return ran.out;
}

TEST(ClipboardDib, BitmapsBecomePngInTheirOwnChannelLayout) {
  // The fourth byte of each pixel is 0x80, yet a 40-byte header declares no alpha, so the result
  // must have three channels.
  auto rgb = decode_clipboard_dib(Dib{dib({})});
  ASSERT_TRUE(rgb) << rgb.error();
  const auto& plain = std::get<Image>(*rgb);
  EXPECT_EQ(identify(plain.png, "%w %h %[channels]"), "2 2 srgb");

  // The same pixels with a mask for the top byte: now 0x80 is alpha and has to be kept.
  auto v5 = decode_clipboard_dib(Dib{dib({.header = 124, .compression = 3, .alpha_mask = 0xFF000000})});
  ASSERT_TRUE(v5) << v5.error();
  const auto& alpha = std::get<Image>(*v5);
  EXPECT_EQ(identify(alpha.png, "%w %h %[channels]"), "2 2 srgba");
  EXPECT_EQ(alpha.width, 2u);
  EXPECT_EQ(alpha.height, 2u);

  // A top-down V5 without an alpha mask has no alpha either.
  auto no_mask = decode_clipboard_dib(Dib{dib({.header = 108, .height = -2, .compression = 3})});
  ASSERT_TRUE(no_mask) << no_mask.error();
  EXPECT_EQ(identify(std::get<Image>(*no_mask).png, "%[channels]"), "srgb");
}

TEST(ClipboardDib, HeadersOutsideTheChecksAreRefused) {
  struct Case {
    const char* name;
    Bytes block;
    std::string_view error;
  };
  Bytes core = dib({});
  // Only the size field is patched; the bytes behind it stay those of a 40-byte header.
  core[0] = 12;  // a 12-byte core header
  // The block is built with 108 bytes of header first, so it is long enough for 56 and is refused
  // for the size value itself.
  Bytes header56 = dib({.header = 108});
  header56[0] = 56;
  Bytes header_past_block = dib({});
  // Cut to the bare 40 bytes, the block then claims a header of 124, which would be read past its
  // end.
  header_past_block.resize(40);
  header_past_block[0] = 124;
  // With 8 bits and no colour count a bitmap has 256 table entries of 4 bytes, so 1024 bytes would
  // have to follow the header. The block has only 40 + 16 = 56 bytes in all.
  const Case cases[] = {
      {"core header", core, kImageInvalid},
      {"56-byte header", header56, kImageInvalid},
      {"shorter than a header", Bytes(39, 0), kImageInvalid},
      {"header larger than the block", header_past_block, kImageInvalid},
      // 4 × 0x40000000 wraps to 0 in 32 bits; in 64 bits the table lies past the block.
      {"colour count that wraps 32 bits", dib({.colours_used = 0x40000000}), kImageInvalid},
      {"colour table past the block", dib({.bits = 8, .colours_used = 0}), kImageInvalid},
      {"JPEG compression", dib({.compression = 4}), kImageInvalid},
      {"zero height", dib({.height = 0}), kImageInvalid},
  };
  for (const auto& c : cases) {
    auto decoded = decode_clipboard_dib(Dib{c.block});
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error(), c.error) << c.name;
  }
}

TEST(ClipboardDib, ThePixelBoundComesBeforeDecoding) {
  // Only the header is needed to refuse a picture above 32,000,000 pixels.
  Bytes big = dib({.width = 1, .height = 1});
  // 8001 * 4000 = 32,004,000 pixels, just above the bound, while the block holds a single pixel.
  // The numbers are patched in so that the test need not allocate the picture.
  const std::uint32_t width = 8001, height = 4000;
  std::memcpy(big.data() + 4, &width, 4);
  std::memcpy(big.data() + 8, &height, 4);
  auto decoded = decode_clipboard_dib(Dib{big});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), kTooLarge);
  // 8000 × 4000 passes the bound and fails only for its missing pixels.
  const std::uint32_t narrower = 8000;
  // 8000 * 4000 is exactly 32,000,000, so the bound itself is still allowed. The different error
  // tells which check refused the block.
  std::memcpy(big.data() + 4, &narrower, 4);
  decoded = decode_clipboard_dib(Dib{big});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), kImageInvalid);
}

TEST(ClipboardDib, PngIsEncodedAgainAndOtherKindsPassTheLimits) {
  auto picture = image_codec::make_image(3, 2, image_codec::ColorType::Rgba, 8);
  auto png = image_codec::encode_png(picture, image_codec::PngCompression::Fast);
  ASSERT_TRUE(png);
  auto decoded = decode_clipboard_dib(Png{*png});
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(identify(std::get<Image>(*decoded).png, "%w %h %[channels]"), "3 2 srgba");

  Bytes damaged = *png;
  // Half a file still has a valid PNG start, so this fails in decoding and not at the signature.
  damaged.resize(damaged.size() / 2);
  EXPECT_EQ(decode_clipboard_dib(Png{damaged}).error(), kImageInvalid);
  EXPECT_EQ(decode_clipboard_dib(Png{clipboard_test::bytes_of("not a png")}).error(), kImageInvalid);

  auto text = decode_clipboard_dib(Text{"zwei", true});
  ASSERT_TRUE(text);
  EXPECT_TRUE(std::get<Text>(*text).rich);
  // Empty contents are refused with the same error as oversized ones.
  EXPECT_EQ(decode_clipboard_dib(Text{"", false}).error(), kTooLarge);
  EXPECT_EQ(decode_clipboard_dib(Files{{}}).error(), kTooLarge);
}

TEST(ClipboardDib, ABmpFileLosesItsFileHeader) {
  Bytes file{'B', 'M'};
  // The file header is 14 bytes. All but the letters BM are zero here, including the pixel offset,
  // and the block is still found.
  file.resize(14, 0);
  const Bytes block = dib({});
  file.insert(file.end(), block.begin(), block.end());
  EXPECT_EQ(dib_of_bmp_file(file), block);
  EXPECT_TRUE(dib_of_bmp_file(clipboard_test::bytes_of("PNG...........")).empty());
}

TEST(ClipboardFileLists, UriListsAndGnomeCopiedFiles) {
  struct Case {
    const char* name;
    std::string text;
    bool gnome;
    std::vector<std::string> paths;  // empty: the error below
    std::string_view error;
  };
  // Lines that are comments or have another scheme are skipped, but a bad escape fails the whole
  // list. A list that ends up without paths gives the too-large error, just as an empty one does.
  const Case cases[] = {
      {"two files, CR LF", "file:///tmp/a%20b.txt\r\nfile:///home/x/%E4%B8%AD\r\n", false, {"/tmp/a b.txt", "/home/x/中"}, {}},
      {"comments and other schemes left out", "# from a browser\nhttps://example.org/x\nfile://localhost/etc/hosts\n",
       false, {"/etc/hosts"}, {}},
      {"another host", "file://elsewhere.invalid/etc/hosts\n", false, {}, kTooLarge},
      {"nothing", "", false, {}, kTooLarge},
      {"bad escape", "file:///tmp/%zz\n", false, {}, kReadFailed},
      {"gnome copy", "copy\nfile:///tmp/a\nfile:///tmp/b", true, {"/tmp/a", "/tmp/b"}, {}},
      {"gnome cut", "cut\nfile:///tmp/a", true, {"/tmp/a"}, {}},
      {"gnome without an action", "file:///tmp/a", true, {}, kReadFailed},
  };
  for (const auto& c : cases) {
    auto paths = c.gnome ? read_gnome_copied_files(c.text) : read_uri_list(c.text);
    // An empty list of expected paths marks a case that must fail.
    if (c.paths.empty()) {
      ASSERT_FALSE(paths) << c.name;
      EXPECT_EQ(paths.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(paths) << c.name << ": " << paths.error();
      EXPECT_EQ(*paths, c.paths) << c.name;
    }
  }

  std::string thousand, one_more;
  // The first 1000 lines go to one string and the last to the other, so the two checks stand on
  // both sides of the limit of 1000 files.
  for (int i = 0; i < 1001; ++i) (i < 1000 ? thousand : one_more) += "file:///f/" + std::to_string(i) + "\n";
  EXPECT_EQ(read_uri_list(thousand)->size(), 1000u);
  EXPECT_EQ(read_uri_list(thousand + one_more).error(), kTooLarge);
}

TEST(ClipboardFileLists, TheWriterFormsReadBack) {
  // A raw # would start a fragment in a URI and a raw % an escape, so both must be encoded for the
  // paths to read back unchanged.
  const std::vector<std::string> paths{"/tmp/a b#c.txt", "/home/x/中%"};
  EXPECT_EQ(uri_list_text(paths), "file:///tmp/a%20b%23c.txt\r\nfile:///home/x/%E4%B8%AD%25\r\n");
  EXPECT_EQ(*read_uri_list(uri_list_text(paths)), paths);
  EXPECT_EQ(*read_gnome_copied_files(gnome_copied_files_text(paths)), paths);
  // The plain list is not escaped and has CR LF only between paths, while the URI list also ends
  // with one.
  EXPECT_EQ(path_list_text(paths), "/tmp/a b#c.txt\r\n/home/x/中%");
}

TEST(ClipboardTexts, TargetsReadToTheFirstZero) {
  // FC is ü in Latin-1 and becomes two bytes in UTF-8. The x behind the zero must be dropped.
  const Bytes latin1{'G', 0xFC, 'n', 't', 'e', 'r', 0, 'x'};
  EXPECT_EQ(clipboard_text_of(kTargetLatin1String, latin1), "Günter");
  EXPECT_EQ(clipboard_text_of(kTargetUtf8String, clipboard_test::bytes_of("Grüße\nzwei")), "Grüße\nzwei");
  // The expected text is split in two because a b right after \\xBD would be read as another hex
  // digit.
  EXPECT_EQ(clipboard_text_of(kTargetUtf8String, Bytes{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD"
                                                                          "b");
  EXPECT_TRUE(ascii_case_equal("XCLIP", "xclip"));
  EXPECT_FALSE(ascii_case_equal("xclip", "xclip.exe"));
  EXPECT_FALSE(ascii_case_equal("\xC3\x84", "\xC3\xA4"));  // Ä and ä: only ASCII folds
}

TEST(ClipboardWriterTargets, APictureGoesAsPngAndAsATopDownV5Bitmap) {
  auto picture = image_codec::make_image(2, 1, image_codec::ColorType::Rgba, 8);
  // One opaque red pixel and one half-transparent green one, in the order red, green, blue, alpha.
  picture.pixels = {0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x80};
  auto png = image_codec::encode_png(picture, image_codec::PngCompression::Fast);
  ASSERT_TRUE(png);
  test_support::TempHome home("clipboard-writer");
  auto targets = prepare_clipboard_targets(home.env(), Image{*png, 2, 1}, {});
  ASSERT_TRUE(targets) << targets.error();
  ASSERT_EQ(targets->size(), 2u);
  EXPECT_EQ((*targets)[0].name, "image/png");
  // The PNG is offered with exactly the bytes it came with, not encoded again.
  EXPECT_EQ((*targets)[0].bytes, *png);
  EXPECT_EQ((*targets)[1].name, "image/bmp");
  const Bytes& bmp = (*targets)[1].bytes;
  // File header, V5 header and two pixels of 4 bytes: 14 + 124 + 8 = 146.
  ASSERT_EQ(bmp.size(), 14u + 124 + 8);
  EXPECT_EQ(bmp[0], 'B');
  // The offset 138 fits into the lowest byte of the field, so comparing one byte is enough.
  EXPECT_EQ(bmp[10], 14 + 124);  // pixel offset
  std::int32_t height = 0;
  // The height stands 8 bytes into the bitmap header, which itself starts after the 14 bytes of
  // the file header.
  std::memcpy(&height, bmp.data() + 14 + 8, 4);
  EXPECT_EQ(height, -1);
  // The bitmap stores blue first, so red FF 00 00 FF becomes 00 00 FF FF. Green keeps its place,
  // and its alpha stays 80.
  EXPECT_EQ(Bytes(bmp.end() - 8, bmp.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x80}));
  // Our own reader takes it back with its alpha.
  auto back = decode_clipboard_dib(Dib{dib_of_bmp_file(bmp)});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(identify(std::get<Image>(*back).png, "%w %h %[channels]"), "2 1 srgba");

  EXPECT_EQ(prepare_clipboard_targets(home.env(), Image{clipboard_test::bytes_of("nope"), 2, 1}, {}).error(),
            kImageInvalid);
}

TEST(ClipboardWriterTargets, MarkersComeFirstAndFilesMustExist) {
  test_support::TempHome home("clipboard-writer");
  // Reduces the targets to their names, so that the comparisons below check the order as well as
  // the selection.
  auto names = [](const std::vector<os::clipboard::OfferedTarget>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t.name);
    return out;
  };
  auto sensitive = prepare_clipboard_targets(home.env(), Text{"pw", false},
                                             {.exclude_from_history = true, .mark_own = true});
  ASSERT_TRUE(sensitive);
  // With both options set, five marker targets stand before the two text targets.
  EXPECT_EQ(names(*sensitive),
            (std::vector<std::string>{"PlovArix.ClipboardHistory.Internal.v1",
                                      "ExcludeClipboardContentFromMonitorProcessing", "CanIncludeInClipboardHistory",
                                      "CanUploadToCloudClipboard", "x-kde-passwordManagerHint", "UTF8_STRING",
                                      "text/plain;charset=utf-8"}));
  EXPECT_EQ(text_of(sensitive->back().bytes), "pw");
  EXPECT_EQ(text_of((*sensitive)[4].bytes), "secret");
  // Four zero bytes, the size of a 32-bit number with the value 0.
  EXPECT_EQ((*sensitive)[2].bytes, (Bytes{0, 0, 0, 0}));

  // A line feed stays a line feed.
  auto plain = prepare_clipboard_targets(home.env(), Text{"a\nb", false}, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}));
  EXPECT_EQ(text_of(plain->front().bytes), "a\nb");
  EXPECT_EQ(prepare_clipboard_targets(home.env(), Text{"", false}, {}).error(), kTooLarge);

  const std::string there = home.outside().string();
  const std::string missing = (home.outside() / "missing").string();
  // One missing path refuses the whole set, even though the other exists.
  EXPECT_EQ(prepare_clipboard_targets(home.env(), Files{{there, missing}}, {}).error(), kFilesMissing);
  // As text the paths are only written out, so the missing one is no obstacle.
  auto as_text = prepare_clipboard_targets(home.env(), Files{{there, missing}}, {.paths_as_text = true});
  ASSERT_TRUE(as_text);
  EXPECT_EQ(names(*as_text), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}));
  EXPECT_EQ(text_of(as_text->front().bytes), there + "\r\n" + missing);
  auto files = prepare_clipboard_targets(home.env(), Files{{there}}, {});
  ASSERT_TRUE(files);
  EXPECT_EQ(names(*files), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "text/uri-list",
                                                     "x-special/gnome-copied-files"}));
  // The first line names the action, and the URIs follow without a line feed at the end.
  EXPECT_EQ(text_of(files->back().bytes), "copy\n" + file_uri(there));
}

}  // namespace
