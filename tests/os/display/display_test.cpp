/*
 * Checks how display modes, monitor identity and screen size are worked out, first on plain values
 * and then against a running X server with dummy outputs. The pure tests cover refresh rates from
 * mode timings, EDID parsing and the screen size that must enclose all active CRTCs after a mode
 * change. The live test reads the layout, switches modes and lets xrandr confirm the outcome as an
 * independent client. A layout is a snapshot, so it is read again after each change the test wants
 * to see in it.
 */
#include <gtest/gtest.h>
#include <xcb/randr.h>

#include <regex>

#include "os/display/display.h"
#include "os/x11_connection.h"
#include "support/dummy_xorg.h"
#include "support/edid_block.h"
#include "support/temp_home.h"

namespace {

namespace xd = os::display;
using test_support::DummyXorg;

// The clock comes in kHz, as modelines are usually quoted, and is stored in Hz. The product must
// fit 32 bits, which holds up to about 4,294,967 kHz.
xd::Mode modeline(std::uint32_t clock_khz, std::uint16_t w, std::uint16_t htotal, std::uint16_t h,
                  std::uint16_t vtotal, std::uint32_t flags = 0) {
  return xd::Mode{1, "", w, h, clock_khz * 1000, htotal, vtotal, flags};
}

TEST(RefreshRate, RealModelinesRoundToWholeHertz) {
  struct Case {
    const char* what;
    xd::Mode mode;
    std::uint32_t hz;
  };
  // The rate is the clock divided by both totals: 74,250,000 / (1650 * 750) = 60. Interlacing
  // doubles it, since 74,250,000 / (2200 * 1125) gives 30 frames but 60 fields. Double scan halves
  // it, so 59.94 becomes 29.97 and rounds to 30. Zero totals must give 0 and not a division by
  // zero.
  const Case cases[] = {
      {"720p CEA", modeline(74250, 1280, 1650, 720, 750), 60},
      {"1080i", modeline(74250, 1920, 2200, 1080, 1125, xd::kModeInterlace), 60},
      {"1080p at 59.94", modeline(148352, 1920, 2200, 1080, 1125), 60},
      {"the driver's 1280x720 at 59.86", modeline(74500, 1280, 1664, 720, 748), 60},
      {"720p at 50", modeline(74250, 1280, 1980, 720, 750), 50},
      {"320x200 double scan", modeline(25175, 320, 800, 200, 525, xd::kModeDoubleScan), 30},
      {"no totals", modeline(74250, 1280, 0, 720, 0), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(xd::refresh_hz(c.mode), c.hz);
  }
  // The unrounded rate keeps the fraction: 148,352,000 / 2,475,000 is about 59.94.
  EXPECT_NEAR(xd::refresh_rate(modeline(148352, 1920, 2200, 1080, 1125)), 59.94, 0.005);
}

TEST(Edid, IdentityAndMonitorName) {
  auto named = xd::read_edid(test_support::edid_block("DEL", 0xA0B1, 0x1A2B3C4D, "DELL U2720Q"));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->manufacturer, "DEL");
  EXPECT_EQ(named->product, 0xA0B1);
  EXPECT_EQ(named->serial, 0x1A2B3C4Du);
  EXPECT_EQ(named->monitor_name, "DELL U2720Q");
  // Thirteen characters fill the descriptor without an end mark.
  EXPECT_EQ(xd::read_edid(test_support::edid_block("GSM", 1, 2, "ABCDEFGHIJKLM"))->monitor_name, "ABCDEFGHIJKLM");

  // A block without a name descriptor is still valid; the name is then absent and not an empty
  // string.
  auto unnamed = xd::read_edid(test_support::edid_block("SAM", 0x0F00, 0, std::nullopt));
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->manufacturer, "SAM");
  EXPECT_FALSE(unnamed->monitor_name);

  std::string block = test_support::edid_block("DEL", 1, 1, "X");
  // The base block has 128 bytes, so one byte less is refused.
  EXPECT_FALSE(xd::read_edid(block.substr(0, 127)));
  // Byte 1 belongs to the fixed EDID header, so clearing it makes the block unrecognisable.
  block[1] = 0;
  EXPECT_FALSE(xd::read_edid(block));
  // Extension blocks after the base block change nothing.
  EXPECT_EQ(xd::read_edid(test_support::edid_block("DEL", 1, 1, "X") + std::string(128, '\x02'))->monitor_name, "X");
}

// Two CRTCs side by side: A (1920x1080 at 0,0) and B (1280x1024 at 1920,0).
xd::Layout side_by_side() {
  xd::Layout l;
  l.modes = {{10, "1920x1080", 1920, 1080, 148500000, 2200, 1125, 0},
             {11, "1280x1024", 1280, 1024, 108000000, 1688, 1066, 0},
             {12, "1024x768", 1024, 768, 65000000, 1344, 806, 0},
             {13, "2560x1440", 2560, 1440, 241500000, 2720, 1481, 0}};
  // The third CRTC has mode 0 and no outputs, so it is switched off and must add nothing to the
  // bounds.
  l.crtcs = {{1, 0, 0, 1920, 1080, 10, 1, {100}}, {2, 1920, 0, 1280, 1024, 11, 1, {101}}, {3, 0, 0, 0, 0, 0, 1, {}}};
  l.screen = {3200, 1080, 847, 286};
  l.size_range = {64, 64, 4096, 4096};
  return l;
}

TEST(ScreenForMode, BoundsEveryCrtcWithTheNewMode) {
  const auto l = side_by_side();
  // B shrinks to 1024 pixels but still starts at 1920, so the width is 1920 + 1024 = 2944. The
  // millimetres scale along: 847 * 2944 / 3200 is about 779.
  auto smaller = xd::screen_for_mode(l, 2, 12);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->width, 2944);
  EXPECT_EQ(smaller->height, 1080);  // A still needs it
  EXPECT_EQ(smaller->mm_width, 779u);  // the same pixels a millimetre
  // A now reaches to 2560, still short of B's right edge at 1920 + 1280 = 3200, so the width stays
  // and just the height grows.
  auto larger = xd::screen_for_mode(l, 1, 13);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->width, 3200);  // B still starts at 1920
  EXPECT_EQ(larger->height, 1440);
  // Rotated a quarter: the mode's sides swap on the screen.
  auto turned = l;
  // Index 1 is the CRTC with id 2. Turned, 1024x768 covers 768x1024, and its 1024 rows still fit
  // within A's 1080.
  turned.crtcs[1].rotation = xd::kRotate90;
  EXPECT_EQ(xd::screen_for_mode(turned, 2, 12)->height, 1080);
  EXPECT_EQ(xd::screen_for_mode(turned, 2, 12)->width, 1920 + 768);
  // Beyond the size range, or naming nothing.
  auto tight = l;
  // The switch needs 3200 pixels of width, which the lowered maximum of 3000 rules out.
  tight.size_range.max_width = 3000;
  EXPECT_FALSE(xd::screen_for_mode(tight, 1, 13));
  // An unknown CRTC and an unknown mode each give no size.
  EXPECT_FALSE(xd::screen_for_mode(l, 9, 12));
  EXPECT_FALSE(xd::screen_for_mode(l, 1, 99));
}

// The modes the screen section names, beside the driver's own.
test_support::DummyXorgModes four_modes() {
  // Both modes come out at 60.00 Hz, the text expected from xrandr below: 148.5 MHz / (2200 *
  // 1125) is 60 exactly, and 65 MHz / (1344 * 806) is about 60.004.
  return {{R"("1920x1080_60" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync)",
           R"("1024x768_60" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync)"},
          {"1920x1080_60", "1024x768_60"}};
}

// What xrandr shows: the screen's size and DUMMY0's current mode and rate.
std::string xrandr_current(const DummyXorg& x) {
  // In xrandr's listing an asterisk follows the rate in use, so the second pattern skips any rates
  // before it on the mode's line. If either pattern fails, the raw output is returned, and the
  // failed comparison then prints what xrandr really said.
  const std::string out = x.run("xrandr", {"--query"});
  std::smatch screen, current;
  if (!std::regex_search(out, screen, std::regex(R"(current (\d+) x (\d+))"))) return out;
  if (!std::regex_search(out, current, std::regex(R"(\n\s+(\S+)\s+(?:[\d.]+\+?\s+)*?([\d.]+)\*)"))) return out;
  return screen[1].str() + "x" + screen[2].str() + " " + current[1].str() + "@" + current[2].str();
}

// Sets an output property as a driver would, through another client.
void set_edid(const std::string& display, xd::OutputId output, const std::string& bytes) {
  auto x = os::X11Connection::open(display).value();
  const xcb_atom_t edid = x.make_atom("EDID");
  // With 8-bit items the element count equals the number of bytes. The checked request waits for
  // the server's verdict, so the property is in place when this returns.
  ASSERT_FALSE(x.check(xcb_randr_change_output_property_checked(x.get(), output, edid, XCB_ATOM_INTEGER, 8,
                                                                XCB_PROP_MODE_REPLACE,
                                                                static_cast<std::uint32_t>(bytes.size()), bytes.data())));
}

TEST(RandrScreen, ReadsTheLayoutAndSwitchesModes) {
  auto started = DummyXorg::start(four_modes());
  ASSERT_TRUE(started) << started.error();
  auto& x = **started;
  test_support::TempHome home("randr");
  home.set("DISPLAY", x.display());
  auto screen = xd::RandrScreen::connect(home.env());
  ASSERT_TRUE(screen);
  auto layout = screen->read_layout();
  ASSERT_TRUE(layout) << layout.error();
  ASSERT_EQ(layout->outputs.size(), 16u);
  const auto& dummy0 = layout->outputs[0];
  EXPECT_EQ(dummy0.name, "DUMMY0");
  EXPECT_EQ(dummy0.connection, xd::Connection::Connected);
  // No EDID has been published yet; set_edid() supplies one further down.
  EXPECT_FALSE(dummy0.edid);
  EXPECT_EQ(layout->outputs[1].connection, xd::Connection::Disconnected);
  const xd::Crtc* crtc = layout->crtc(dummy0.crtc);
  ASSERT_TRUE(crtc);
  EXPECT_EQ(crtc->outputs, std::vector<xd::OutputId>{dummy0.id});
  const xd::Mode* mode = layout->mode(crtc->mode);
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->name, "1920x1080_60");
  EXPECT_EQ(xd::refresh_hz(*mode), 60u);
  EXPECT_EQ(layout->screen.width, 1920);
  EXPECT_GE(layout->size_range.max_width, 1920);
  // The layout is read again below.
  const xd::CrtcId crtc_id = crtc->id;
  // The ids are copied because dummy0, crtc and mode point into the current layout and must not be
  // used once it is replaced.
  const xd::ModeId first = crtc->mode;
  const xd::OutputId output_id = dummy0.id;

  // Zero stands for not found, so the check after the loop catches a missing mode before it is
  // used.
  xd::ModeId small = 0;
  for (xd::ModeId id : dummy0.modes) {
    if (layout->mode(id)->name == "1024x768_60") small = id;
  }
  ASSERT_NE(small, 0u);
  // Smaller: the screen shrinks after the CRTC; larger: it grows before.
  ASSERT_TRUE(screen->set_crtc_mode(crtc_id, small));
  EXPECT_EQ(xrandr_current(x), "1024x768 1024x768_60@60.00");
  ASSERT_TRUE(screen->set_crtc_mode(crtc_id, first));
  EXPECT_EQ(xrandr_current(x), "1920x1080 1920x1080_60@60.00");
  // A mode the server knows but the output does not offer is refused, and nothing moves.
  ASSERT_NE(x.run("xrandr", {"--newmode", "odd", "74.25", "1280", "1390", "1430", "1650", "720", "725", "730", "750"}),
            "failed");
  // The mode was added after the first reading, so its id can be found just in a fresh layout.
  layout = screen->read_layout();
  ASSERT_TRUE(layout);
  xd::ModeId odd = 0;
  for (const auto& m : layout->modes) {
    if (m.name == "odd") odd = m.id;
  }
  ASSERT_NE(odd, 0u);
  // The mode was created but not added to any output, so the refusal has to come from checking
  // what the output offers.
  EXPECT_FALSE(screen->set_crtc_mode(crtc_id, odd));
  EXPECT_EQ(xrandr_current(x), "1920x1080 1920x1080_60@60.00");

  // The monitor's EDID block, as a driver publishes it.
  const std::string block = test_support::edid_block("DEL", 0xA0B1, 0x1A2B3C4D, "DELL U2720Q");
  set_edid(x.display(), output_id, block);
  layout = screen->read_layout();
  ASSERT_TRUE(layout);
  // The block is kept byte for byte as published; parsing it is left to read_edid().
  EXPECT_EQ(layout->outputs[0].edid, block);
}

TEST(RandrScreen, NoDisplayNoScreen) {
  test_support::TempHome home("randr-none");
  // Covers both ways to have no screen: no display named at all, and then a display number with no
  // server behind it.
  home.set("DISPLAY", std::nullopt);
  EXPECT_FALSE(xd::RandrScreen::connect(home.env()));
  home.set("DISPLAY", ":999");
  EXPECT_FALSE(xd::RandrScreen::connect(home.env()));
}

}  // namespace
