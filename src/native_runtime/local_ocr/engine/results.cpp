#include "native_runtime/local_ocr/engine/results.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "base/strings.h"
#include "native_runtime/local_ocr/engine/errors.h"
#include "payload/number_text.h"
#include "payload/write.h"

namespace native_runtime::local_ocr::engine {

namespace {

constexpr float kRowShare = 0.45f;
constexpr unsigned kDarkSum = 360;
constexpr std::uint32_t kMinRuleLength = 40;
constexpr std::uint32_t kRuleLengthShare = 25;
constexpr std::uint32_t kBridgedGap = 2;
constexpr std::size_t kRulesCompared = 30;
constexpr float kRuleRowSlack = 3;
constexpr float kRuleEndSlack = 4;

bool before(float a, float b) { return std::strong_order(a, b) < 0; }

// The scan of one row or column: `dark(i)` for i in 0..n.
template <class Dark>
void scan_line(std::vector<OcrRule>& rules, char axis, std::uint32_t line, std::uint32_t n, Dark&& dark) {
  const std::uint32_t min_length = std::max(kMinRuleLength, n / kRuleLengthShare);
  auto finish = [&](std::uint32_t first, std::uint32_t last) {
    if (last - first < min_length) return;
    const float at = static_cast<float>(line);
    const std::size_t oldest = rules.size() > kRulesCompared ? rules.size() - kRulesCompared : 0;
    for (std::size_t i = rules.size(); i-- > oldest;) {
      OcrRule& rule = rules[i];
      if (rule.axis == axis && std::abs(rule.at - at) <= kRuleRowSlack &&
          std::abs(rule.from - static_cast<float>(first)) < kRuleEndSlack &&
          std::abs(rule.to - static_cast<float>(last)) < kRuleEndSlack) {
        rule.at = (rule.at + at) / 2;
        return;
      }
    }
    if (rules.size() < kMaxRules) rules.push_back({axis, at, static_cast<float>(first), static_cast<float>(last)});
  };
  bool open = false;
  std::uint32_t first = 0, last = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (dark(i)) {
      if (!open) first = i;
      open = true;
      last = i;
    } else if (open && i - last > kBridgedGap) {
      finish(first, last);
      open = false;
    }
  }
  if (open) finish(first, last);
}

class JsonOut {
 public:
  void raw(std::string_view text) { out_ += text; }
  void key(std::string_view name) {
    payload::write_string(out_, name);
    out_ += ':';
  }
  void text(std::string_view value) { payload::write_string(out_, value); }
  void number(std::uint64_t value) { payload::append_u64(out_, value); }
  // A 32-bit float as the double it widens to.
  void number(float value) {
    if (!std::isfinite(value)) {
      failed_ = true;
      return;
    }
    payload::append_f64(out_, static_cast<double>(value));
  }
  bool failed() const { return failed_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool failed_ = false;
};

void write_word(JsonOut& j, const OcrWord& w) {
  j.raw("{");
  j.key("text"), j.text(w.text), j.raw(",");
  j.key("x"), j.number(w.x), j.raw(",");
  j.key("y"), j.number(w.y), j.raw(",");
  j.key("width"), j.number(w.width), j.raw(",");
  j.key("height"), j.number(w.height), j.raw(",");
  j.key("confidence"), j.number(w.confidence);
  j.raw("}");
}

void write_line(JsonOut& j, const OcrLine& l) {
  j.raw("{");
  j.key("id"), j.number(std::uint64_t{l.id}), j.raw(",");
  j.key("text"), j.text(l.text), j.raw(",");
  j.key("x"), j.number(l.x), j.raw(",");
  j.key("y"), j.number(l.y), j.raw(",");
  j.key("width"), j.number(l.width), j.raw(",");
  j.key("height"), j.number(l.height), j.raw(",");
  j.key("confidence"), j.number(l.confidence), j.raw(",");
  j.key("polygon"), j.raw("[");
  for (int i = 0; i < 4; ++i) {
    if (i) j.raw(",");
    j.raw("["), j.number(l.polygon[i].x), j.raw(","), j.number(l.polygon[i].y), j.raw("]");
  }
  j.raw("],");
  j.key("words"), j.raw("[");
  for (std::size_t i = 0; i < l.words.size(); ++i) {
    if (i) j.raw(",");
    write_word(j, l.words[i]);
  }
  j.raw("]}");
}

void write_rule(JsonOut& j, const OcrRule& r) {
  j.raw("{");
  j.key("axis"), j.text(r.axis == 'h' ? "h" : "v"), j.raw(",");
  j.key("at"), j.number(r.at), j.raw(",");
  j.key("from"), j.number(r.from), j.raw(",");
  j.key("to"), j.number(r.to);
  j.raw("}");
}

}  // namespace

std::optional<OcrLine> build_ocr_line(const std::vector<CtcToken>& tokens, const OcrBox& box, std::uint32_t steps,
                                      float ratio, std::uint32_t id) {
  std::string joined;
  for (const CtcToken& token : tokens) joined += token.text;
  const std::string_view text = base::trim_unicode(joined);
  if (text.empty()) return std::nullopt;

  const OcrBounds around = bounds_of(box.points);
  OcrLine line;
  line.id = id;
  line.text = std::string(text);
  line.x = around.min_x;
  line.y = around.min_y;
  line.width = around.max_x - around.min_x;
  line.height = around.max_y - around.min_y;
  if (!(line.width >= 1) || !(line.height >= 1)) return std::nullopt;

  float sum = 0;
  for (const CtcToken& token : tokens) sum += token.confidence;
  const float mean = sum / static_cast<float>(tokens.size());
  line.confidence = std::min(mean, std::max(box.score, kBoxScoreFloor));
  line.polygon = box.points;

  const float steps_on_crop = static_cast<float>(steps) * ratio;
  for (const CtcToken& token : tokens) {
    const float s = std::clamp(static_cast<float>(token.start) / steps_on_crop, 0.0f, 1.0f);
    const float e = std::min(std::max(s, static_cast<float>(token.end) / steps_on_crop), 1.0f);
    OcrWord word;
    word.text = token.text;
    word.x = line.x + s * line.width;
    word.width = (e - s) * line.width;
    if (!(word.width > 0.1f)) word.width = 0.1f;
    word.y = line.y;
    word.height = line.height;
    word.confidence = token.confidence;
    line.words.push_back(std::move(word));
  }
  return line;
}

std::uint32_t low_confidence_count(const std::vector<OcrLine>& lines) {
  std::uint32_t n = 0;
  for (const OcrLine& line : lines) n += line.confidence < kLowConfidence;
  return n;
}

void order_ocr_lines(std::vector<OcrLine>& lines) {
  std::stable_sort(lines.begin(), lines.end(), [](const OcrLine& a, const OcrLine& b) {
    if (std::strong_order(a.y, b.y) != 0) return before(a.y, b.y);
    return before(a.x, b.x);
  });
  for (std::size_t i = 0; i < lines.size();) {
    float smallest = lines[i].height;
    std::size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const float with_next = std::min(smallest, lines[j].height);
      if (!(std::abs(lines[j].y - lines[i].y) < kRowShare * with_next)) break;
      smallest = with_next;
    }
    std::stable_sort(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.begin() + static_cast<std::ptrdiff_t>(j),
                     [](const OcrLine& a, const OcrLine& b) { return before(a.x, b.x); });
    i = j;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) lines[i].id = static_cast<std::uint32_t>(i);
}

std::vector<OcrRule> detect_rules(const image_codec::DecodedImage& image) {
  const std::uint32_t w = image.width, h = image.height;
  auto dark = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[(std::size_t(y) * w + x) * 3];
    return unsigned{p[0]} + p[1] + p[2] < kDarkSum;
  };
  std::vector<OcrRule> rules;
  for (std::uint32_t y = 0; y < h; ++y) scan_line(rules, 'h', y, w, [&](std::uint32_t x) { return dark(x, y); });
  for (std::uint32_t x = 0; x < w; ++x) scan_line(rules, 'v', x, h, [&](std::uint32_t y) { return dark(x, y); });
  return rules;
}

base::Result<std::string> ocr_result_json(const OcrTextResult& result) {
  JsonOut j;
  j.raw("{");
  j.key("text"), j.text(result.text), j.raw(",");
  j.key("lines"), j.raw("[");
  for (std::size_t i = 0; i < result.lines.size(); ++i) {
    if (i) j.raw(",");
    write_line(j, result.lines[i]);
  }
  j.raw("],");
  j.key("width"), j.number(std::uint64_t{result.width}), j.raw(",");
  j.key("height"), j.number(std::uint64_t{result.height}), j.raw(",");
  j.key("rules"), j.raw("[");
  for (std::size_t i = 0; i < result.rules.size(); ++i) {
    if (i) j.raw(",");
    write_rule(j, result.rules[i]);
  }
  j.raw("],");
  j.key("engine"), j.text(result.engine), j.raw(",");
  j.key("lowConfidenceLines"), j.number(std::uint64_t{result.low_confidence_lines}), j.raw(",");
  j.key("elapsedMs"), j.number(result.elapsed_ms);
  j.raw("}");
  if (j.failed()) return base::fail(std::string(kResult));
  return j.take();
}

}  // namespace native_runtime::local_ocr::engine
