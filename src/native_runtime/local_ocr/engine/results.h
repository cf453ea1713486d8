#pragma once
// What a recognition gives the front end: the lines in reading order with
// their words, the ruled lines of the picture, and the JSON text of it all.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "image_codec/image.h"
#include "native_runtime/local_ocr/engine/ocr_box.h"
#include "native_runtime/local_ocr/engine/recognition.h"

namespace native_runtime::local_ocr::engine {

inline constexpr float kBoxScoreFloor = 0.7f;
inline constexpr float kLowConfidence = 0.8f;

struct OcrWord {
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float confidence = 0;
};

struct OcrLine {
  std::uint32_t id = 0;
  std::string text;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  float confidence = 0;
  std::array<OcrPoint, 4> polygon;
  std::vector<OcrWord> words;
};

struct OcrRule {
  char axis = 'h';  // 'h' or 'v'
  float at = 0;     // the row of an "h" rule, the column of a "v" one
  float from = 0;   // the first and last dark pixel along the axis
  float to = 0;
};

struct OcrTextResult {
  std::string text;
  std::vector<OcrLine> lines;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<OcrRule> rules;
  std::string engine;
  std::uint32_t low_confidence_lines = 0;
  std::uint64_t elapsed_ms = 0;
};

// The line a box's tokens make, or none when its text is only white space or
// its box has a side under one pixel. `id` is the number of lines before it.
std::optional<OcrLine> build_ocr_line(const std::vector<CtcToken>& tokens, const OcrBox& box, std::uint32_t steps,
                                      float ratio, std::uint32_t id);

// Lines whose confidence is under 0.8.
std::uint32_t low_confidence_count(const std::vector<OcrLine>& lines);

// Reading order: by y then x; lines whose y lie within 0.45 of the smallest
// height of a row join it and the row goes left to right. Ids follow.
void order_ocr_lines(std::vector<OcrLine>& lines);

inline constexpr std::size_t kMaxRules = 3000;

// Straight dark rules (R + G + B < 360) at least max(40, length ÷ 25) long,
// gaps of up to two light pixels bridged; a run close to one of the 30 newest
// rules of its axis is taken into it. Rows first, then columns.
std::vector<OcrRule> detect_rules(const image_codec::DecodedImage& image);

// The result as compact JSON in the records' key orders, each 32-bit float
// widened to a double and written as that double's shortest text (0.8f is
// 0.800000011920929). "ocr:result" when a number has no JSON form.
base::Result<std::string> ocr_result_json(const OcrTextResult& result);

}  // namespace native_runtime::local_ocr::engine
