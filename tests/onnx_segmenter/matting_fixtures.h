#pragma once
// What the matting suites share: a temporary home with the product data
// folder, the generated models put in place as "modnet.onnx", one runtime
// loader for the test process, and pictures made with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/runtime.h"
#include "image_codec/codec_support.h"
#include "image_codec/decode.h"
#include "native_runtime/image/image_input.h"
#include "onnx_segmenter/segment.h"
#include "platform/onnx_runtime/loader.h"
#include "support/temp_home.h"

namespace matting_test {

namespace fs = std::filesystem;

inline const fs::path kModels = MATTING_TINY_MODELS;

class MattingHome : public ::testing::Test {
 protected:
  MattingHome() {
    fs::create_directories(home_.product_data());
    fs::create_directories(home_.outside());
  }

  fs::path models_dir() const { return home_.product_data() / "models"; }
  fs::path model_file() const { return models_dir() / "modnet.onnx"; }
  // One of the generated models as the installed "modnet.onnx".
  void install(const std::string& name = "matting.onnx") {
    fs::create_directories(models_dir());
    fs::copy_file(kModels / name, model_file(), fs::copy_options::overwrite_existing);
  }
  // A picture made by ImageMagick from its arguments, in the outside folder.
  fs::path picture(const std::string& name, std::vector<std::string> args) {
    const fs::path path = home_.outside() / name;
    args.push_back(path.string());
    codec_test::run_tool("convert", args);
    return path;
  }
  onnx_segmenter::MattingTools tools() {
    return {home_.env(), base::Runtime::global(), loader(), [this](const fs::path& path) {
              return native_runtime::image::open_image_file(home_.env(), path);
            }};
  }
  static platform::onnx_runtime::OnnxRuntimeLoader& loader() {
    static os::SystemEnv env;
    static platform::onnx_runtime::OnnxRuntimeLoader shared(env, {PLOVARIX_BINARY_DIR, {}});
    return shared;
  }
  static image_codec::DecodedImage decode(const fs::path& path) {
    auto decoded = image_codec::open_image(codec_test::read_bytes(path), std::nullopt);
    EXPECT_TRUE(decoded) << path;
    return decoded ? std::move(*decoded) : image_codec::DecodedImage{};
  }

  test_support::TempHome home_{"matting"};
};

}  // namespace matting_test
