// ocr-cli: runs the text-recognition engine on one picture, for tests and by
// hand (not shipped).
//   ocr-cli detect MODEL-FOLDER IMAGE      the detected boxes as JSON
//   ocr-cli recognize MODEL-FOLDER IMAGE   the recognition's result JSON
// Prints the error code and exits 1 on a failure. The model folder is not
// verified against the package's digests, so the tiny test models serve too.
#include <CLI/CLI.hpp>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

#include "native_runtime/local_ocr/engine/detection.h"
#include "native_runtime/local_ocr/engine/engine.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "native_runtime/local_ocr/engine/prepared_image.h"
#include "native_runtime/local_ocr/engine/recognize.h"
#include "os/system_env.h"
#include "payload/number_text.h"

namespace {

namespace engine = native_runtime::local_ocr::engine;

// Float values widened to double, as the recognition result writes them.
void append_float(std::string& out, float value) { payload::append_f64(out, static_cast<double>(value)); }

std::string boxes_json(const std::vector<engine::OcrBox>& boxes) {
  std::string out = "[";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i) out += ',';
    out += "{\"points\":[";
    for (int p = 0; p < 4; ++p) {
      if (p) out += ',';
      out += '[';
      append_float(out, boxes[i].points[p].x);
      out += ',';
      append_float(out, boxes[i].points[p].y);
      out += ']';
    }
    out += "],\"score\":";
    append_float(out, boxes[i].score);
    out += '}';
  }
  out += "]";
  return out;
}

int fail(const std::string& code) {
  std::cout << code << std::endl;
  return 1;
}

struct Opened {
  engine::OcrEngine engine;
  std::string bytes;
  std::span<const std::uint8_t> data() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
};

base::Result<Opened> open(os::Env& env, platform::onnx_runtime::OnnxRuntimeLoader& loader,
                          const std::string& model_folder, const std::string& image_path) {
  auto opened = engine::open_ocr_engine(loader, env, model_folder);
  if (!opened) return base::fail(opened.error());
  // One byte over the limit is enough for the size check to refuse it.
  auto bytes = env.read_file(image_path, engine::kMaxImageBytes + 1, os::Follow::Yes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return base::fail(std::string(engine::kImageTooLarge));
    return base::fail(std::string(engine::kInvalidImage));
  }
  return Opened{std::move(*opened), std::move(*bytes)};
}

int detect(const std::string& model_folder, const std::string& image_path) {
  os::SystemEnv env;
  platform::onnx_runtime::OnnxRuntimeLoader loader(env, {});
  auto opened = open(env, loader, model_folder, image_path);
  if (!opened) return fail(opened.error());
  auto image = engine::prepare_ocr_image(opened->data());
  if (!image) return fail(image.error());
  static std::atomic<bool> cancel{false};
  const engine::OcrDeadline deadline(cancel, env);
  auto boxes = engine::detect_text_boxes(opened->engine, *image, deadline);
  if (!boxes) return fail(boxes.error());
  std::cout << boxes_json(*boxes) << std::endl;
  return 0;
}

int recognize(const std::string& model_folder, const std::string& image_path) {
  os::SystemEnv env;
  platform::onnx_runtime::OnnxRuntimeLoader loader(env, {});
  auto opened = open(env, loader, model_folder, image_path);
  if (!opened) return fail(opened.error());
  static std::atomic<bool> cancel{false};
  auto result = engine::recognize_text(opened->engine, opened->data(), cancel, env);
  if (!result) return fail(result.error());
  auto json = engine::ocr_result_json(*result);
  if (!json) return fail(json.error());
  std::cout << *json << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{"Runs the text-recognition engine on one picture"};
  cli.require_subcommand(1);
  std::string model_folder;
  std::string image;
  CLI::App* detect_command = cli.add_subcommand("detect", "Prints the detected text boxes as JSON");
  detect_command->add_option("model-folder", model_folder, "det.onnx, rec.onnx and dictionary.json")->required();
  detect_command->add_option("image", image, "The picture")->required();
  CLI::App* recognize_command = cli.add_subcommand("recognize", "Prints the recognition's result JSON");
  recognize_command->add_option("model-folder", model_folder, "det.onnx, rec.onnx and dictionary.json")->required();
  recognize_command->add_option("image", image, "The picture")->required();
  CLI11_PARSE(cli, argc, argv);
  if (detect_command->parsed()) return detect(model_folder, image);
  if (recognize_command->parsed()) return recognize(model_folder, image);
  return 2;
}
