/*
 * Pins the JSON written for capture layouts, display modes and extraction progress, including key
 * order. Display entries are built by asking a caller-supplied enumerator for modes by index, then
 * filtering, sorting and deduplicating the answers.
 */
#include <gtest/gtest.h>

#include "payload/capture_records.h"
#include "payload/json.h"
#include "payload/read.h"
#include "payload/write.h"

namespace {

using payload::DisplayMode;
using payload::EnumeratedMode;

TEST(CaptureRecords, RectAndLayout) {
  // The rectangle is given as x, y, width, height, but these objects come out with their keys in
  // alphabetical order.
  const payload::Rect monitor{-1920, 0, 1920, 1080};
  EXPECT_EQ(payload::to_json(payload::rect_to_json(monitor)), R"({"height":1080,"width":1920,"x":-1920,"y":0})");
  // The empty second argument is the window list, which is still written as an empty array. The
  // bounds start at -1920 and are 3840 wide, so they span both monitors.
  const payload::Json layout = payload::capture_layout_to_json({-1920, 0, 3840, 1080}, {}, {monitor, {0, 0, 1920, 1080}});
  EXPECT_EQ(payload::to_json(layout),
            R"({"bounds":{"height":1080,"width":3840,"x":-1920,"y":0},"monitors":[{"height":1080,"width":1920,"x":-1920,"y":0},)"
            R"({"height":1080,"width":1920,"x":0,"y":0}],"windows":[]})");
}

TEST(CaptureRecords, DisplayModesSortedOnceAboveOneHertz) {
  // Three modes survive. The repeated 1280x720 collapses into one, the rates 1 and 0 are dropped,
  // and the two 1024x768 rows go because their trailing numbers differ from the 32 and 0 of the
  // display.
  const std::vector<EnumeratedMode> reported{
      {{1920, 1080, 144}, 32, 0}, {{1920, 1080, 60}, 32, 0}, {{1280, 720, 60}, 32, 0}, {{1280, 720, 60}, 32, 0},
      {{800, 600, 1}, 32, 0},     {{800, 600, 0}, 32, 0},    {{1024, 768, 60}, 16, 0}, {{1024, 768, 75}, 32, 1},
  };
  int calls = 0;
  const payload::ModeEnumerator enumerate = [&](const std::string& device, std::uint32_t index) -> std::optional<EnumeratedMode> {
    ++calls;
    EXPECT_EQ(device, "\\\\.\\DISPLAY1");
    if (index >= reported.size()) return std::nullopt;
    return reported[index];
  };
  payload::EnumeratedDisplay display{"id-1", "Monitor", {1920, 1080, 60}, 32, 0, "\\\\.\\DISPLAY1"};
  const auto entries = payload::build_display_entries({display}, enumerate);
  ASSERT_EQ(entries.size(), 1u);
  // Eight modes plus the empty answer that ends the enumeration. Filtered rows must not stop the
  // loop early.
  EXPECT_EQ(calls, 9);
  EXPECT_EQ(entries[0].modes, (std::vector<DisplayMode>{{1280, 720, 60}, {1920, 1080, 60}, {1920, 1080, 144}}));
  EXPECT_EQ(payload::to_json(entries[0]),
            R"({"id":"id-1","name":"Monitor","current":{"width":1920,"height":1080,"hz":60},"modes":[{"width":1280,"height":720,"hz":60},)"
            R"({"width":1920,"height":1080,"hz":60},{"width":1920,"height":1080,"hz":144}]})");
  // A display without modes keeps its entry and its current mode.
  const auto none = payload::build_display_entries({display}, [](const std::string&, std::uint32_t) { return std::optional<EnumeratedMode>{}; });
  EXPECT_EQ(payload::to_json(none[0]), R"({"id":"id-1","name":"Monitor","current":{"width":1920,"height":1080,"hz":60},"modes":[]})");
  EXPECT_EQ(payload::from_value<DisplayMode>(payload::Json::parse(R"({"width":1,"height":2,"hz":3,"x":0})")).error(),
            "unknown field `x`, expected one of `width`, `height`, `hz`");
}

TEST(CaptureRecords, ExtractionProgress) {
  std::string out;
  payload::write_extraction_progress(out, 0, 0, 0);
  EXPECT_EQ(out, R"({"elapsed_seconds":0,"extracted_files":0,"extracted_bytes":0})");
  out.clear();
  // The largest 64-bit unsigned value must keep every digit, which a detour through a double would
  // lose.
  payload::write_extraction_progress(out, 12, 3, 18446744073709551615u);
  EXPECT_EQ(out, R"({"elapsed_seconds":12,"extracted_files":3,"extracted_bytes":18446744073709551615})");
}

}  // namespace
