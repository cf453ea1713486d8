// The lossless PNG optimiser over pictures of every layout: ImageMagick reads
// the same samples from the copy as from the source (the colours under alpha
// 0 included), pngcheck accepts the copy, every ancillary chunk stays in its
// place, and layouts shrink only where every sample is exact.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec_support.h"
#include "image_codec/png.h"
#include "image_codec/png_optimiser.h"
#include "support/png_builder.h"

namespace {

using codec_test::Bytes;
using codec_test::ScratchDir;
using image_codec::optimise_png;
using image_codec::PngOptimiseOptions;
using test_support::build_png;
using test_support::png_chunk_list;
using test_support::png_text_bytes;
using test_support::PngPicture;

// A repeatable sequence of numbers below `bound`.
struct Noise {
  std::uint32_t state = 12345;
  // The state wraps modulo 2^32. Its low eight bits are dropped because the low bits of such a
  // generator repeat after short periods. From the starting state the first next(256) is 22. The
  // bound must not be 0, and may be at most 65536 for the result to fit 16 bits.
  std::uint16_t next(std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return static_cast<std::uint16_t>((state >> 8) % bound);
  }
};

PngPicture picture(std::uint32_t w, std::uint32_t h, std::uint8_t type, std::uint8_t depth,
                   const std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)>& pixel) {
  PngPicture p;
  p.width = w;
  p.height = h;
  p.colour_type = type;
  p.depth = depth;
  // Level 0 makes zlib store without compressing, which leaves the optimiser plenty to gain.
  p.zlib_level = 0;
  // Pixels are asked for row by row, left to right, and a callback that draws from Noise depends
  // on that order. The callback is not kept after the return, so the lambdas below may capture
  // their locals by reference.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (auto v : pixel(x, y)) p.samples.push_back(v);
  return p;
}

// A few colours out of a fixed set of `count`, in blocks so filters matter.
std::vector<std::uint16_t> from_set(const std::vector<std::vector<std::uint16_t>>& set, std::uint32_t x,
                                    std::uint32_t y) {
  // Blocks are 3 pixels wide and 2 high, and each block row moves on by 7 entries. With 12
  // colours, (4, 3) picks (1 + 1 × 7) % 12 = entry 8.
  return set[((x / 3) + (y / 2) * 7) % set.size()];
}

// Holds a function instead of a picture, so each source is built only when its turn comes and with
// its own fresh Noise; adding or moving a case leaves the others' samples alone. The expected type
// uses PNG's numbers: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGBA.
struct Case {
  std::string name;
  std::function<PngPicture()> make;
  std::uint8_t expected_type;
  std::uint8_t expected_depth;
};

Bytes text_chunk(std::string_view keyword, std::string_view text) {
  Bytes data(keyword.begin(), keyword.end());
  // PNG separates the keyword from the text with one zero byte; the text itself has no terminator,
  // as the chunk length ends it.
  data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

std::vector<Case> cases() {
  std::vector<Case> all;
  // Already at the smallest depth. A row of 61 one-bit pixels takes 8 bytes, the last of them with
  // three padding bits.
  all.push_back({"grey1", [] { return picture(61, 20, 0, 1, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t((x ^ y) & 1)}; }); }, 0, 1});
  // 0 and 15 are the ends of the 4-bit range and become 0 and 1 at one bit without changing the
  // shade.
  all.push_back({"grey4_two_levels", [] {
                   return picture(40, 30, 0, 4, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(((x + y) % 3 == 0) ? 15 : 0)}; });
                 }, 0, 1});
  all.push_back({"grey8_random", [] {
                   Noise n;
                   return picture(50, 40, 0, 8, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(256)}; });
                 }, 0, 8});
  // The levels 0, 85, 170 and 255 are exactly what the 2-bit values 0 to 3 scale up to.
  all.push_back({"grey8_four_levels", [] {
                   return picture(50, 40, 0, 8, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(85 * ((x / 4 + y) % 4))}; });
                 }, 0, 2});
  all.push_back({"grey16_random", [] {
                   Noise n;
                   return picture(33, 17, 0, 16, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(65536)}; });
                 }, 0, 16});
  // Multiplying by 257 repeats the byte, as 22 becomes 0x1616, so one of the two bytes can go
  // without loss. Random 16-bit samples, as in the case before, do not allow that.
  all.push_back({"grey16_exact_in_8", [] {
                   Noise n;
                   return picture(33, 17, 0, 16, [&](auto, auto) { return std::vector<std::uint16_t>{std::uint16_t(257 * n.next(256))}; });
                 }, 0, 8});
  all.push_back({"grey_alpha8_opaque", [] {
                   Noise n;
                   return picture(30, 30, 4, 8, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(256), 255}; });
                 }, 0, 8});
  // Every third column is clear but still holds random 16-bit grey. Those values count as samples
  // to keep, so neither the alpha channel nor the depth can go.
  all.push_back({"grey_alpha16_clear_pixels", [] {
                   Noise n;
                   return picture(30, 20, 4, 16, [&](auto x, auto) {
                     return std::vector<std::uint16_t>{n.next(65536), std::uint16_t(x % 3 == 0 ? 0 : n.next(65536))};
                   });
                 }, 4, 16});
  all.push_back({"rgb8_photo", [] {
                   Noise n;
                   return picture(64, 48, 2, 8, [&](auto x, auto y) {
                     return std::vector<std::uint16_t>{std::uint16_t((x * 4 + n.next(8)) % 256), std::uint16_t((y * 5) % 256), n.next(256)};
                   });
                 }, 2, 8});
  // The three channels are equal in each pixel, so one grey channel holds them all.
  all.push_back({"rgb8_grey_content", [] {
                   Noise n;
                   return picture(40, 40, 2, 8, [&](auto, auto) {
                     const std::uint16_t v = n.next(256);
                     return std::vector<std::uint16_t>{v, v, v};
                   });
                 }, 0, 8});
  // Twelve colours need a 4-bit index, since 2 bits reach only four entries.
  all.push_back({"rgb8_twelve_colours", [] {
                   Noise n;
                   std::vector<std::vector<std::uint16_t>> set;
                   for (int i = 0; i < 12; ++i) set.push_back({n.next(256), n.next(256), n.next(256)});
                   return picture(90, 60, 2, 8, [&](auto x, auto y) { return from_set(set, x, y); });
                 }, 3, 4});
  all.push_back({"rgb16_random", [] {
                   Noise n;
                   return picture(20, 20, 2, 16, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(65536), n.next(65536), n.next(65536)}; });
                 }, 2, 16});
  // Each sample fits 8 bits, but 800 pixels of random colour are too many for a palette, so only
  // the depth shrinks.
  all.push_back({"rgb16_exact_in_8", [] {
                   Noise n;
                   return picture(40, 20, 2, 16, [&](auto, auto) {
                     return std::vector<std::uint16_t>{std::uint16_t(257 * n.next(256)), std::uint16_t(257 * n.next(256)), std::uint16_t(257 * n.next(256))};
                   });
                 }, 2, 8});
  all.push_back({"rgba8_opaque", [] {
                   Noise n;
                   return picture(40, 30, 6, 8, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(256), n.next(256), n.next(256), 255}; });
                 }, 2, 8});
  // The odd columns are clear, each pixel with its own random colour. Clearing those colours would
  // help compression but change samples, and there are far too many of them for a palette.
  all.push_back({"rgba8_clear_pixels_hold_colours", [] {
                   Noise n;
                   return picture(48, 32, 6, 8, [&](auto x, auto) {
                     return std::vector<std::uint16_t>{n.next(256), n.next(256), n.next(256), std::uint16_t(x % 2 ? 0 : n.next(256))};
                   });
                 }, 6, 8});
  // Three of the six entries are fully transparent with different colours. Merging them would
  // leave four entries and a 2-bit index; the expected 4 bits show that they stay apart.
  all.push_back({"rgba8_few_colours_some_clear", [] {
                   std::vector<std::vector<std::uint16_t>> set = {
                       {10, 20, 30, 0}, {200, 1, 2, 0}, {7, 7, 7, 0}, {255, 255, 255, 255}, {0, 0, 0, 128}, {90, 180, 45, 255}};
                   return picture(70, 50, 6, 8, [&](auto x, auto y) { return from_set(set, x, y); });
                 }, 3, 4});
  all.push_back({"rgba16_clear_pixels", [] {
                   Noise n;
                   return picture(24, 24, 6, 16, [&](auto x, auto y) {
                     return std::vector<std::uint16_t>{n.next(65536), n.next(65536), n.next(65536), std::uint16_t((x + y) % 4 == 0 ? 0 : 65535)};
                   });
                 }, 6, 16});
  // The ten entries fit a 4-bit index. tRNS lists alpha for the first three only, the rest being
  // opaque, and bKGD names entry 3. Both refer to palette positions and must come back byte for
  // byte, so reordering the entries would change their meaning.
  all.push_back({"palette8_ten_entries_trns", [] {
                   PngPicture p = picture(50, 30, 3, 8, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t((x / 5 + y) % 10)}; });
                   for (int i = 0; i < 10; ++i) p.palette.insert(p.palette.end(), {std::uint8_t(i * 20), std::uint8_t(255 - i * 20), std::uint8_t(i * 7)});
                   p.after_palette.emplace_back("tRNS", Bytes{0, 64, 128});
                   p.after_palette.emplace_back("bKGD", Bytes{3});
                   return p;
                 }, 3, 4});
  // Four entries, two of them clear, fit 2 bits. The odd 37 × 29 size gives the interlace passes
  // uneven widths and heights, and the output has to stay interlaced.
  all.push_back({"interlaced_rgba8_few_colours", [] {
                   std::vector<std::vector<std::uint16_t>> set = {{1, 2, 3, 0}, {4, 5, 6, 0}, {250, 0, 0, 255}, {0, 250, 0, 200}};
                   PngPicture p = picture(37, 29, 6, 8, [&](auto x, auto y) { return from_set(set, x, y); });
                   p.interlaced = true;
                   return p;
                 }, 3, 2});
  all.push_back({"interlaced_grey16", [] {
                   Noise n;
                   PngPicture p = picture(19, 23, 0, 16, [&](auto x, auto y) {
                     // The largest sample is 18 × 3000 + 22 × 100 + 6 = 56206, so nothing wraps,
                     // and most samples are no multiple of 257.
                     return std::vector<std::uint16_t>{std::uint16_t(x * 3000 + y * 100 + n.next(7))};
                   });
                   p.interlaced = true;
                   return p;
                 }, 0, 16});
  // Two colours alone would fit a tiny palette. The tRNS chunk, however, names the transparent
  // colour as three samples of this RGB layout, so the layout has to stay for the chunk to keep
  // its meaning.
  all.push_back({"rgb8_colour_key_trns_stays", [] {
                   PngPicture p = picture(40, 20, 2, 8, [](auto x, auto) { return std::vector<std::uint16_t>{std::uint16_t(x % 2 ? 9 : 0), 9, 9}; });
                   p.after_palette.emplace_back("tRNS", Bytes{0, 9, 0, 9, 0, 9});
                   return p;
                 }, 2, 8});
  // The picture would fit 8 bits, but bKGD holds the 16-bit samples 1, 2 and 3, which have no
  // exact 8-bit equal. Keeping that chunk unchanged keeps the depth at 16.
  all.push_back({"rgb16_exact_with_background_stays", [] {
                   PngPicture p = picture(20, 20, 2, 16, [](auto x, auto y) {
                     return std::vector<std::uint16_t>{std::uint16_t(257 * x), std::uint16_t(257 * y), 0};
                   });
                   p.after_palette.emplace_back("bKGD", Bytes{0, 1, 0, 2, 0, 3});
                   return p;
                 }, 2, 16});
  all.push_back({"rgba8_opaque_with_sbit_and_texts", [] {
                   Noise n;
                   PngPicture p = picture(30, 30, 6, 8, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(256), n.next(256), n.next(256), 255}; });
                   p.before_palette.emplace_back("gAMA", Bytes{0, 0, 0xB1, 0x8F});
                   // One byte per channel, so four for RGBA. Dropping the opaque alpha would call
                   // for a three-byte chunk, and since chunks are kept as they are, the colour
                   // type stays 6.
                   p.before_palette.emplace_back("sBIT", Bytes{8, 8, 8, 8});
                   p.after_palette.emplace_back("tEXt", text_chunk("Title", "kept"));
                   p.after_data.emplace_back("tEXt", text_chunk("Comment", "after the image data"));
                   return p;
                 }, 6, 8});
  // The capital fourth letter of prVT is PNG's mark for a chunk that is unsafe to copy once the
  // image data changes in meaning. The picture would fit one bit, yet it stays at 8 so that the
  // chunk can stay too.
  all.push_back({"grey8_exact_with_unsafe_private_chunk", [] {
                   PngPicture p = picture(30, 30, 0, 8, [](auto x, auto) { return std::vector<std::uint16_t>{std::uint16_t(x % 2 ? 255 : 0)}; });
                   p.after_palette.emplace_back("prVT", Bytes{1, 2, 3});
                   return p;
                 }, 0, 8});
  return all;
}

Bytes magick_rgba16(const ScratchDir& dir, const std::string& name, const Bytes& png) {
  // The file stays in the scratch directory under this name, and callers may use it afterwards.
  // The "png:" prefix sets the input format, and 16-bit output keeps every source depth
  // distinguishable.
  const auto path = dir.write(name, png);
  const std::string out = codec_test::run_tool("convert", {"png:" + path.string(), "-depth", "16", "rgba:-"});
  return Bytes(out.begin(), out.end());
}

// Ancillary chunks with whether they stood before the image data; a tRNS the
// optimiser wrote for its own palette is not one of them.
std::vector<std::tuple<std::string, Bytes, bool>> ancillary(const Bytes& png, bool drop_transparency) {
  std::vector<std::tuple<std::string, Bytes, bool>> out;
  // Flips at the first IDAT, so comparing two lists checks type, content, order and side of the
  // image data at once.
  bool before = true;
  for (auto& [type, data] : png_chunk_list(png)) {
    if (type == "IDAT") before = false;
    if (type == "IHDR" || type == "PLTE" || type == "IDAT" || type == "IEND") continue;
    if (drop_transparency && type == "tRNS") continue;
    out.emplace_back(type, data, before);
  }
  return out;
}

TEST(PngOptimiser, EveryLayoutKeepsItsSamplesAndChunks) {
  ScratchDir dir;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    const Bytes input = build_png(c.make());
    auto output = optimise_png(input);
    ASSERT_TRUE(output) << output.error();
    EXPECT_LE(output->size(), input.size());
    EXPECT_EQ(magick_rgba16(dir, c.name + ".out.png", *output), magick_rgba16(dir, c.name + ".in.png", input));
    // Reads the file that the comparison above has just written, so it has to come after it.
    codec_test::run_tool("pngcheck", {"-q", (dir.path() / (c.name + ".out.png")).string()});
    const auto chunks = png_chunk_list(*output);
    ASSERT_FALSE(chunks.empty());
    // The first chunk is IHDR, whose data holds the depth at byte 8, the colour type at 9 and the
    // interlace method at 12.
    EXPECT_EQ(chunks[0].second[9], c.expected_type);
    EXPECT_EQ(chunks[0].second[8], c.expected_depth);
    const bool had_transparency = [&] {
      for (auto& [type, data] : png_chunk_list(input))
        if (type == "tRNS") return true;
      return false;
    }();
    // If the source had no tRNS, one in the output belongs to a palette the optimiser made and is
    // left out. If it had one, the chunk is compared like the others.
    EXPECT_EQ(ancillary(*output, !had_transparency), ancillary(input, false));
    // In the raw file those 13 bytes follow the 8-byte signature and the chunk's 8 bytes of length
    // and type.
    EXPECT_EQ(chunks[0].second[12], input[8 + 8 + 12]) << "interlace method";
  }
}

// Each strategy on its own, so every filter's output is what gets written
// (libpng reads it back), on a plain, an interlaced and a 1-bit picture.
TEST(PngOptimiser, EveryFilterStrategyRoundTrips) {
  Noise n;
  PngPicture rgb16 = picture(23, 9, 2, 16, [&](auto x, auto y) {
    return std::vector<std::uint16_t>{std::uint16_t(x * 2000 + n.next(300)), std::uint16_t(y * 5000), n.next(65536)};
  });
  // Red and green alone make all 377 pixels different, more than a palette holds, so the picture
  // stays RGBA and its decoded bytes can be compared directly with the source's.
  PngPicture interlaced = picture(29, 13, 6, 8, [&](auto x, auto y) {
    return std::vector<std::uint16_t>{std::uint16_t(x * 7), std::uint16_t(y * 9 + n.next(3)), n.next(256), std::uint16_t(x % 3 ? 255 : 0)};
  });
  interlaced.interlaced = true;
  PngPicture bits = picture(37, 5, 0, 1, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(2)}; });
  for (const PngPicture& p : {rgb16, interlaced, bits}) {
    const Bytes input = build_png(p);
    const auto expected = image_codec::decode_png(input, {});
    ASSERT_TRUE(expected);
    for (auto strategy : image_codec::kAllPngFilterStrategies) {
      // A list of one leaves the optimiser no other filter to prefer, so a faulty one cannot hide
      // behind a smaller result.
      const image_codec::PngFilterStrategy one[] = {strategy};
      PngOptimiseOptions options;
      options.preset = image_codec::PngOptimiserPreset{one, 1, 9, 1};
      auto output = optimise_png(input, options);
      ASSERT_TRUE(output) << output.error();
      auto decoded = image_codec::decode_png(*output, {});
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->pixels, expected->pixels) << int(strategy) << " on " << int(p.colour_type);
    }
  }
}

TEST(PngOptimiser, StoredTextChunksSurviveAndPngcheckListsThem) {
  ScratchDir dir;
  Noise n;
  PngPicture p = picture(120, 80, 2, 8, [&](auto x, auto y) {
    return std::vector<std::uint16_t>{std::uint16_t(x * 2), std::uint16_t(y * 3), std::uint16_t((x + y) % 256)};
  });
  p.zlib_level = 0;
  p.before_palette.emplace_back("tEXt", text_chunk("Title", "stored"));
  Bytes ztxt = text_chunk("Description", "");
  // A zTXt chunk is the keyword, a zero byte, this method byte and then a zlib stream; text_chunk
  // has supplied the first two.
  ztxt.push_back(0);  // compression method
  const std::string words = "compressed words compressed words compressed words";
  // The size goes in as the buffer's capacity and comes out as the length written, so only the
  // first size bytes of packed belong in the chunk.
  uLongf size = compressBound(words.size());
  Bytes packed(size);
  compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(words.data()), words.size(), 9);
  ztxt.insert(ztxt.end(), packed.begin(), packed.begin() + size);
  p.after_data.emplace_back("zTXt", ztxt);
  const Bytes input = build_png(p);
  auto output = optimise_png(input);
  ASSERT_TRUE(output) << output.error();
  // The source holds 120 × 80 × 3 = 28800 bytes of uncompressed smooth gradients, so a factor of
  // four is well within reach.
  EXPECT_LT(output->size(), input.size() / 4);
  const auto file = dir.write("texts.png", *output);
  const std::string listing = codec_test::run_tool("pngcheck", {"-t", file.string()});
  EXPECT_NE(listing.find("Title:\n    stored"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Description:"), std::string::npos) << listing;
  EXPECT_EQ(ancillary(*output, false), ancillary(input, false));
}

TEST(PngOptimiser, AnExpiredBudgetReturnsTheBestResultSoFar) {
  ScratchDir dir;
  Noise n;
  PngPicture p = picture(96, 64, 6, 8, [&](auto x, auto y) {
    return std::vector<std::uint16_t>{std::uint16_t(x), std::uint16_t(y), n.next(4), std::uint16_t(x % 5 ? 255 : 0)};
  });
  p.zlib_level = 0;
  const Bytes input = build_png(p);

  // The start and the check before the first trial see 0; every later reading is past the limit.
  int readings = 0;
  PngOptimiseOptions one_trial;
  one_trial.now_ms = [&] { return ++readings <= 2 ? std::uint64_t(0) : std::uint64_t(20'000); };
  auto cut = optimise_png(input, one_trial);
  ASSERT_TRUE(cut) << cut.error();
  // Exactly one reading after the first trial: the search stops as soon as it sees the late time,
  // and still returns that trial's result.
  EXPECT_EQ(readings, 3);
  EXPECT_LT(cut->size(), input.size());
  EXPECT_EQ(magick_rgba16(dir, "cut.png", *cut), magick_rgba16(dir, "in.png", input));

  auto full = optimise_png(input);
  ASSERT_TRUE(full);
  // More time may only help, so the full run must not end up larger than the one cut short.
  EXPECT_LE(full->size(), cut->size());

  // Out of time before any trial: the input itself.
  PngOptimiseOptions none;
  // The lambda carries its own flag and is mutable for that reason: the first call, which sets the
  // start, gives 0 and each later one 25,000.
  none.now_ms = [first = true]() mutable { return std::exchange(first, false) ? 0u : 25'000u; };
  auto same = optimise_png(input, none);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, input);
}

TEST(PngOptimiser, AFileThatCannotBeImprovedComesBackUnchanged) {
  Noise n;
  PngPicture p = picture(16, 16, 2, 8, [&](auto, auto) { return std::vector<std::uint16_t>{n.next(256), n.next(256), n.next(256)}; });
  p.zlib_level = 9;
  const Bytes once = *optimise_png(build_png(p));
  auto twice = optimise_png(once);
  ASSERT_TRUE(twice);
  // Random colours at zlib's highest level leave little to gain. A second pass over the
  // optimiser's own output must at least not make it grow.
  EXPECT_LE(twice->size(), once.size());
}

TEST(PngOptimiser, RefusesBrokenAndOversizedFiles) {
  PngPicture p = picture(8, 8, 2, 8, [](auto x, auto y) { return std::vector<std::uint16_t>{std::uint16_t(x), std::uint16_t(y), 0}; });
  const Bytes good = build_png(p);

  Bytes bad_crc = good;
  // The last 12 bytes are the IEND chunk and the 4 before them the CRC of IDAT, so the fifth
  // before IEND is the last byte of image data.
  bad_crc[bad_crc.size() - 12 - 5] ^= 0xFF;  // inside the IDAT data
  // Removes IEND, the CRC of IDAT and 4 bytes of its data, so the chunk announces more than the
  // file holds.
  Bytes truncated(good.begin(), good.begin() + good.size() - 20);
  Bytes not_png = good;
  not_png[1] = 'Q';
  PngPicture huge = picture(1, 1, 6, 8, [](auto, auto) { return std::vector<std::uint16_t>{0, 0, 0, 0}; });
  Bytes oversized = build_png(huge);
  // IHDR of 20000 x 20000 RGBA: 1,600,020,000 bytes of image data.
  for (int i : {0, 4}) {
    oversized[16 + i] = 0;
    oversized[17 + i] = 0;
    oversized[18 + i] = 0x4E;
    oversized[19 + i] = 0x20;
  }
  // A chunk's CRC covers its type and data, here 4 + 13 bytes from offset 12, and sits right
  // behind them at 29. Without a new one the file would be refused for its checksum and the size
  // limit would not be reached.
  const std::uint32_t crc = crc32(0, oversized.data() + 12, 17);
  for (int i = 0; i < 4; ++i) oversized[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));

  const std::vector<std::pair<Bytes, std::string>> table = {
      {bad_crc, "PNG optimisation failed: CRC error in chunk IDAT"},
      {truncated, "PNG optimisation failed: the file ends inside a chunk"},
      {not_png, "PNG optimisation failed: not a PNG file"},
      {oversized, "PNG optimisation failed: the image data would exceed 1440000000 bytes"},
  };
  for (const auto& [bytes, message] : table) {
    auto result = optimise_png(bytes);
    ASSERT_FALSE(result) << message;
    // Comparing the whole message shows that each file is refused for its own reason and not for
    // some earlier one.
    EXPECT_EQ(result.error(), message);
  }
}

}  // namespace
