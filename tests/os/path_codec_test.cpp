/*
 * Checks the conversion of paths, which are arbitrary bytes, to little-endian UTF-16 bytes and
 * back without loss. Valid UTF-8 becomes ordinary units and each invalid byte becomes a lone
 * surrogate, so any path can be restored exactly. Fixed cases pin the format down, and random
 * strings test the round trip and compare the encoder with base::path_to_utf16. The rest covers
 * the display text and the helpers that split and compare paths.
 */
#include "os/path_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace os {
namespace {

TEST(PathCodec, WritesUtf16UnitsAndCarriesInvalidBytesAsLoneSurrogates) {
  struct Case {
    std::string path;
    std::vector<std::uint8_t> bytes;
  };
  // Each unit is written low byte first. An invalid byte b becomes 0xDC00 + b, so 0xFF turns into
  // 0xDCFF, written 255, 220. The emoji U+1F600 needs the pair D83D DE00.
  const std::vector<Case> cases{
      {"/srv", {47, 0, 115, 0, 114, 0, 118, 0}},
      {std::string("/a\xFF"), {47, 0, 97, 0, 255, 220}},
      {"/\xC3\xA9", {47, 0, 233, 0}},
      {"/\xF0\x9F\x98\x80", {47, 0, 0x3D, 0xD8, 0x00, 0xDE}},
      // A surrogate's own three bytes are not UTF-8: each byte is carried.
      {"\xED\xA0\x80", {0xED, 0xDC, 0xA0, 0xDC, 0x80, 0xDC}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_path_bytes(c.path), c.bytes) << c.path;
    const std::string blob(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(decode_path_bytes(blob).value(), c.path) << c.path;
  }
}

TEST(PathCodec, OtherLoneSurrogatesDecodeToTheirThreeByteForm) {
  // The unit 0xD800 carries no byte, so it decodes to its three-byte form. Encoding that result
  // gives three units, one for each byte, so such input does not come back as it was.
  EXPECT_EQ(decode_path_bytes(std::string("\x2F\x00\x00\xD8", 4)).value(), "/\xED\xA0\x80");
  // 0xDC7F lies just below the carrying range: bytes under 0x80 are ASCII and are never carried,
  // so the range starts at 0xDC80.
  EXPECT_EQ(decode_path_bytes(std::string("\x7F\xDC", 2)).value(), "\xED\xB1\xBF");
}

TEST(PathCodec, OddLengthIsDamaged) {
  EXPECT_EQ(decode_path_bytes(std::string("\x2F\x00\x61", 3)).error(), "file-search:cache");
}

TEST(PathCodec, RandomByteStringsRoundTripExactly) {
  // A fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 random(23);
  std::uniform_int_distribution<int> length(0, 40);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < 1000; ++i) {
    std::string path(static_cast<std::size_t>(length(random)), '\0');
    for (auto& c : path) c = static_cast<char>(byte(random));
    const auto bytes = encode_path_bytes(path);
    ASSERT_EQ(decode_path_bytes(std::string(bytes.begin(), bytes.end())).value(), path);
  }
}

// The encoder against the library's UTF-16 conversion of paths, on byte
// strings rich in sequence starts, continuation bytes and their edges.
TEST(PathCodec, EncodingIsThePathsUtf16Units) {
  std::mt19937 random(41);
  // The values sit on the borders of the UTF-8 rules. For example, 0xED may be followed by 0x9F
  // but not 0xA0, and 0xF4 by 0x8F but not 0x90.
  const std::vector<unsigned char> bytes{'a', '/', 0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                         0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                         0xF5, 0xFF};
  // Whole characters, mixed in one time out of four, since random bytes seldom form one. They
  // include U+10FFFF, the last code point, and U+D7FF, the last before the surrogates.
  const std::vector<std::string> pieces{"\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF", "\xED\x9F\xBF",
                                        "\xC3\xA9", "\xEF\xBF\xBD"};
  for (int round = 0; round < 100000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) {
      if (random() % 4 == 0)
        text += pieces[random() % pieces.size()];
      else
        text += static_cast<char>(bytes[random() % bytes.size()]);
    }
    const std::u16string units = base::path_to_utf16(text);
    std::vector<std::uint8_t> expected;
    for (const char16_t u : units) {
      expected.push_back(static_cast<std::uint8_t>(u & 0xFF));
      expected.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    ASSERT_EQ(encode_path_bytes(text), expected) << testing::PrintToString(text);
  }
}

TEST(PathCodec, DisplayTextReplacesInvalidBytes) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(path_display_text("/a\xFF" "b"), "/a\xEF\xBF\xBD" "b");
  EXPECT_EQ(path_display_text("/\xC3\xA9"), "/\xC3\xA9");
}

TEST(PathCodec, FileNameAndParent) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> name;
    std::optional<std::string_view> parent;
  };
  // A path that ends in a slash has neither name nor parent. Doubled slashes before the name are
  // dropped from the parent, so "/a//b" gives "/a", and a bare "a" has a name but no parent.
  const std::vector<Case> cases{
      {"/srv/a.txt", "a.txt", "/srv"}, {"/a", "a", "/"},         {"/a//b", "b", "/a"},
      {"/srv/", std::nullopt, std::nullopt}, {"/", std::nullopt, std::nullopt}, {"a", "a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_file_name(c.path), c.name) << c.path;
    EXPECT_EQ(path_parent(c.path), c.parent) << c.path;
  }
}

TEST(PathCodec, LiesUnderComparesComponents) {
  // A folder lies under itself, with or without a slash at its end. "/data2" merely begins with
  // the same characters, letter case counts, and an empty folder holds nothing.
  EXPECT_TRUE(path_lies_under("/data/x", "/data"));
  EXPECT_TRUE(path_lies_under("/data", "/data/"));
  EXPECT_TRUE(path_lies_under("/data/x", "/"));
  EXPECT_FALSE(path_lies_under("/data2/x", "/data"));
  EXPECT_FALSE(path_lies_under("/Data/x", "/data"));
  EXPECT_FALSE(path_lies_under("/data/x", ""));
}

}  // namespace
}  // namespace os
