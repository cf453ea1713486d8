// The bytes the batches write are fixed: every output of a compression at
// each level and of a conversion to each target, over the codec fixtures and
// a few larger pictures (odd sizes, all eight orientation tags, alpha), keeps
// the SHA-256 it had before the batches learnt to stream rows and to run files
// side by side. A change of encoder settings, pixel path or names shows here.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "image_codec/codec_support.h"
#include "image_codec/jpeg.h"
#include "image_codec/png.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/image_fixtures.h"
#include "os/digest.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace codec = image_codec;
using namespace native_runtime::image;
using image_test::write_bytes;

// A photo-like picture: smooth ramps under a repeating texture, so every
// level compresses it and chroma varies inside each block.
codec::DecodedImage pattern(std::uint32_t width, std::uint32_t height, bool alpha) {
  // Built from integer arithmetic on x and y alone, with no random numbers or floating point, so
  // each run gets the same pixels. The digests of all the big and wide outputs rest on this: a
  // change to any formula here changes them even if the batches are untouched.
  codec::DecodedImage image =
      codec::make_image(width, height, alpha ? codec::ColorType::Rgba : codec::ColorType::Rgb, 8);
  // 4 for Rgba and 3 for Rgb, so the same loop fills both kinds and the alpha byte is written just
  // where there is room for it.
  const std::size_t bpp = image.bytes_per_pixel();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Rows lie one after the other without padding. At width 203 and 3 bytes per pixel, the
      // pixel x = 2, y = 1 starts at (203 + 2) * 3 = 615. The cast to size_t comes before the
      // multiplication so that the product is not formed in 32 bits.
      std::uint8_t* p = image.pixels.data() + (std::size_t(y) * width + x) * bpp;
      // Modulo 23 the two factors are 7 and 10, so a step to the right adds 7 and a step down adds
      // 10, each wrapping at 23. Pixel (1, 1) gets 17. The result runs from 0 to 22 and repeats
      // every 23 pixels, which does not line up with blocks of 8 or 16.
      const unsigned grain = (x * 7919u + y * 104729u) % 23u;
      // A ramp from left to right plus the grain. The sum can pass 255 near the right edge, and
      // the cast then wraps it: at x = 202, y = 0 and width 203 it is 253 + 11 = 264, stored as 8.
      // The wrap is part of the fixed picture, so clamping it would change the digests.
      p[0] = static_cast<std::uint8_t>((x * 255u) / width + grain);
      // A ramp from top to bottom with a checkerboard of cells 5 wide and 3 high, where every
      // other cell is 40 brighter. At height 157, pixel (5, 0) lies in a bright cell and gets 40,
      // while (5, 3) lies in a dark one and gets the ramp's 4.
      p[1] = static_cast<std::uint8_t>((y * 255u) / height + ((x / 5 + y / 3) % 2) * 40u);
      // Follows the diagonal, rising by 3 for each step in x or y, with the grain counted twice:
      // pixel (1, 1) gets 6 + 34 = 40. As the three channels run in different directions, swapped
      // channels or a wrong turn change the output.
      p[2] = static_cast<std::uint8_t>(((x + y) * 3u + grain * 2u) % 256u);
      // Alpha climbs in steps of 4 and starts over every 64 columns: 0 at x = 0, 252 at x = 63, 0
      // again at x = 64. The picture therefore has fully transparent columns and many
      // half-transparent ones, and no pixel reaches 255.
      if (alpha) p[3] = static_cast<std::uint8_t>((x * 4u) % 256u);
    }
  }
  return image;
}

// An APP1 segment holding a little-endian EXIF block with one orientation entry.
std::vector<std::uint8_t> exif_orientation_segment(std::uint16_t orientation) {
  // 26 bytes: 8 of header, 2 for the entry count, 12 for the entry and 4 for the next offset. The
  // offset 8 counts from the first 'I', not from the start of the segment. The value is written as
  // one byte, which is enough for the tags 1 to 8.
  const std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, first directory at 8
                                          1, 0,                          // one entry
                                          0x12, 0x01, 3, 0, 1, 0, 0, 0,  // 0x0112 SHORT, count 1
                                          static_cast<std::uint8_t>(orientation), 0, 0, 0,
                                          0, 0, 0, 0};  // no next directory
  // The identifier that marks an APP1 segment as EXIF: four letters and two zero bytes. With the
  // 26 bytes after it the body is 32 bytes long.
  std::vector<std::uint8_t> body = {'E', 'x', 'i', 'f', 0, 0};
  body.insert(body.end(), tiff.begin(), tiff.end());
  // A JPEG segment's length counts its own two bytes but not the two of the marker: 32 + 2 = 34.
  const std::size_t length = body.size() + 2;
  // The length is big-endian, as everywhere in JPEG, although the EXIF block inside is
  // little-endian: 34 is written as 0x00, 0x22. Too small or too large a value would make a reader
  // look for the next marker in the wrong place.
  std::vector<std::uint8_t> segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF)};
  segment.insert(segment.end(), body.begin(), body.end());
  return segment;
}

std::vector<std::uint8_t> with_orientation(std::vector<std::uint8_t> jpeg, std::uint16_t orientation) {
  const auto segment = exif_orientation_segment(orientation);
  // Puts the segment right after the two-byte start-of-image marker, ahead of whatever the encoder
  // wrote, so the input must hold at least those two bytes. The compressed picture is not touched.
  // The JPEG is taken by value, so the caller's copy stays untagged and can be used for the next
  // orientation.
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

// Builds two input folders, jpegs for compression and pictures for conversion, and turns an output
// folder into one text that can be compared with a recorded one. The set of inputs and their names
// are as much a part of the expected values as the settings of the encoders: adding, dropping or
// renaming an input changes the tables.
class BatchDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    // The flag outlives a single test, so one that ran earlier in the same process may have left
    // it set, which would cancel the batches here.
    native_runtime::core::conversion::CONVERSION_CANCEL = false;
    fs::create_directories(jpegs);
    fs::create_directories(pictures);
    // Copied by file name alone, so the fixtures' subfolders disappear: jpeg/cmyk.jpg becomes
    // jpegs/cmyk.jpg. grey.jpg has no line in the three compress tables although it is among their
    // inputs, while no failure is allowed either; an input without an output is thus not counted
    // as a failure there.
    for (const char* name : {"jpeg/cmyk.jpg", "jpeg/grey.jpg", "jpeg/progressive.jpg"}) {
      fs::copy_file(codec_test::fixture_path(name), jpegs / fs::path(name).filename());
    }
    // The eight values an EXIF orientation tag can take, where 1 means upright.
    for (int o = 1; o <= 8; ++o) {
      const std::string name = "orientation/orient_" + std::to_string(o) + ".jpg";
      fs::copy_file(codec_test::fixture_path(name), jpegs / fs::path(name).filename());
    }
    // 203 x 157 and 1000 x 41: neither side a multiple of the 16-pixel block,
    // more rows than one strip.
    const auto big = *codec::encode_jpeg(pattern(203, 157, false), 95);
    // Written without a tag, so it stands for the upright case and the loop below can start at 2.
    write_bytes(jpegs / "big.jpg", big);
    for (std::uint16_t o = 2; o <= 8; ++o) {
      // The seven files hold the same compressed picture and differ from one another in the
      // orientation byte alone. Tags 5 to 8 swap the sides, so a 203 x 157 picture comes out as
      // 157 x 203; tags 2 to 4 keep them. A digest that changes for some of these and not for
      // big.jpg points at the turning and not at the encoder.
      write_bytes(jpegs / ("big_turned_" + std::to_string(o) + ".jpg"), with_orientation(big, o));
    }
    // Turning swaps a very flat picture into a very tall one: 41 rows are stored, which is 3 rows
    // of 16-pixel blocks, but the upright picture has 1000 rows, or 63 rows of blocks. The quality
    // values 95 and 97 shape the input pixels, so changing them changes the recorded digests as
    // well.
    write_bytes(jpegs / "wide_turned_6.jpg", with_orientation(*codec::encode_jpeg(pattern(1000, 41, false), 97), 6));

    // Has to come after everything is in jpegs and before the other formats are added: pictures
    // gets all 20 JPEGs, while jpegs stays free of PNG, WebP, BMP and GIF files, which would
    // otherwise become inputs of the compression.
    for (const auto& entry : fs::directory_iterator(jpegs)) fs::copy_file(entry.path(), pictures / entry.path().filename());
    // orient_6.png and orient_3.webp share their stem with a JPEG already in the folder. Converted
    // to one target, both members of a pair want the same output name, so these two inputs also
    // fix how the batch numbers a clash: the tables hold orient_3 and orient_3_1, orient_6 and
    // orient_6_1.
    for (const char* name : {"png/grey2.png", "png/grey8.png", "png/grey_alpha16.png", "png/interlaced.png",
                             "png/palette_trns.png", "png/rgb16.png", "png/rgba.png", "orientation/orient_6.png",
                             "orientation/orient_3.webp", "bmp/rgb24.bmp", "bmp/v5_alpha.bmp",
                             "gif/transparent.gif"}) {
      // interlaced.png and rgba.png share one digest within each of the six convert tables. If
      // just one of the two changes, look at how that input is decoded before looking at the
      // encoder.
      fs::copy_file(codec_test::fixture_path(name), pictures / fs::path(name).filename());
    }
    // PNG keeps pixels exactly, so the compression setting affects the size of this input and not
    // what the batch decodes from it. This picture carries the alpha ramp to targets that store
    // transparency and to JPEG, which cannot.
    write_bytes(pictures / "big_alpha.png", *codec::encode_png(pattern(203, 157, true), codec::PngCompression::Fast));
    // An odd size again, 97 x 61, and without alpha. Together with the 12 fixtures and the 20
    // JPEGs this makes 34 inputs, and each convert table has 34 lines.
    write_bytes(pictures / "big_rgb.png", *codec::encode_png(pattern(97, 61, false), codec::PngCompression::Fast));
  }

  // The second member receives the batch's events. It accepts and drops them, because this test
  // looks at the files that are written and not at the progress.
  ImageBatchHost host() {
    return ImageBatchHost{env, [](std::string_view, std::string_view) -> base::Status { return base::ok(); }};
  }

  static std::vector<std::string> inputs_of(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().string());
    // Directory iteration has no set order, yet the order of the inputs matters where two of them
    // want the same output name. Sorted, orient_3.jpg comes before orient_3.webp, as 'j' is less
    // than 'w', so the pairing of names and contents is the same on each run.
    std::sort(out.begin(), out.end());
    return out;
  }

  // "name digest" per published output, sorted by name.
  static std::string digests_of(const fs::path& folder) {
    // The map puts the lines in byte order of the names, whatever order the directory gives. '.'
    // sorts before digits and '_', so big.jpg comes ahead of big_turned_2.jpg and grey.bmp ahead
    // of grey2.bmp. The recorded tables follow the same order, which the comparison of whole
    // strings depends on.
    std::map<std::string, std::string> lines;
    for (const auto& entry : fs::directory_iterator(folder)) {
      // Walks everything in the folder, so a partial file left behind, a missing output or a
      // different name changes the text just as different bytes do.
      lines[entry.path().filename().string()] = *os::sha256_hex(test_support::read_text(entry.path()));
    }
    std::string out;
    // Each line ends in a newline, the last one too; the recorded literals therefore close on a
    // line of their own.
    for (const auto& [name, digest] : lines) out += name + " " + digest + "\n";
    return out;
  }

  // Declared first because the three members below are initialised from it, and members are built
  // in the order of their declaration.
  test_support::TempHome home{"image-digests"};
  os::SystemEnv& env = home.env();
  fs::path jpegs = home.documents() / "jpegs";
  fs::path pictures = home.documents() / "pictures";
};

// Recorded from the batches as they were before rows were streamed.
const std::map<std::string, std::string> kExpected = {
{"compress high", R"(big.jpg 7247f57fb86856398388f12f45c343adcb43ad9826ce43115777ca334f16acf3
big_turned_2.jpg 82890b03856a2645e0c55b8d5adb70a5ec68b6157b548ce4c403b5a32250e694
big_turned_3.jpg ec9e5189aef15b1b777fb8e8941b72957265bbd0b2e499afa0715fdc42269716
big_turned_4.jpg 6d05cb9c486df47f373c1fc49f72876a9e424d571a299b968cd9b66904a85034
big_turned_5.jpg 643ba4de1c88adf3d46aeda18e9c2be5ae3c6f75f55cdbc188b68857cc58a342
big_turned_6.jpg d3dab0f4feed537fffa9997ea074003805e92f38f6ca8df699caf743aa1ecce7
big_turned_7.jpg ce73dd56d4cb31c9777dfbf1a6e2001dc8612c78594a4debb2a65473d59d3efa
big_turned_8.jpg 42b57405dd1984be0c605f3dc7777c480f632ab891c34350a8e51089f6eb69bf
cmyk.jpg 70c67f753619de4ce60f8461f929f6e9114869f9cab13073d1d596789254d349
orient_1.jpg 30c62785adaa550faf588317bb2446f05df2a95d3c0767531daac40b1de26139
orient_2.jpg 405a877d0aeb2aeedc179870a1637d1e616d350d11c1d35348330d08e6be22b4
orient_3.jpg fac25d16193620281454d76af948db1d406d691f4de7d35776d69927365eaaa5
orient_4.jpg be1d0c62a26ea62a46568b8205bbf5513bcdebe7491ec7c9266af9851486ac05
orient_5.jpg dac737a6eef9bd85a3e60e54278b3304336ef09aec945604ad1cc0fadd87f167
orient_6.jpg 481232aa2b515148f14bc6ed49aed2637d8afa32094ac4c246d719fa1867918c
orient_7.jpg 098998c5eda56414adc20b289337178fdb0b006ce8bf29251de19558970d8369
orient_8.jpg 8044cfd9cd8746e874a7b5558481adbff3873f573ea037378fb94b439e405630
progressive.jpg e4e826de0da16b6066c3677f38885d19bb163804bea3d1d4255422b91337abe1
wide_turned_6.jpg 5f1ce06b00b6d98799318cd957c773e64bc7cbea89fad7ddafc1a880bbf5f7b4
)"},
{"compress low", R"(big.jpg 4a2990b448b85053b2635397e2bbca55ab158168209a28fa1e10aafb7c8219f6
big_turned_2.jpg d25187010241b9b74a4437c7ae2d998e8a00925bde107cb74fb2c318e864ae10
big_turned_3.jpg 607adda4e7c29b70cb1db2b846f91187a890ea06249a02883584ecf18b0a1c21
big_turned_4.jpg 70b009161019bc1aa25e95a7db79247ccc7790d1493a6696ea66a08a46a746ec
big_turned_5.jpg d1abf9153e44cdddb1ab6a880b57ecf355d41e1cf34313f19c48cc7d96b2697f
big_turned_6.jpg f06c7aebff0c3a8d94276ec8cb07c5527f8abef723a1e4ccbd6b22c5666b1265
big_turned_7.jpg 97b19e51bd070e51aab4bf4f090c6d31278fe7dc9b178ff7cf99a7620961cc44
big_turned_8.jpg 2635e5eb3c343b39d71ac7c6445a8365310baa4d83e0dcd98b446f12730832ad
cmyk.jpg f27864123f67c8fc328a097f52949bc6388d96403bcf2e5f5333210b264c5693
orient_1.jpg 97f8181b1c9634a28058cd8f0d7ec06a6bfe64404918c80c0b983f9af761f933
orient_2.jpg 3ec3bb4598cb9b5f58c9475071f97908712973469549b70dbd06da711f98fb01
orient_3.jpg 7c7de4e1f06cd5f938305001653501f82ec036f4271ac7a5dbb002c45915f4da
orient_4.jpg 7a1ec4a4da389e55f5adb32b4b10b6c892407e47e74f77737864544e427fe246
orient_5.jpg 04384e0e59af88e4a77ed39eb959378dd99d36ee03a650acbeeec998f9a99ed4
orient_6.jpg 12300c2cf4a40a60b4c805034b06cc09bfab1fcdece1ff06e484e0aa32a214b5
orient_7.jpg d4f551664aa11d3e2b6cbc3337d274f31d2b49b2c51a60dd43070ffda8dcbf7b
orient_8.jpg 9cf468aa561c18670908a725c03a4bf6686605d9140eaeaebcf0014c8a191996
progressive.jpg c1bf4336abc013aa3eb655158a7a6025e970d2f5073d8aebe2ba5ca5c64b4876
wide_turned_6.jpg 8d07258040e473c0c55ed8121dc88308fc7ac54256c8359ffa45a53097483164
)"},
{"compress medium", R"(big.jpg 9ff5cc5a3b4bab3fedddc2644a3ad6860404808610236477b0e29f9d524575bf
big_turned_2.jpg 9c1b7574dd5f86a2460b336c885a117f3454cf670ead069acc8a7077aba91a97
big_turned_3.jpg cd7164b360aa48d67f6541bd96d749befabfb44e0287b02b86b79b6c2b7a35a6
big_turned_4.jpg e22775e4b3feb5a011a3671d48b0dfc991c17c28e03e72164341c05b88845cfb
big_turned_5.jpg d38716b254a466e4333fd95e4f5b0ff6035eb3350a6507e52cca59752ddf5081
big_turned_6.jpg f74aef6225e2be05efc929d0bba8ad3b9782387adaae96f55fc91de6d84b3faf
big_turned_7.jpg 7972d9f239114d415d9b044e0ed08cfc2d85b0a8285f5ce973c7b48703db1916
big_turned_8.jpg de01f86f10d0c6ed394f22e51f428c6299696164c26d9a63211ae18c52282c18
cmyk.jpg dae3c2aaf0fc7088a4f0221d302753dabd53711c7aacd796e60ef0892b0ce7f3
orient_1.jpg 8554c06e4f69baf7e31dacfbe0386d7e2b9a0c65cdd20f6b0a7371eab6fa7053
orient_2.jpg 78493a11a61467f270d5545a7e49adad3117cd5aa2f3814aad21ae87478c89d3
orient_3.jpg a64d7b909b21fca6788b6828d13b40a9c2dca1a333b53f5295519c9abc9d0beb
orient_4.jpg 8cd8ea1c8d66d4b6ff6a732cc97dacafacf0b221a48b5b5d0f87ae483aad5ae8
orient_5.jpg cff75b0fb3f1c36252c7b3c57dcbe0117f74f654ef25a02908c063e77722427b
orient_6.jpg 2704af52f4c0d733470759905020e291a6f3164ae63c4eac411595f8bd390ebf
orient_7.jpg 4b2b3c068cf9155b0cc27230c847fe43b7ad781adff9a36e3d8f8f32a80a2950
orient_8.jpg ccab3cb5d31ff18d35d3e07c25ffa87dfae5414a791e549efbe3da8c9788baac
progressive.jpg a47e1269fbd8e7e01a214ee8d1c4e2bb665d99328c910776d6dbbe8b4290ab29
wide_turned_6.jpg 4575816513b9c7d08bbbb68719eaf2322473f9bac7f0acebcb20910d641e9f16
)"},
{"convert BMP", R"(big.bmp 4937719c60a8fcc45d8f9fd5c244a83af22024c4d30e58ac134db31b9140a700
big_alpha.bmp 640111fa6abfec882c59f7a25f388b2dcd911e4a7d3a56ed27d0825cd2b82c48
big_rgb.bmp 989a6e666ef2f66a596b2c6c7f3a70b5ea5d452210ed0c132d5ca5bc3107bc49
big_turned_2.bmp dc2337ff7fbc2ead8207f81658477f6bbfe42ed7edef25d1932516331050d98f
big_turned_3.bmp b68fc3689cbbbc769c29ad32788466749f0c72d04a2fec42c23b44e1baef14b3
big_turned_4.bmp 0d083dafd4117b810a3ecd4f16f4c8057b03caffd9366d7cc4de89a3e2a2d89f
big_turned_5.bmp d98940615b42696a7588e9936d45f0e7d431169f6191ea1642a4c93727aa936b
big_turned_6.bmp b0e6928fb43c8f8bb5e35138e7f5d9baf29859d133ae4a7a2af6ab05e8e48118
big_turned_7.bmp 5f5fdc4b1c48d87729aa83eb51cfe1b00f3ecd7f1a3c492d21290ddf4a6c0ade
big_turned_8.bmp 4d392792a5035efa53d90f33e2b3352cedb78ae4dfd7a7f7bd207b24c3b194ec
cmyk.bmp 513cb74d6c27e109009101622dbf3ed6178209ccf2923f20ba2d46f4f7dc62c9
grey.bmp 7d035f120e0640e363e7d100b96981c1e77ea63c2dec8d3822df85ec45eae07e
grey2.bmp 16fda782ae00c7ca2e6a9dc9a5df2c600885924767e0af2fd83f17f3ade8dd9c
grey8.bmp af8b8f448552ab6c8129016f00152e499152ebfac029d1028595aa3f1628499c
grey_alpha16.bmp 128fb83090726c01d81b85fca09ec62588e407e0d78374a5dd29d3cad7269487
interlaced.bmp 1b0fd81609cb46f6fcdb4b14976aeaa7581ffc3c141368a45358c6cc9d15fbbd
orient_1.bmp 4c785506570a4e1cc6be22e793bc119ad218fbca711d01b839721fc45d189736
orient_2.bmp 4dc5da99d165f0e44364345bf7678b04ead256b6277c615599218cec1cf66401
orient_3.bmp 0cfa73f02dd344aea5326e82152bd5012628323bd390993e9f1079221fe0c7c0
orient_3_1.bmp df5db196d5553b9b8515c45eb312ad46da998b507b981240683ed64a65f46ca7
orient_4.bmp f57b4751403c23c9829335c3995e2df95f3ec367016e369d7c70d31ed9313ec1
orient_5.bmp fb907d5bdabc7398fb4050f765046fabe547a13133040c2b810a86be253dd345
orient_6.bmp c663d89ec2e2f349e24cff68c1d69f8d74b58d6dec2792fd60fac87a0eb5abfc
orient_6_1.bmp dd994e2c6584f3cc2f1964c3c777284d48fa864be917a5c570b33b3523c7c01c
orient_7.bmp 62e693ea4b5f6c9ee6d0884e4b0bfb56dbb6a0bae916fc8f9c7df9b9816b6ca2
orient_8.bmp 0cce1cafe14e438a26c15828cffaba41e98c70b199379e9b94ddbf2bcfa1b5ad
palette_trns.bmp 274fbeb04093c22117b16757a933579b5b9b5e4077e0fede2d4d6df05e86e326
progressive.bmp e2bd0503d98c40fb1ce9a719abe8198f75226c6e1b7348df7cb0c3a08ceec2b4
rgb16.bmp 2de620256f3a8e0ce59eff44896105555ec1dad0f5c7fb7c4f4856a8e5774770
rgb24.bmp c1b921ba8584d32c903679bd9a147173c998009d2476f42a108cb9b1b57a8138
rgba.bmp 1b0fd81609cb46f6fcdb4b14976aeaa7581ffc3c141368a45358c6cc9d15fbbd
transparent.bmp 7dd3e37cff3e79a7a885c36e4b86be6a1f1b8278d80f5e2407266c481518d8b5
v5_alpha.bmp d4708d159f07847dd3be56757ebf8bb64c8b4b4b2057a0f448eeddc6e443eebf
wide_turned_6.bmp aa6df264f58eae5930f9a5cdda07d2028861130bd8d9bb124949650204e36f4f
)"},
{"convert GIF", R"(big.gif 167b3a5213a59da611f83dd1ce5fb4305dd9e29f99e8c845bbfcc6d8d8d42e25
big_alpha.gif eceda03e39996b046d991b3401efeb99fc7d834d8ef9a5b4fc654455e805186d
big_rgb.gif dcdaf77c17d93cf30c591670cfbda9db9f1e4c3804b066ff2f0e218e43f76fa2
big_turned_2.gif d9f1b4b04f44debbdce6eaab73e8925b3afaf669c07d593a326fe0ebfd244eb0
big_turned_3.gif a25b0729f1a5ce95c0f24dc909a13d4386163cdac26abed472312223c8a7847c
big_turned_4.gif 1313bde670b71e8bfae1ab6926926f38f55ea0b3c4c67810ef8dbc32ed06639d
big_turned_5.gif fb09adf9fd953f60d786790e02cae4947b3b633c6806d19951f7c642c6587892
big_turned_6.gif 022b713f6cd9c1b87f9079358ce0268ba61d57c1acda6fe6f83865f1785b7898
big_turned_7.gif 4693089e23532cb493d5400b5fd1f67ece4b3329344a2d348e8732d8f41ef4d5
big_turned_8.gif a60f94bc8aedfac6faf32b0bbaa314a62fd07a4e48a8b0d151299925434b3086
cmyk.gif a3a6c6d11e3a745d7f6b4990db121033a126bf346098535db15cd4e28e775e12
grey.gif 7b804781c3fa5804ea472693229d9605553892f97b7c44ee224246427b0c7d45
grey2.gif 2124556fdae7f8316286426556ce42c6bee3a3c3ee8a2a9be2ad46da3a010a84
grey8.gif 1f18a3c3a96b94b9d3f6fcda6f2f38d7063d83a93d28f3b3c8d9e5b8527e4ea5
grey_alpha16.gif a97497adff9e63b44597e942a649882caed3b88a26cc49c552fe73780b4f0947
interlaced.gif de15ce33c8dcacaa2b3fe22af4667038c8f5e6476256781d1e36ee4b1c33556c
orient_1.gif fd9383f9d8d78883de701805a0ad41c3cdc15abb7b00d1dda0ece33112b9b36d
orient_2.gif ae0d36fb61da22f3d5c259770224436d40f6d2d929bd48ec99e062688f8987dc
orient_3.gif ab483596cc63da42bf0a7abcd4fa1130d10907fa91fd798e50880673a79af025
orient_3_1.gif 0673085164aab5b77f8001e04f1ef24673ba840b358c8e404920ee163de8ddad
orient_4.gif 68c628021e616a6fb0bab9d6a9a3e2bbdc88c800ffe28555b77bc0a062e26d7b
orient_5.gif fd037848f240a793d0cf043c8a72957a2bbb025f1dfb9c64ea694ed5b4d32111
orient_6.gif 77f416c1660ac57507a3045ba2a056a625c59895c6fdde147c1b183860d1753b
orient_6_1.gif 1f1ce07f548dee627eaf665cdcc45183740438243b0c4a19278ec8d7e459b051
orient_7.gif b9c29dfedeee4a1abaeb7b7386fe6e70839094b5dfc1a43222e0723723e98906
orient_8.gif e144372b1c57c11fa46641d381135795074dc25ec8cf5406394eecf2fe60aa6f
palette_trns.gif 12d9513b430607e778778e05f3df0552f3cc7856796d4d522b0d23bd3e733511
progressive.gif ad1a7b46cd074467019d7a91178e7dae020d33c9409c8fa227c98c0f2dace725
rgb16.gif 8573bf223b0d58f7f6eb7867394ddad692a8b6591412355d8c6950f20a10258e
rgb24.gif 7fbbf646757014077360fdac366cf034630121df90788395e69cb18a31fc3b4e
rgba.gif de15ce33c8dcacaa2b3fe22af4667038c8f5e6476256781d1e36ee4b1c33556c
transparent.gif 297bc65d396516477f4abecfe683b07a9cfbd37bba05fdb68489c5bdd65ff0ff
v5_alpha.gif e37c07cda6cb42aff904d6403838225d828fe79cc481518a3ee413f3fc8df82b
wide_turned_6.gif 81e4ba6a8bae3e064b45a5aed711812da7345b397578d9e488bfaf1df37f77fb
)"},
{"convert JPEG", R"(big.jpg cf437d45a27810b10e1a77720a77604568f51a6c7c39fa65190c2c4711abd292
big_alpha.jpg 11ec3b24ce500ef385a27346317f645f9e6a78c15705a90beea1314e294b1e21
big_rgb.jpg c1f9a8d46bd4be01414f36cff06e3b5cd9f1a0c4fa31ad5b408f0fda3a62bf55
big_turned_2.jpg 09daf9591fa44092f4ddb2c1654948f87bdae42242f348917adfec640e648ef9
big_turned_3.jpg c5140f4566affdc74165734ae7cf20ec2cb270e04c55ca35abc1cbfbaed7e120
big_turned_4.jpg 1ff7dd2c66db633d628ea0ee7dce70a0a840b9b70279ce9f3ab2cff7e65bad7c
big_turned_5.jpg 85f31dc476b42cd8ef6630095940b43bf6cff02f5a4068a007eed8d6d505dce9
big_turned_6.jpg e0040d631dd3941db61f705274d96aec4c87ba399c2711174972222b9f1b5900
big_turned_7.jpg 65170bcfaded85b0ba226182e90ca4da4181710faf04f84da09bc35aede69e5a
big_turned_8.jpg 49f3da76e93295483f27986258d1b1c38adf7b77e3b2bb1221db944b54bd9842
cmyk.jpg cc8ccdd93422cee031b30676c523791b37441a387f2c7e9ea84f720e95e97672
grey.jpg 4aae3a7dfb6e30b5e41fd70977102594c6a8208d9f92ebe58d89de36c182564f
grey2.jpg a1841be0b238b1272fac48d05bced4ce42ddae97de8740fa4e230d2e7843837a
grey8.jpg bcf5fc45e65970875c93cc9f52b61a1c61e62d3b62b6ac681d3ee497f8a67e83
grey_alpha16.jpg af29c2763c766b73d680638f15645052eef05d3a14f8395008e969af54585ec6
interlaced.jpg f1ad28143a7892500528653ca4cc6ec066373fa97a58283acb895d9b4f053744
orient_1.jpg 30efed8c10acc054c1d4c0028dca773413fb120d96dfdfd345c5c0707d9a23f0
orient_2.jpg f496406574d204519c0741b5655be5b782cc943863337d2ae5e59dc1e8752e6a
orient_3.jpg 01ae94a89370924bf2cd57d69710b78490fdd5dcd6839e5562d95d14c17fc7de
orient_3_1.jpg 01ae94a89370924bf2cd57d69710b78490fdd5dcd6839e5562d95d14c17fc7de
orient_4.jpg fa50b5c1218549cf4298f1670f6bf2288b3f74f13b4ab9e91c7d918a0b7b666c
orient_5.jpg e60fd97b4f47f41874c07a1fde2a83584cabac82a2e3cb4222576fd23b584ff4
orient_6.jpg d6db82f93a9dcfd77da7e096658eb3c15cc3460e296e1296bff95e3031fb7744
orient_6_1.jpg d6db82f93a9dcfd77da7e096658eb3c15cc3460e296e1296bff95e3031fb7744
orient_7.jpg 29ea4ac6c984920728ee8c34b221efee6c14942783166d80329ade62a34bbe0c
orient_8.jpg 3717380f564d7353fb3edfb48c9b0b4c5ba7e83e18938f15c0f3db2cc965568f
palette_trns.jpg 036ae209114c8c68db33d698a567abad7556267c117b2d18d81c235c032cd3f2
progressive.jpg 7b8080b566690d4aae5fe6a484d141496a8884179d2bb8f5d4613277c855551b
rgb16.jpg 334899a095cf9606e441ecb103d1da8996a483b80e17d6ee07b5bdffe98eb6e3
rgb24.jpg 4e4cb839783b0a1649bf7d4ac29a17fa4fe12760cda592846f964306616474b3
rgba.jpg f1ad28143a7892500528653ca4cc6ec066373fa97a58283acb895d9b4f053744
transparent.jpg 3d656382692ac0e320d451fe835d63a13cbd46fdb688f6f6e6f2ec3d03c4194d
v5_alpha.jpg cf9142fd35bdfe4b1f618d6a28cdc708af52c2bc069db5fa7a1bae32425b2981
wide_turned_6.jpg 5b934a0b61532d46088876051847b795937de11cb4b79eb6e0f5c7b0291e148d
)"},
{"convert PNG", R"(big.png 7481235276e1b49490523620ca5fd24c2c3b3f74f9ed81bfa3872fdd0b54b6be
big_alpha.png 094b19956392e66bfe366aa501f66486dc85c92e49c058e10457c525e5ee851f
big_rgb.png 64b2cbeb0f5f694625c990176a440eb72114871d26dd0effee8698908f628572
big_turned_2.png f34d9b950281ebdca0c9bc7d3776de923254cb3b624a0da2d957cc0b44f552dc
big_turned_3.png 6fafc3f7f5ae3b3df379bc716ca027c3263c7329a8ee64413fd31f0080c3c1b4
big_turned_4.png 249c530c360e7c9b205872ac34a662708b46d93af5a1ddb2b48adc651924e7f0
big_turned_5.png 3c2bfbd7ac72cdf827527fce851d7fde73b0cbd7fa40abaf26e2fc0aee869191
big_turned_6.png 7e21505460ec5d2160ef84fd3a63d49e7ec675688363b5a2643f86d673e4adf3
big_turned_7.png fecc0829d2b0b2dd18da3a791e25d0f0beea8ee8da2711f974b6694b9cb23a65
big_turned_8.png f590574f5f982c0b4309e24d54adc8a72d4589f197d783f5052f567dd9b05ef1
cmyk.png 986ef76576bdb836ae20cad1c46c41d7cca92e0bbf2075ea46ea3088b764646c
grey.png e9f193d9f8d5189d6e64d6c9a37ad2925673866c772e0badc31421643c8d7360
grey2.png 1a784cecb84ae7f62bd87a33dcce0e4f09f215bfbe277d9fdb0fad1a86bdded0
grey8.png 2cac35a0af01f27e9e07b1d49b06031cc5ff420221514986256e5a1ddb67fda3
grey_alpha16.png c75b2f47ce8c13e76411a15a7372a5fc74fa8dd2b55e02cc5df382a17a6be38f
interlaced.png 5c69721cb06f4a28cf109326af4d334626dc77d366e7a6ff3fb84dce44184163
orient_1.png 722c9b6eff217783f382c431ae7e6e68f5c9e3ec5d04ddfcf04565750b43c121
orient_2.png 84e836392773a986241e02adc9e1e00b4da8e04eefa655074a04a9bb43fa7736
orient_3.png a18b88e4dd74290eaae80bc89c8b45c04a3ba01ca7895a8988df14ee3dcad58f
orient_3_1.png 7a94f1e29a25ec53902c8edef459eb18f6ca414a8bc6f653ae12840ad890dd54
orient_4.png f5f65f3dcf31684607bbe509c26cec211e96b2ecc47fcaee446ae36410e1a83c
orient_5.png 7d632e817973b6f1f21ff2df6e09dfa6c47f87b26766736a52dd958c53dd29a9
orient_6.png 8b4388f996faa7ecd6da2e0b3984c47543a3e11091e9602d385975918ebb84c5
orient_6_1.png 5518ebebac1402c75a5e79d65b926589fefae4acc39391bd679e4f537e7578d5
orient_7.png 4aec412bae7d85313dcc5eb56ee60a5fce9be3f53b1889e9252998f8137951bf
orient_8.png ae554215a74844c63ab172ddc46a86973be16121d65e1fa15a6521f94ab17d5f
palette_trns.png c873a52a5bb06352e2e1627544b0c0507264394c4daba770694cc55c316b4aad
progressive.png 9f369fa40e046ac53b776049ecb381562fd880e22fcd3d70ee68988aeb096dd5
rgb16.png 262e0351ee12cb58e50b9a5791d08ea8f6aacf41f1d4930bc6b33a1667f06a68
rgb24.png da4229c3e0bc5e8d13f59b7d6807fbf28185c359fcdaf5324b9dbaa4a89d94c5
rgba.png 5c69721cb06f4a28cf109326af4d334626dc77d366e7a6ff3fb84dce44184163
transparent.png 16d775403676eb354de47ed391fa0f89311e330ce90f74ff3896bb6f35651fe7
v5_alpha.png 776cceee1634f5edcca018516e14c00a319776396dd899d36ae4d9bfc5413149
wide_turned_6.png 4aa49fefa30648907557672100db8a6e5fa32d490dbe4f00d1730192bd158e88
)"},
{"convert SVG", R"(big.svg dba4383cfe1760bb03f78c79484334d63a51ce65d37eee449bfabb93f42d3dd7
big_alpha.svg a43fd19cbc084adff9bbebadb759410b0022767402428b971fa97519770fb715
big_rgb.svg 0433a3cf94f7e6d49000ed5efc62f6060642b522a22c5df08428dade8c2c3b1e
big_turned_2.svg e750cfa4fa3ac822843656e9e41908a39a7754b7311e6a49f68b30d6b0cdf0ce
big_turned_3.svg 2159e514955981c60f92d31e472c63561a3aff1fe9b1341357f98f18e58b1425
big_turned_4.svg af3cd473feae4c1ab85eda4da3a80f2195256db2816ebfc74927166aa2a9a3f0
big_turned_5.svg 34f1129db0e68c66ac24ed16e5dc52307e73fd7d85e2d54f4a5c967e0d675e0f
big_turned_6.svg 7c1eaf93b341d07e7c2efbf86ef5151618081a3ee9ca3fa446f0146b43aa344e
big_turned_7.svg 3081d5be0dc42fd353a1b964b52c02b7cdd1002b6d2f9156eef83e9dfd93e3ea
big_turned_8.svg 9021ef697466f61f580176c0e27cfca3301d9b116595f5229b5dc672a0c8127e
cmyk.svg b74340f510d69cf1b271b96f80647bcf3dd749fd7adf120ed702e5debf684a2b
grey.svg 8c2427672b9d7fc308bd71c22423469bd9ab28c5313f1cf3e9c4f96dad0fb61f
grey2.svg 5acacea3258eb07e8341194f26f77be78e1ce734d05fa52aa8ce5509b0476856
grey8.svg 487c91e0b4fac3c77714301f98370e3e61bb4d8468f9508185a348b02a699222
grey_alpha16.svg 9abe0475c8a6c86f7e43e9b888a7eaf4b5727047d7b2113d35aa573124839121
interlaced.svg b51867b0761b9fa870f9c5449a692d2c7037155b4a2137c62a5f1e5ffe09df7e
orient_1.svg 81f9b24f228e6447a23c4b5fe41439a6ef7653fd398895a71e207fff167b0840
orient_2.svg ff78c175649814dad98f246d2933223cd032e95041d7e254f54bbc054d2cdbfb
orient_3.svg 0b867a4d5963a1f0f2ed4360763b7c93948a51fb32dd36dbcd4194e2386db8dd
orient_3_1.svg 995aefaacee1ca29086833772749044f6aa61d265add692d5c2b42cbdec06d42
orient_4.svg 7ec30bccac48268eb828e86ccb38562a95cdc58b2054a3edd87e8e91bfb4fd15
orient_5.svg fae23ed8dd185819f9711e0c76aec2f319fede10c8e78c8216c8297faedbd7cd
orient_6.svg ecbbbe9956757b4700a627e98a31de21c6a1ca25c8f5d12bc142bac7dab69adf
orient_6_1.svg 76ad43319127608b6d9c00e03f6f8e27fba4d19e5a8c445c2aea8ea1bdd7584a
orient_7.svg 0c520ea1c23548836433ae498de95aebc82996576e0ca2debfbdbb9893c2a24a
orient_8.svg 55859eac9e3ea46996838f08c2838683c0f3724d39eb3acccbe0acf4d5b1412f
palette_trns.svg f24509fd0a0221a1d8040bdfa98af9e16d6ad53be541f4695a4489f4f6dd010d
progressive.svg be5b40bec40452a8a0edddb7cf4bb4de76933f219d735612eeab650c93d92d46
rgb16.svg 6e8f15bfb2e2abf1fe2a093ac015804df2dd62977be17b1b97c9c2009a2d6097
rgb24.svg 64a362ede09b469d4d114ed1f076313f38f6b36173a90aae2c57772b251e57c7
rgba.svg b51867b0761b9fa870f9c5449a692d2c7037155b4a2137c62a5f1e5ffe09df7e
transparent.svg db5e4403ade5ea5caa5375229a0f7cb93c8aea7ebd9a5555da9409625a9fe20e
v5_alpha.svg 72c328c830a1307e5931fcf45337d636c2680739f9e3db3ef15490c1688a0962
wide_turned_6.svg 25f6c53d67952a4ce10141606f544aad55bc410b4cf5a8c148347ff8968cffbb
)"},
{"convert WEBP", R"(big.webp be6782e4b156ff0f2d92f868fea42252f1da962a09395b0242182d3b23d6c49d
big_alpha.webp e95cd8f3ac5dbea6f63254e69685849eb4dde459e5b50101439b75218882fd0e
big_rgb.webp 919bc0f5c3078e8a5b1d0a11051b3aeca102a24445798432b12639f45795737c
big_turned_2.webp 86160e37c63e6aa9e5ae84bf79c84177d13974dfc77993377eed32da107844af
big_turned_3.webp 996cfca8a1d47a3c1e17111edee2c0ddacdd3f77d981458e4dff6dcbcb47a1dd
big_turned_4.webp 5f5afdbca95d65d15715fec50cd81cfc9785cfeafd4773037ff010bdb8547080
big_turned_5.webp b247f88fe2f574d1037e898f186a9f088575b9c49c60c311ab5e0e5f48149303
big_turned_6.webp 8ea9afea7781ff9188e53da14af7f3a6bddaf18e88341d25eb471457b1d221ce
big_turned_7.webp ab44982f380678f1fac1ac3056a02631383f91c05772990a9193a5a5ba397864
big_turned_8.webp ee721bd4191474805be6ff69206dfb6f381043f13a344d58edf83009be93d1ad
cmyk.webp acd3b6186c595258d0d539d9aee3ff4129d3b17ca16bd2ec38db915e89e2b4f7
grey.webp 3215ea3e5e3023c47763e4f059f073baf8444579950c748eef9bcb44c9568a70
grey2.webp a3922360abb3764ad8f9b8c3e91cf41de93835eacadfb07c6de7ddd908c2d4fa
grey8.webp 8de88131aff51ecb4605838f9afec125f53f2dccda81d19ac463c5f8e03b841f
grey_alpha16.webp e33da6342914c65b392a4a52f75a3ed6001c8578bc0bb5921e1845882ce9e4ef
interlaced.webp 7bfbed3527e85d5284acd9a0a99ffe4cffdbe3b97b7e99e131db4736a674aee3
orient_1.webp 71cf44b8929436b71d854e5adf9500104f70e696e987bf1be24b4e40923f5cde
orient_2.webp e968b44bf30b616918fab4920c568817163cc889b3ce0fcfb93f4655813ca2b2
orient_3.webp c1a5d369519b36b8211111beec638e993562526aad3cf425fedbc1e86c36d7fc
orient_3_1.webp d4749ed45fe63af9b09ddc3f5a1b66676a533bc4dfb3a12e56e30e70fac0fa87
orient_4.webp 33be8a2307db5d2306e59eaf2e90b68a0c7ade4df080660a50ac9c19ebf311c3
orient_5.webp 29653dc9f0244d369044d1218a7e0560bf9c3995df7649b92b23246c1925d404
orient_6.webp a7757a9dfe9443755be3b5ad5c6cd6f8a52eed9d168f1023089c8d3c5d3665f2
orient_6_1.webp 5f0652a4bf589ad73d8f87e3584593cfc7d9bd9b9ce0e10d2c28d7821478397f
orient_7.webp 0dc24454ffd4e5dcd8cd770e170c3407fd433bcbef1d65d5ee46ded0460f4ce2
orient_8.webp 5214543c3b1b71c2bf7b20feef04e001b2cd423afe6e69aaa51e26757bb43c08
palette_trns.webp 313efe2e0250543442eb5a4657082f2ac798addc4ff9395e8a8e8efeceb73c25
progressive.webp 13df051b902a7d132b6c912bfcc568132524e4ffb8567f09e0426fa9d06a3df7
rgb16.webp e99bbfb3399a442a7ad96795aba7bea82257ce7e2be59e5998c9b413fc2ff646
rgb24.webp a2c72a7b39d1931e0c5fe746b2ef866073aeac055ccc282f0e269c5a042d1b8e
rgba.webp 7bfbed3527e85d5284acd9a0a99ffe4cffdbe3b97b7e99e131db4736a674aee3
transparent.webp b689db6ae6b1ac73e8c2141783721d85bd27d6158ddad340bf8b71d4ebc90619
v5_alpha.webp 81dfe10949339ecb34ec4d78e87c7383e3d5d9496639a76586444c093d850d7b
wide_turned_6.webp b45da13c9a009f7b3bd870119a509ed9fe522cb7ff6124b647c4505f467c55a4
)"},
};

// Runs all nine batches before comparing anything, so that one run reports each table that differs
// and not just the first. A change that hits every target suggests decoding or turning, while a
// change in one table suggests that target's encoder.
TEST_F(BatchDigests, OutputsKeepTheirBytes) {
  // The keys are built from the operation and the level or target, as in "compress low" or
  // "convert PNG", and must match those of kExpected to the letter.
  std::map<std::string, std::string> actual;
  for (const char* level : {"low", "medium", "high"}) {
    // Each level gets its own folder. In a shared one the second level would meet the names of the
    // first, and digests_of, which reads the whole folder, would mix their outputs.
    const fs::path out = home.documents() / (std::string("compress-") + level);
    // The output folder is not made here. The batch has to create it, or the directory walk in
    // digests_of throws.
    auto result = compress_images(host(), inputs_of(jpegs), out.string(), level);
    // Fatal, as the lines below read the result, which holds nothing but an error if the batch as
    // a whole was refused.
    ASSERT_TRUE(result) << result.error();
    // A single file can fail while the batch succeeds, so this is checked apart from the result.
    // It is not fatal: the digests are still collected and the comparison then shows which output
    // is missing. The first error is read only if the list has one, since front() on an empty
    // vector is undefined.
    EXPECT_EQ(result->fail_count, 0u) << (result->errors.empty() ? "" : result->errors.front());
    actual[std::string("compress ") + level] = digests_of(out);
  }
  // The names are used as they stand, both as the argument and in the key, so their upper case has
  // to match the recorded tables.
  for (const char* target : {"JPEG", "PNG", "WEBP", "BMP", "GIF", "SVG"}) {
    const fs::path out = home.documents() / (std::string("convert-") + target);
    // The same 34 inputs go to each target, including those already in that format: a JPEG
    // converted to JPEG is decoded and encoded again, and its digest is recorded like the others.
    auto result = convert_images(host(), inputs_of(pictures), out.string(), target);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->fail_count, 0u) << (result->errors.empty() ? "" : result->errors.front());
    actual[std::string("convert ") + target] = digests_of(out);
  }
  // Goes by what was produced, so a new level or target without a recorded table fails here and
  // prints the table it needs.
  for (const auto& [key, digests] : actual) {
    // find is used because kExpected is const and operator[] would have to insert a missing key.
    const auto want = kExpected.find(key);
    // On a mismatch the message is the complete entry in the syntax of kExpected, from the opening
    // brace to the closing comma, so it can be pasted over the old one. Do that just for a change
    // of output that is intended; for work on speed or memory, a mismatch means the pixels,
    // settings or names have moved.
    EXPECT_TRUE(want != kExpected.end() && want->second == digests) << "{\"" << key << "\", R\"(" << digests << ")\"},";
  }
}

}  // namespace
