/*
 * Pins down the exact JSON text the writer produces for objects, records, numbers, strings and
 * byte lists. Most checks compare literal output, because key order, digits and escapes all matter
 * here. Two go further: byte lists are read back with the matching reader, and strings and doubles
 * are compared with what Node makes of them. The Node check writes a script into the test folder,
 * runs it through a pipe and splits its single line of output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "payload/read.h"
#include "payload/shared_records.h"
#include "payload/write.h"

namespace {

using payload::Json;
using payload::to_json;

// Keys come out in byte order, not in the order they were added. The records in the next test keep
// their own field order, with `path` before `current`.
TEST(Writer, RunTimeObjectsSortKeys) {
  Json v = Json::object();
  v["jobId"] = "a";
  v["phase"] = "copying";
  v["current"] = 1;
  EXPECT_EQ(to_json(v), R"({"current":1,"jobId":"a","phase":"copying"})");
}

TEST(Writer, Records) {
  payload::ModelDownloadResult r{"modnet", "/m/modnet.onnx", true};
  EXPECT_EQ(payload::model_download_result_to_json(r),
            R"({"model_id":"modnet","path":"/m/modnet.onnx","current":true})");
  payload::PdfToImagePageResult p{3, "/o/p3.png", 10, 20, 4096};
  EXPECT_EQ(payload::pdf_to_image_page_result_to_json(p),
            R"({"pageNumber":3,"path":"/o/p3.png","width":10,"height":20,"byteLength":4096})");
  EXPECT_EQ(to_json(payload::DownloadSource::Accelerated), "\"accelerated\"");
  EXPECT_EQ(to_json(std::optional<int>{}), "null");
}

TEST(Writer, Floats) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole numbers keep a ".0" so they still read as floats. Plain digits reach at least 1e15 and
  // exponent form is in use at 1e16; among small values 0.0001 stays plain while 1.5e-7 does not.
  // Negative zero keeps its sign.
  const Case f64_cases[] = {
      {1.0, "1.0"},       {0.1, "0.1"},           {-2.5, "-2.5"},         {1e21, "1e21"},
      {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"},     {123456.0, "123456.0"}, {1e16, "1e16"},
      {1e15, "1000000000000000.0"}, {-0.0, "-0.0"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"}, {0.3, "0.3"},
  };
  for (const auto& c : f64_cases) EXPECT_EQ(to_json(c.value), c.text) << c.text;
  // A float is printed with the shortest digits for its own width. Widened to double first, 0.1f
  // would show as 0.10000000149011612.
  EXPECT_EQ(to_json(0.1f), "0.1");
  EXPECT_EQ(to_json(0.35f), "0.35");
  EXPECT_EQ(to_json(1.0f), "1.0");
  // Floats change to exponent form earlier than doubles, which still print 1e15 in full.
  EXPECT_EQ(to_json(1e13f), "1e13");
  // JSON has no notation for NaN or infinity, so both are written as null.
  EXPECT_EQ(to_json(std::nan("")), "null");
  EXPECT_EQ(to_json(std::numeric_limits<double>::infinity()), "null");
  // A Json number holds a double, and plain widening of 0.35f would print digits starting
  // 0.34999999. The helper yields the double whose shortest text is 0.35.
  EXPECT_EQ(to_json(Json(payload::f32_as_f64(0.35f))), "0.35");
}

TEST(Writer, Strings) {
  EXPECT_EQ(to_json(std::string("\x01")), "\"\\u0001\"");
  EXPECT_EQ(to_json(std::string("\xC3\xA9")), "\"\xC3\xA9\"");
  // Control characters without a short escape use four lowercase hex digits, and 0x7f passes
  // through unescaped.
  EXPECT_EQ(to_json(std::string("a\"b\\c\b\f\n\r\t\x1f\x7f")), "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u001f\x7f\"");
  EXPECT_EQ(to_json(std::string("</script>\xE2\x80\xA8")), "\"</script>\xE2\x80\xA8\"");
  // A byte that is not valid UTF-8 is replaced by U+FFFD, so the output stays valid UTF-8.
  EXPECT_EQ(to_json(std::string("bad\xff")), "\"bad\xEF\xBF\xBD\"");
}

// Long plain stretches are skipped word by word: an escape at any offset,
// next to any neighbour, must still be found.
TEST(Writer, EscapesAtEveryOffsetOfLongText) {
  // The NUL entry is built by length because the literal "\0" would convert to an empty string.
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x1f", "\n"};
  const std::string escaped[] = {"\\\"", "\\\\", "\\u0000", "\\u001f", "\\n"};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    for (std::size_t at = 0; at < 24; ++at) {
      // The neighbours lie close to the characters that need escaping: '!' and '#' on either side
      // of the quote, '[' and ']' on either side of the backslash, and the space just above the
      // control range. A word-wise test that is off by one would trip on them.
      for (const char neighbour : {'a', ' ', '!', '#', '[', ']', '\x7f'}) {
        std::string text(24, neighbour);
        text.replace(at, 1, specials[k]);
        std::string want = "\"" + std::string(at, neighbour) + escaped[k] + std::string(23 - at, neighbour) + "\"";
        EXPECT_EQ(to_json(text), want) << k << " at " << at << " beside " << int(neighbour);
      }
    }
  }
  // Bytes at or above 0x80 are never escaped, whatever comes after them.
  EXPECT_EQ(to_json(std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"x")), "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\\\"x\"");
}

TEST(Writer, BytesRoundTrip) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(i));
  const auto text = to_json(bytes);
  EXPECT_EQ(text.substr(0, 12), "[0,1,2,3,4,5");
  EXPECT_EQ(payload::from_text<std::vector<std::uint8_t>>(text).value(), bytes);
  EXPECT_EQ(to_json(std::vector<std::uint8_t>{}), "[]");
}

// Node's JSON.stringify is an independent check of escapes and float digits.
TEST(Writer, AgreesWithNode) {
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not installed";
  // The literal 9007199254740993 has no exact double and is rounded to an adjacent even value
  // before the test uses it.
  const double values[] = {0.1, 1.0 / 3, 2.5e-8, 123.456, 9007199254740993.0, 1e300, 6.02214076e23};
  std::string script = "const v=[";
  for (double v : values) {
    script += payload::format_f64(v) + ",";
  }
  // The script's `s` must hold the same characters as the C++ string compared below. It contains
  // no '|', so the first one in the output is the separator.
  script += "]; const s=\"\\u0001\\u001f\\\"\\\\\\b\\f\\n\\r\\t\\u00e9\"; process.stdout.write(JSON.stringify(s)+'|'+v.map(x=>x.toString()).join(','));";
  const std::string path = testing::TempDir() + "/oracle.js";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(script.c_str(), f);
  std::fclose(f);
  FILE* p = popen(("node " + path).c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
  pclose(p);
  const auto bar = out.find('|');
  ASSERT_NE(bar, std::string::npos);
  EXPECT_EQ(out.substr(0, bar), to_json(std::string("\x01\x1f\"\\\b\f\n\r\t\xC3\xA9")));
  // Same digits: each of our texts reads back to the value Node printed.
  std::string numbers = out.substr(bar + 1);
  std::size_t i = 0;
  for (double v : values) {
    // After the last number there is no comma, so `find` returns npos and the substring runs to
    // the end. Adding one then wraps `i` to zero, which does no harm because the loop is over.
    const auto comma = numbers.find(',', i);
    const double node_value = std::strtod(numbers.substr(i, comma - i).c_str(), nullptr);
    EXPECT_EQ(node_value, v);
    EXPECT_EQ(std::strtod(payload::format_f64(v).c_str(), nullptr), v);
    i = comma + 1;
  }
}

}  // namespace
