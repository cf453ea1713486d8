#pragma once
// The input files of the image batch tests, made on the spot: PNG byte by
// byte, JPEG, WebP and BMP through ImageMagick (EXIF orientation through
// exiftool), GIF from the codec fixtures, animated WebP through img2webp,
// and the odd cases (a header of 16001 x 10000 or of a zero side, a sparse
// file over 100 MB, a JPEG named .png, a GIF without frames).
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_codec/codec_support.h"
#include "support/file_text.h"
#include "support/png_builder.h"

namespace image_test {

namespace fs = std::filesystem;

using codec_test::run_tool;

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  test_support::write_text(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::vector<std::uint8_t> keyword_text(std::string_view keyword, std::string_view text) {
  std::vector<std::uint8_t> data(keyword.begin(), keyword.end());
  data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  return data;
}

// 48 x 32 RGBA with transparent parts, the image data stored without
// compression, a tEXt before and a zTXt after the image data.
inline test_support::PngPicture alpha_picture() {
  test_support::PngPicture p;
  p.width = 48;
  p.height = 32;
  p.colour_type = 6;
  p.zlib_level = 0;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    for (std::uint32_t x = 0; x < p.width; ++x) {
      p.samples.insert(p.samples.end(), {std::uint16_t(x * 5), std::uint16_t(y * 7), std::uint16_t((x * y) % 256),
                                         std::uint16_t(x < 12 ? 0 : (x * 11) % 256)});
    }
  }
  p.before_palette.emplace_back("tEXt", keyword_text("Title", "batch fixture"));
  auto ztxt = keyword_text("Comment", "");
  ztxt.push_back(0);
  const std::string words = "words kept through the optimiser, words kept through the optimiser";
  uLongf size = compressBound(words.size());
  std::vector<std::uint8_t> packed(size);
  compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(words.data()), words.size(), 9);
  ztxt.insert(ztxt.end(), packed.begin(), packed.begin() + size);
  p.after_data.emplace_back("zTXt", ztxt);
  return p;
}

inline fs::path make_png(const fs::path& path) {
  write_bytes(path, test_support::build_png(alpha_picture()));
  return path;
}

// Stored 40 x 24 at quality 100 with EXIF orientation 6 (shown 24 x 40).
inline fs::path make_turned_jpeg(const fs::path& path) {
  run_tool("convert", {"-size", "40x24", "gradient:red-blue", "-quality", "100", path.string()});
  run_tool("exiftool", {"-q", "-overwrite_original", "-Orientation#=6", path.string()});
  return path;
}

inline fs::path make_lossy_webp(const fs::path& path) {
  run_tool("convert", {"-seed", "3", "-size", "64x64", "plasma:fractal", "-quality", "30", path.string()});
  return path;
}

inline fs::path make_bmp(const fs::path& path) {
  run_tool("convert", {"-size", "10x10", "xc:red", path.string()});
  return path;
}

using codec_test::fixture_path;

inline fs::path make_animated_gif(const fs::path& path) {
  fs::copy_file(fixture_path("gif/animated.gif"), path);
  return path;
}

// A logical screen of 2 x 2 and nothing but the trailer.
inline fs::path make_empty_gif(const fs::path& path) {
  write_bytes(path, {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B});
  return path;
}

// A PNG whose header says `width` x `height` (a valid header CRC); the image
// data is that of a 1 x 1 picture.
inline fs::path make_png_header(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  test_support::PngPicture p;
  p.width = 1;
  p.height = 1;
  p.samples = {0, 0, 0};
  auto bytes = test_support::build_png(p);
  for (int i = 0; i < 4; ++i) {
    bytes[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    bytes[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = crc32(0, bytes.data() + 12, 17);
  for (int i = 0; i < 4; ++i) bytes[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  write_bytes(path, bytes);
  return path;
}

// A PNG whose header says 16001 x 10000; the image data is not there.
inline fs::path make_wide_png_header(const fs::path& path) { return make_png_header(path, 16001, 10000); }

// Four frames of 16 x 16 in four colours, through img2webp.
inline fs::path make_animated_webp(const fs::path& path) {
  std::vector<std::string> args = {"-loop", "0"};
  std::vector<fs::path> frames;
  for (const char* colour : {"red", "lime", "blue", "yellow"}) {
    frames.push_back(path.parent_path() / (path.stem().string() + "-" + colour + ".png"));
    run_tool("convert", {"-size", "16x16", std::string("xc:") + colour, frames.back().string()});
    args.insert(args.end(), {"-d", "100", "-lossless", frames.back().string()});
  }
  args.insert(args.end(), {"-o", path.string()});
  run_tool("img2webp", args);
  for (const auto& frame : frames) fs::remove(frame);
  return path;
}

// A sparse file of `size` bytes.
inline fs::path make_sparse(const fs::path& path, off_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  return path;
}

// The RGBA samples ImageMagick reads (16 bits each, so nothing is rounded).
inline std::string magick_rgba(const fs::path& path) { return run_tool("convert", {path.string(), "-depth", "16", "rgba:-"}); }

inline std::string magick_size(const fs::path& path) { return run_tool("identify", {"-format", "%wx%h", path.string()}); }

}  // namespace image_test
