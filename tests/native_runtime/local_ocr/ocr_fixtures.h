#pragma once
// What the text-recognition suites share: the model folders of the build
// (the package made from the real models, the tiny generated ones), one
// runtime loader for the whole test process, and pages rendered with
// ImageMagick whose texts and ink bounds are known.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_codec/codec_support.h"
#include "image_codec/decode.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "os/system_env.h"
#include "platform/onnx_runtime/loader.h"

namespace ocr_test {

namespace fs = std::filesystem;
namespace engine = native_runtime::local_ocr::engine;

inline const fs::path kTinyModels = OCR_TINY_MODELS;
inline const fs::path kPackage = OCR_PACKAGE;

inline const std::string kChineseFont = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
inline const std::string kLatinFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline os::SystemEnv& system_env() {
  static os::SystemEnv env;
  return env;
}

// The runtime is loaded once per process, as in the program.
inline platform::onnx_runtime::OnnxRuntimeLoader& loader() {
  static platform::onnx_runtime::OnnxRuntimeLoader loader(system_env(), {PLOVARIX_BINARY_DIR, {}});
  return loader;
}

// An engine per model folder, opened once: sessions take a while to build.
inline const engine::OcrEngine& engine_of(const fs::path& folder) {
  static std::map<fs::path, engine::OcrEngine> engines;
  auto found = engines.find(folder);
  if (found == engines.end()) {
    auto opened = engine::open_ocr_engine(loader(), system_env(), folder);
    EXPECT_TRUE(opened) << folder << ": " << (opened ? "" : opened.error());
    if (!opened) std::abort();
    found = engines.emplace(folder, std::move(*opened)).first;
  }
  return found->second;
}

// A folder of the tiny models with another detector as det.onnx.
inline fs::path tiny_models_with_detector(const fs::path& dir, const std::string& detector) {
  fs::create_directories(dir);
  fs::copy_file(kTinyModels / detector, dir / "det.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(kTinyModels / "rec.onnx", dir / "rec.onnx", fs::copy_options::overwrite_existing);
  fs::copy_file(kTinyModels / "dictionary.json", dir / "dictionary.json", fs::copy_options::overwrite_existing);
  return dir;
}

struct TextLine {
  std::string text;
  std::string font;
  int size = 30;
  int x = 0;
  int baseline = 0;
};

struct InkBounds {
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  bool empty() const { return max_x < min_x; }
};

// A page of `width` × `height`, black text on white (or white on black).
inline void render_page(const fs::path& path, int width, int height, const std::vector<TextLine>& lines,
                        bool negate = false) {
  std::vector<std::string> args = {"-size", std::to_string(width) + "x" + std::to_string(height), "xc:white",
                                   "-fill", "black"};
  for (const TextLine& line : lines) {
    args.insert(args.end(), {"-font", line.font, "-pointsize", std::to_string(line.size), "-annotate",
                             "+" + std::to_string(line.x) + "+" + std::to_string(line.baseline), line.text});
  }
  if (negate) args.push_back("-negate");
  args.insert(args.end(), {"-alpha", "off", "-type", "TrueColor", path.string()});
  codec_test::run_tool("convert", args);
}

inline image_codec::DecodedImage decode_file(const fs::path& path) {
  const auto bytes = codec_test::read_bytes(path);
  auto decoded = image_codec::open_image(bytes, std::nullopt);
  EXPECT_TRUE(decoded) << path;
  return image_codec::to_rgb8(std::move(*decoded));
}

// Where the line's pixels darker than mid-grey lie, from the line drawn alone.
inline InkBounds ink_bounds(const fs::path& scratch, int width, int height, const TextLine& line) {
  render_page(scratch, width, height, {line});
  const auto image = decode_file(scratch);
  InkBounds b{width, height, -1, -1};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &image.pixels[(std::size_t(y) * width + x) * 3];
      if (p[0] + p[1] + p[2] < 3 * 128) {
        b.min_x = std::min(b.min_x, x);
        b.min_y = std::min(b.min_y, y);
        b.max_x = std::max(b.max_x, x);
        b.max_y = std::max(b.max_y, y);
      }
    }
  }
  return b;
}

inline std::vector<std::uint8_t> file_bytes(const fs::path& path) { return codec_test::read_bytes(path); }

// The five lines of the test page: three Chinese, one English, one mixed.
inline std::vector<TextLine> five_lines(int size, int left, int first_baseline, int spacing) {
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"今天天气很好我们去公园散步", kChineseFont},
      {"人工智能正在改变我们的生活", kChineseFont},
      {"请在下午三点之前提交报告", kChineseFont},
      {"The quick brown fox jumps over the lazy dog", kLatinFont},
      {"版本3.4.0于2025年发布", kChineseFont},
  };
  std::vector<TextLine> lines;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    lines.push_back({texts[i].first, texts[i].second, size, left, first_baseline + int(i) * spacing});
  }
  return lines;
}

}  // namespace ocr_test
