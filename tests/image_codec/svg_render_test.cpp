/*
 * Tests SVG rendering from document text to RGBA pixels: output size, refused documents, embedded
 * pictures and the fonts allowed for text. Documents are assembled as strings by svg and
 * image_element, go through render, and are judged by single pixels or by dark_pixels. The
 * renderer scales the longer side to 128, so pixel coordinates belong to the output and match the
 * document's only where that side is already 128. External references must leave a gap while the
 * rest of the document is still drawn.
 */
#include "image_codec/svg_render.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <string>
#include <vector>

#include "image_codec/encode.h"
#include "image_codec/image.h"
#include "os/system_env.h"
#include "payload/base64.h"
#include "support/fake_env.h"
#include "support/temp_home.h"

namespace image_codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the text byte for byte without checking it, so invalid UTF-8 reaches the renderer
// unchanged.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The body is pasted in unescaped, which lets a test insert broken markup. The xlink prefix is
// declared here because image_element uses it.
std::string svg(int width, int height, std::string_view body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">" + std::string(body) + "</svg>";
}

// One instance lives until the program ends, so the reference used as a default argument stays
// valid.
os::Env& system_env() {
  static os::SystemEnv env;
  return env;
}

// An empty result means the document was refused. By default no Windows folder is given, so text
// has no faces to be drawn with.
std::optional<image_codec::DecodedImage> render(std::string_view text,
                                                 const std::optional<std::string>& windows_folder = std::nullopt,
                                                 os::Env& env = system_env()) {
  return render_svg_with_system_fonts(env, bytes_of(text), windows_folder);
}

// The straight RGBA of pixel (x, y).
std::array<int, 4> pixel(const image_codec::DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without gaps at four bytes per pixel. Nothing checks the range, so x
  // and y must lie inside the picture.
  const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

std::string base64(const Bytes& bytes) { return payload::encode_base64_standard(bytes); }

// A green 4 x 4 PNG, optionally padded with a trailing chunk to `size` bytes.
Bytes green_png(std::size_t size = 0) {
  image_codec::DecodedImage image = image_codec::make_image(4, 4, image_codec::ColorType::Rgba, 8);
  // Sets green and alpha only; red and blue stay as make_image left them, and the tests need them
  // to be zero.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    image.pixels[i + 1] = 255;
    image.pixels[i + 3] = 255;
  }
  Bytes png = image_codec::encode_image(image, image_codec::ImageFormat::Png).value();
  // Bytes after IEND are ignored by decoders but count against the limit.
  if (size > png.size()) png.resize(size, 0);
  return png;
}

// Turning off aspect ratio handling stretches the picture over the full 100 x 100 square, so a
// probe at (50, 50) lands on it.
std::string image_element(std::string_view href) {
  return "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" preserveAspectRatio=\"none\" xlink:href=\"" +
         std::string(href) + "\"/>";
}

TEST(SvgRender, SizesFollowTheLongerSide) {
  struct Case {
    int width, height;
    std::uint32_t out_width, out_height;
  };
  // 100 x 50 is scaled by 1.28 to 128 x 64. For 1000 x 1 the short side would be 0.128 and is
  // raised to 1.
  for (const Case& c : std::vector<Case>{{100, 50, 128, 64}, {256, 128, 128, 64}, {1000, 1, 128, 1},
                                         {50, 100, 64, 128}, {16, 16, 128, 128}}) {
    const auto picture = render(svg(c.width, c.height, "<rect width=\"100%\" height=\"100%\" fill=\"red\"/>"));
    ASSERT_TRUE(picture) << c.width << "x" << c.height;
    EXPECT_EQ(picture->width, c.out_width) << c.width << "x" << c.height;
    EXPECT_EQ(picture->height, c.out_height) << c.width << "x" << c.height;
    EXPECT_EQ(picture->color_type, image_codec::ColorType::Rgba);
    // A side that rounds up to its one pixel covers only part of it.
    if (c.out_height > 1) EXPECT_EQ(pixel(*picture, 0, 0), (std::array<int, 4>{255, 0, 0, 255}));
  }
}

// An opacity of 0.502 times 255 is about 128. Red must come back as 255; samples still multiplied
// by alpha would show 128 there.
TEST(SvgRender, HalfTransparentColourComesBackStraight) {
  const auto picture = render(svg(10, 10, "<rect width=\"10\" height=\"10\" fill=\"#ff0000\" fill-opacity=\"0.502\"/>"));
  ASSERT_TRUE(picture);
  const auto p = pixel(*picture, 64, 64);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 128);
}

TEST(SvgRender, RefusedDocuments) {
  const std::string rect = "<rect width=\"10\" height=\"10\"/>";
  std::string tags_10000;
  for (int i = 0; i < 9999; ++i) tags_10000 += "<g/>";
  const std::string padding_to = svg(10, 10, rect);
  // Filled with a comment to the exact size around the same content.
  const auto sized = [&](std::size_t size) {
    // svg closes the root after the opened comment, so the last six characters, the closing tag,
    // are cut off again. Filler follows, and tail ends both comment and root. The size must be at
    // least the length of head and tail, or the subtraction wraps.
    const std::string head = svg(10, 10, rect + "<!--");
    const std::string tail = "--></svg>";
    std::string text = head.substr(0, head.size() - 6);
    text += std::string(size - text.size() - tail.size(), 'x') + tail;
    return text;
  };
  // Checks the helper itself first, since the next two lines depend on hitting 2 MiB exactly and
  // then one byte more.
  ASSERT_EQ(sized(2097152).size(), 2097152u);
  EXPECT_TRUE(render(sized(2097152)));
  EXPECT_FALSE(render(sized(2097153)));
  EXPECT_TRUE(render(svg(10, 10, tags_10000)));           // with the root: 10,000 tags
  EXPECT_FALSE(render(svg(10, 10, tags_10000 + "<g/>")));  // 10,001
  EXPECT_FALSE(render("<!DOCTYPE svg>" + svg(10, 10, rect)));
  EXPECT_FALSE(render(svg(10, 10, "<rect width=\"10\"")));     // not well-formed
  // Sixty characters end inside the root's opening tag.
  EXPECT_FALSE(render(svg(10, 10, rect).substr(0, 60)));        // cut short
  // This root gives neither width nor height, so there is no size to scale from.
  EXPECT_FALSE(render("<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"10\" height=\"10\"/></svg>"));
  EXPECT_FALSE(render(svg(10, 10, "<text>\xff</text>")));       // not UTF-8
  EXPECT_FALSE(render("not xml at all"));
}

TEST(SvgRender, EmbeddedPicturesWithinTheLimitsAreDrawnAndOthersLeftOut) {
  // The blue strip lies beside the picture and must appear in each case, which shows that a
  // rejected picture does not cost the rest of the document. At 128 x 100 the scale is 1, so
  // document and output coordinates agree.
  const std::string background = "<rect x=\"100\" width=\"28\" height=\"100\" fill=\"blue\"/>";
  const std::string good = "data:image/png;base64," + base64(green_png());
  struct Case {
    std::string name;
    std::string href;
    bool drawn;
  };
  // The size limit applies to the decoded bytes: 1 MiB takes 1,398,104 characters of base64 and is
  // still drawn. The media type has to be in lower case, as the same PNG under IMAGE/PNG is left
  // out.
  const std::vector<Case> cases{
      {"png data", good, true},
      {"1 MiB", "data:image/png;base64," + base64(green_png(1048576)), true},
      {"1 MiB + 1", "data:image/png;base64," + base64(green_png(1048577)), false},
      {"svg type", "data:image/svg+xml;base64," + base64(bytes_of(svg(4, 4, "<rect width=\"4\" height=\"4\" fill=\"lime\"/>"))), false},
      {"upper-case type", "data:IMAGE/PNG;base64," + base64(green_png()), false},
      {"local file", "/etc/hostname", false},
      {"web address", "http://127.0.0.1:9/a.png", false},
  };
  for (const Case& c : cases) {
    const auto picture = render(svg(128, 100, image_element(c.href) + background));
    ASSERT_TRUE(picture) << c.name;
    EXPECT_EQ(pixel(*picture, 110, 50), (std::array<int, 4>{0, 0, 255, 255})) << c.name;
    const auto inside = pixel(*picture, 50, 50);
    if (c.drawn) {
      EXPECT_EQ(inside, (std::array<int, 4>{0, 255, 0, 255})) << c.name;
    } else {
      // Nothing else covers this spot, so a picture left out leaves it fully transparent.
      EXPECT_EQ(inside[3], 0) << c.name;
    }
  }
}

// Dark pixels of a white 64 x 32 document holding one line of text.
std::size_t dark_pixels(std::string_view text_element, const std::optional<std::string>& windows_folder,
                        os::Env& env = system_env()) {
  const auto picture = render(svg(64, 32, "<rect width=\"64\" height=\"32\" fill=\"white\"/>" + std::string(text_element)),
                              windows_folder, env);
  // A refused document must not be mistaken for one without dark pixels, so it gets a value no
  // count can reach.
  if (!picture) return SIZE_MAX;
  std::size_t dark = 0;
  // Red alone is enough to tell black text from a white ground.
  for (std::size_t i = 0; i < picture->pixels.size(); i += 4) dark += picture->pixels[i] < 128 ? 1 : 0;
  return dark;
}

TEST(SvgRender, TextIsDrawnOnlyWithTheTwoFacesOfTheWindowsFontFolder) {
  namespace fs = std::filesystem;
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::exists(dejavu));
  test_support::TempDir both("svg-fonts"), first_only("svg-fonts"), none("svg-fonts"), oversized("svg-fonts");
  // Each temporary directory plays the part of the Windows folder, with the faces expected in its
  // Fonts subfolder.
  for (const auto* dir : {&both, &first_only, &none, &oversized}) fs::create_directories(dir->path() / "Fonts");
  // The same font file is copied under every name, so a difference in the result comes from the
  // name or size and not from the glyphs.
  fs::copy_file(dejavu, both.path() / "Fonts" / "segoeui.ttf");
  fs::copy_file(dejavu, both.path() / "Fonts" / "msyh.ttc");
  fs::copy_file(dejavu, first_only.path() / "Fonts" / "segoeui.ttf");
  fs::copy_file(dejavu, none.path() / "Fonts" / "arial.ttf");
  // A face padded past 32 MiB is not read at all.
  fs::copy_file(dejavu, oversized.path() / "Fonts" / "segoeui.ttf");
  // 33554433 is 32 MiB plus one byte. The file grows at its end, so the font data at its start is
  // unchanged.
  fs::resize_file(oversized.path() / "Fonts" / "segoeui.ttf", 33554433);

  const std::string text = "<text x=\"2\" y=\"26\" font-size=\"24\" fill=\"black\">Ab</text>";
  const std::string prefixed =
      "<s:text xmlns:s=\"http://www.w3.org/2000/svg\" x=\"2\" y=\"26\" font-size=\"24\" fill=\"black\">Ab</s:text>";
  // Asks for a family that neither file provides, yet the text must still be drawn when the folder
  // has the faces.
  const std::string styled =
      "<text x=\"2\" y=\"26\" font-size=\"24\" fill=\"black\" style=\"font-family:Serif;display:inline\">Ab</text>";
  struct Case {
    const char* name;
    std::string element;
    std::optional<std::string> windows_folder;
    bool drawn;
  };
  const std::vector<Case> cases{
      {"both faces", text, both.path().string(), true},
      {"one face", text, first_only.path().string(), true},
      {"a family of its own", styled, both.path().string(), true},
      {"no WINDIR", text, std::nullopt, false},
      {"other faces only", text, none.path().string(), false},
      {"face too large", text, oversized.path().string(), false},
      {"missing folder", text, (none.path() / "absent").string(), false},
      {"no family of its own without faces", styled, std::nullopt, false},
      {"text under a prefix", prefixed, both.path().string(), false},
  };
  for (const Case& c : cases) {
    const std::size_t dark = dark_pixels(c.element, c.windows_folder);
    // Has to come first, because SIZE_MAX would also pass the check for more than 100 dark pixels.
    ASSERT_NE(dark, SIZE_MAX) << c.name;
    if (c.drawn) {
      EXPECT_GT(dark, 100u) << c.name;
    } else {
      EXPECT_EQ(dark, 0u) << c.name;
    }
  }
  // The rest of a document whose text is left out is still drawn.
  const auto picture = render(svg(64, 32, "<rect width=\"64\" height=\"32\" fill=\"blue\"/>" + text));
  ASSERT_TRUE(picture);
  // The 64 x 32 document is doubled to 128 x 64, so this is its centre, where the rectangle must
  // show.
  EXPECT_EQ(pixel(*picture, 64, 32), (std::array<int, 4>{0, 0, 255, 255}));
}

// The faces are looked at through the environment: one it cannot look at is
// not loaded, though it is on the disk.
TEST(SvgRender, AFaceTheEnvironmentCannotLookAtIsNotLoaded) {
  namespace fs = std::filesystem;
  using test_support::FakeEnv;
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  ASSERT_TRUE(fs::exists(dejavu));
  test_support::TempDir windows("svg-fonts");
  fs::create_directories(windows.path() / "Fonts");
  FakeEnv env;
  for (const char* face : {"segoeui.ttf", "msyh.ttc"}) {
    fs::copy_file(dejavu, windows.path() / "Fonts" / face);
    // The environment gets an entry for the same path with contents that are no font. Glyphs drawn
    // below can therefore come only from the real file on the disk.
    env.write(windows.path() / "Fonts" / face, "face");
  }
  const std::string text = "<text x=\"2\" y=\"26\" font-size=\"24\" fill=\"black\">Ab</text>";
  // Shows first that the setup draws text, so the empty result further down is due to the faults.
  EXPECT_GT(dark_pixels(text, windows.path().string(), env), 100u);
  // One fault for each face, of two different kinds, so that neither can be looked at in the
  // second render.
  env.inject(FakeEnv::Op::FileInfo, 1, FakeEnv::Fault::Io);
  env.inject(FakeEnv::Op::FileInfo, 2, FakeEnv::Fault::Access);
  EXPECT_EQ(dark_pixels(text, windows.path().string(), env), 0u);
  // Two renders with two faces each make four lookups; a failed one is not tried again.
  EXPECT_EQ(env.calls(FakeEnv::Op::FileInfo), 4);
}

TEST(SvgRender, AnImageOnALoopbackServerIsNeverRequested) {
  // Non-blocking, so that accept at the end returns at once when nobody has connected instead of
  // waiting forever.
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at 0, so the system picks a free one; getsockname reads it back for the
  // address in the document.
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a.png";

  const auto picture = render(svg(128, 100, image_element(url) + "<rect x=\"100\" width=\"28\" height=\"100\" fill=\"blue\"/>"));
  ASSERT_TRUE(picture);
  EXPECT_EQ(pixel(*picture, 110, 50), (std::array<int, 4>{0, 0, 255, 255}));
  // A connection, had one been made, would be waiting in the backlog.
  EXPECT_LT(::accept(server, nullptr, nullptr), 0);
  // EAGAIN says the queue was empty, which sets this apart from accept failing for another reason.
  EXPECT_EQ(errno, EAGAIN);
  ::close(server);
}

TEST(SvgRender, EmbeddedPictureChecks) {
  EXPECT_TRUE(accept_svg_image_data("image/png", green_png()));
  for (const std::string_view type : {"image/jpeg", "image/webp", "image/jpg", "image/gif"}) {
    EXPECT_TRUE(accept_svg_image_data(type, green_png())) << type;  // the content decides the decoder
  }
  // The declared type must be an accepted one even if the bytes are a good PNG, and the next line
  // shows the reverse: an accepted type does not rescue bytes that are no picture.
  EXPECT_FALSE(accept_svg_image_data("image/bmp", green_png()));
  EXPECT_FALSE(accept_svg_image_data("image/png", bytes_of("not a picture")));
}

}  // namespace
}  // namespace image_codec
