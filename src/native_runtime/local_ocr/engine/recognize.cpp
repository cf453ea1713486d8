#include "native_runtime/local_ocr/engine/recognize.h"

#include "native_runtime/local_ocr/engine/detection.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "native_runtime/local_ocr/engine/line_reader.h"
#include "native_runtime/local_ocr/engine/prepared_image.h"
#include "native_runtime/local_ocr/engine/recognition.h"
#include "native_runtime/local_ocr/package/model_files.h"

namespace native_runtime::local_ocr::engine {

namespace {

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

base::Result<OcrTextResult> recognize_text(const OcrEngine& engine, std::span<const std::uint8_t> image_bytes,
                                           const std::atomic<bool>& cancel, const os::Env& clock,
                                           const RecognitionHooks& hooks) {
  const std::uint64_t started = clock.monotonic_millis();
  const OcrDeadline deadline(cancel, clock);
  if (auto in_time = deadline.check(); !in_time) return base::fail(in_time.error());

  auto image = prepare_ocr_image(image_bytes);
  if (!image) return base::fail(image.error());
  // Declared after the picture, so its readers stop before the picture goes.
  LineReader reader(engine, *image, deadline, hooks.model_input, hooks.line_threads);
  BoxSettled settled;
  if (!hooks.boxes_detected) settled = [&reader](std::size_t index, const OcrBox& box) { reader.read(index, box); };
  auto boxes = detect_text_boxes(engine, *image, deadline, hooks.model_input, settled);
  if (!boxes) return base::fail(boxes.error());
  if (hooks.boxes_detected) {
    hooks.boxes_detected(*boxes);
    for (std::size_t index = 0; index < boxes->size(); ++index) reader.read(index, (*boxes)[index]);
  }
  auto readings = reader.finish();

  // In box order, as if read one after another: the first failure ends it.
  std::vector<OcrLine> lines;
  std::size_t characters = 0;
  for (std::size_t index = 0; index < boxes->size(); ++index) {
    // Only a box after a failed one goes unread, and the walk ends at that one.
    if (index >= readings.size() || !readings[index]) return base::fail(std::string(kResult));
    auto& read = *readings[index];
    if (!read) return base::fail(read.error());
    auto line = build_ocr_line(read->tokens, (*boxes)[index], read->steps, read->ratio,
                               static_cast<std::uint32_t>(lines.size()));
    if (!line) continue;
    const std::size_t count = scalar_count(line->text);
    if (characters + count > kMaxResultCharacters) return base::fail(std::string(kTooComplex));
    characters += count;
    lines.push_back(std::move(*line));
  }
  order_ocr_lines(lines);

  if (auto in_time = deadline.check(); !in_time) return base::fail(in_time.error());
  OcrTextResult result;
  result.rules = detect_rules(*image);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) result.text += '\n';
    result.text += lines[i].text;
  }
  result.low_confidence_lines = low_confidence_count(lines);
  result.lines = std::move(lines);
  result.width = image->width;
  result.height = image->height;
  result.engine = std::string(kEngineId);
  result.elapsed_ms = clock.monotonic_millis() - started;
  return result;
}

base::Result<OcrResultJson> run_recognition_job(OcrEngineSlot& slot, platform::onnx_runtime::OnnxRuntimeLoader& loader,
                                                os::Env& env, const std::filesystem::path& model_folder,
                                                std::span<const std::uint8_t> image_bytes,
                                                const std::atomic<bool>& cancel, const RecognitionHooks& hooks) {
  if (cancel.load()) return base::fail(std::string(kCancelled));
  std::lock_guard lock(slot.mutex);
  if (!slot.engine) {
    if (auto verified = package::verify_ocr_model_files(env, model_folder); !verified) {
      return base::fail(verified.error());
    }
    auto opened = open_ocr_engine(loader, env, model_folder);
    if (!opened) return base::fail(opened.error());
    slot.engine.emplace(std::move(*opened));
  }
  auto result = recognize_text(*slot.engine, image_bytes, cancel, env, hooks);
  if (!result) return base::fail(result.error());
  auto json = ocr_result_json(*result);
  if (!json) return base::fail(json.error());
  return OcrResultJson{std::move(*json)};
}

}  // namespace native_runtime::local_ocr::engine
