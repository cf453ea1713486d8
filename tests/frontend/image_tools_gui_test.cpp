// The image tool pages in the real program: files dropped from another
// program's window (a stand-in file manager dragged with xdotool), the
// batch compression through the conversion queue and its cancel mapping,
// crop and rotate, and stitching. Screenshots of the crop and stitching pages
// in both themes go to <build>/artifacts/.
#include "gui_fixture.h"
#include "support/eventually.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// Drives the image tool pages of the running program from input pictures on disk to output files
// on disk. A test makes its inputs with make or make_pdf, starts the program, opens a tool, hands
// the files over with drop or drop_paths, clicks run and waits for the page to show a result. It
// then looks under output_root for the written file and checks its size, dimensions or pixels.
// Inputs are made before start in these tests, and a tool has to be open before a drop, because
// drop aims at an element of the visible page.
class ImageTools : public FrontendGui {
 protected:
  // Creates the folder on first use and does nothing when it already exists, so each maker can
  // call it without caring about order.
  fs::path pictures() {
    fs::path dir = fs::path(home_.path()) / "Pictures";
    fs::create_directories(dir);
    return dir;
  }

  // A picture made by ImageMagick from `spec` (for example "plasma:").
  fs::path make(const std::string& name, const std::string& size, const std::string& spec, std::vector<std::string> extra = {}) {
    // ImageMagick reads its arguments in order: -size has to come before the spec it sizes, the
    // extra options act on the picture once it exists, and the output path comes last. The
    // extension of `name` picks the file format.
    const fs::path path = pictures() / name;
    std::vector<std::string> args = {"-size", size, spec};
    for (auto& a : extra) args.push_back(a);
    args.push_back(path.string());
    EXPECT_NE(run("convert", args), "failed") << name;
    return path;
  }

  // A PDF of pages of `width` × `height` points, each filled with one colour.
  fs::path make_pdf(const std::string& name, int width, int height, const std::vector<std::string>& colours) {
    // Object numbers are fixed by position: 1 is the catalog, 2 the page tree, and page i takes 3
    // + 2i with its content stream right after it. Two pages therefore use 3 and 4, then 5 and 6.
    // The page tree starts as an empty placeholder because its list of kids is known only after
    // the loop.
    const int pages = static_cast<int>(colours.size());
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
      const int page = 3 + 2 * i;
      kids += std::to_string(page) + " 0 R ";
      const std::string box = std::to_string(width) + " " + std::to_string(height);
      objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + "] /Contents " + std::to_string(page + 1) +
                        " 0 R >>");
      // Each colour is three numbers from 0 to 1 for the rg operator, so "1 0 0" on a 200 by 100
      // page gives "1 0 0 rg 0 0 200 100 re f", a red rectangle over the whole page.
      const std::string stream = colours[i] + " rg 0 0 " + box + " re f";
      // Length counts the stream's own bytes only; the line break before endstream is not part of
      // it.
      objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream");
    }
    // Has to be filled in before the objects are written out below, since the offsets depend on
    // the final length of each object.
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
      // The offset is taken before the object is appended, so it points at the first digit of its
      // "N 0 obj" line. The header is 9 bytes long, which puts object 1 at offset 9.
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    // The table has one entry more than there are objects, because entry 0 is the head of the free
    // list. Six objects give "0 7", and the trailer's Size has to be the same number.
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto offset : offsets) {
      // A cross-reference entry is exactly 20 bytes, so the offset is padded to ten digits (9
      // becomes 0000000009) and the space before the line break has to stay.
      std::string digits = std::to_string(offset);
      pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    const fs::path path = pictures() / name;
    test_support::write_text(path.string(), pdf);
    // The offsets and lengths are worked out by hand above, so qpdf confirms the file here; a
    // mistake in them then shows up as a bad input and not as a failure of the page under test.
    EXPECT_EQ(run("qpdf", {"--check", path.string()}).find("No syntax or stream encoding errors") != std::string::npos, true);
    return path;
  }

  // Gives width and height in pixels as one string, such as "300x400", to compare directly.
  std::string picture_size(const fs::path& path) { return run("identify", {"-format", "%wx%h", path.string()}); }

  // Drags `paths` from a window of another program onto the element.
  void drop(const std::vector<fs::path>& paths, const std::string& selector) {
    std::vector<std::string> args;
    for (const auto& p : paths) args.push_back(p.string());
    // The source runs as a separate process on the same display, so the drag crosses from one
    // program to another as it would from a file manager.
    auto source = test_support::Running::start(PLOVARIX_DRAG_SOURCE, args, display_->environment());
    ASSERT_TRUE(source) << source.error();
    auto ready = source->ready(10s);
    ASSERT_TRUE(ready) << ready.error();
    auto window = x11_->wait_for_window("drop source", true, 10000);
    ASSERT_TRUE(window);
    auto from = x11_->info(*window);
    ASSERT_TRUE(from);
    // Waits until the element has a width, since one that is not laid out yet gives no usable
    // point to aim at. This is also what lets a test call drop straight after open_tool.
    auto target = screen_point(wait_dom(selector, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }));
    ASSERT_TRUE(target);
    const auto [tx, ty] = *target;
    const int sx = from->x + from->width / 2;
    const int sy = from->y + from->height / 2;
    // The pointer has to rest on the source window before the button goes down, or the press would
    // not start the drag there.
    keys({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
    keys({"mousedown", "1"});
    // Moves in twelve steps, so that the source sees a drag and the target sees the pointer
    // arrive. Multiplying before dividing keeps the last step exact: from 100 to 700 the stops are
    // 150, 200 and so on up to 700.
    for (int step = 1; step <= 12; ++step) {
      keys({"mousemove", std::to_string(sx + (tx - sx) * step / 12), std::to_string(sy + (ty - sy) * step / 12)});
    }
    // The button is released only after the source reports that the target accepts the drag;
    // letting go earlier could end it with no drop.
    auto accepted = source->result("accepted", 10s);
    EXPECT_TRUE(accepted) << accepted.error();
    keys({"mouseup", "1"});
    // The data has gone over once the source's drag is over.
    auto end = source->result("end", 10s);
    EXPECT_TRUE(end) << end.error();
    ::kill(source->pid(), SIGTERM);
    // Collects what the source wrote while it ran; a GLib complaint there fails the test even when
    // the drop itself worked.
    const auto finished = source->finish(5s);
    EXPECT_EQ(finished.glib_complaints(), std::vector<std::string>{}) << finished.errors;
  }

  // Hides the fixture's open_tool, which also waits for the tool's page. Here the click is all, so
  // the next step has to wait for an element of that page, as drop, drop_paths and click do.
  void open_tool(const std::string& tool) { click("[data-probe=nav-tool-" + tool + "]"); }

  void wait_count(const std::string& selector, int count) {
    // A positive count can go through wait_dom. Zero cannot: with no match the probe answers null,
    // and wait_dom accepts objects only, so absence needs the loop of its own below.
    if (count > 0) {
      wait_dom(selector, [&](const Json& v) { return v["count"] == count; }, 100);
      return;
    }
    // Starts as an object so that a null can only have come from an answer of the probe.
    Json value = Json::object();
    test_support::eventually(
        [&] {
          value = dom("main", selector);
          return value.is_null();
        },
        20s);
    EXPECT_TRUE(value.is_null()) << selector << " stayed " << value.dump();
  }

  // Leaves the program on the settings page, so a test has to open its tool again afterwards.
  // Returns once the root element reports the new theme, which keeps a later screenshot from
  // showing the old one.
  void set_theme(const std::string& theme) {
    open_settings("general");
    click("[data-probe=theme] [data-value=" + theme + "]");
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme; });
  }

  fs::path output_root() {
    // A null or empty answer means no folder has been set, and the default root is used in its
    // place.
    Json root = call("main", "get_output_root")["value"];
    if (!root.is_string() || root == "") root = call("main", "get_default_output_root")["value"];
    return fs::path(root.get<std::string>());
  }

  Json calls_of(const std::string& command) {
    Json out = Json::array();
    Json log = probe("main", Json::array({{{"calls", "read"}}}));
    // A probe without an answer gives an empty list, the same as a log with no matching call.
    if (log.empty()) return out;
    for (const auto& c : log[0]["value"]) {
      if (c["command"] == command) out.push_back(c["args"]);
    }
    return out;
  }
};

// The inputs are wasteful on purpose, a PNG stored without compression and JPEGs at quality 100,
// so that a working compression has to make each of them smaller.
TEST_F(ImageTools, DroppedPicturesCompressThroughTheQueueIntoSmallerFiles) {
  const std::vector<fs::path> inputs = {
      make("stored.png", "320x240", "plasma:", {"-define", "png:compression-level=0"}),
      make("photo.jpg", "320x240", "plasma:", {"-quality", "100"}),
      make("sky.jpg", "320x240", "gradient:blue-white", {"-quality", "100"}),
  };
  start();
  open_tool("image-batch");
  drop(inputs, "[data-probe=batch-inputs]");
  wait_count("[data-probe=batch-inputs-item]", 3);
  click("[data-probe=batch-run]");
  // 150 tries of 0.4 s allow the batch a minute.
  wait_dom("[data-probe=batch-result]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 150);
  const fs::path folder = output_root() / "Images" / "Image Compress";
  for (const auto& input : inputs) {
    const fs::path output = folder / input.filename();
    ASSERT_TRUE(fs::exists(output)) << output;
    EXPECT_LT(fs::file_size(output), fs::file_size(input)) << output;
  }
  fs::create_directories(kArtifacts);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "image-batch-light.png"));
  click("[data-probe=nav-tasks]");
  // The three files make one entry in the task list, and the files are counted inside it. Waiting
  // for all three first keeps the check for failed ones from passing on a list that is still
  // empty.
  wait_count("[data-probe=page-tasks] > ul > li", 1);
  wait_count("[data-probe=task-files] li", 3);
  EXPECT_EQ(dom("main", "[data-probe=task-files] li.failed"), nullptr);
}

// A batch whose file could not be read shows no tick: failed when nothing
// was saved, partly failed when some was; in both languages and themes.
TEST_F(ImageTools, ABatchWithFailuresSaysSoOnItsResultCard) {
  const fs::path good = make("good.png", "64x64", "plasma:");
  const fs::path gone = make("gone.png", "64x64", "plasma:");
  start();
  open_tool("image-batch");
  press({"[data-probe=batch-mode] [data-value=convert]", "[data-probe=batch-format] [data-value=BMP]"});
  drop_paths({gone}, "[data-probe=batch-inputs-item]",
             [](const Json& v) { return v["text"].get<std::string>().find("检查中") == std::string::npos; });
  // Listed and looked at, then taken away before the run.
  fs::remove(gone);
  // The list holds only the removed file, so this run saves nothing and fails once, which is the
  // failed outcome and not the partial one.
  click("[data-probe=batch-run]");
  wait_dom("[data-probe=batch-result]", [](const Json& v) { return v.is_object(); }, 150);
  EXPECT_TRUE(dom("main", "[data-probe=batch-result][data-outcome=failed]").is_object()) << dom("main", "[data-probe=batch-result]").dump();
  EXPECT_EQ(dom("main", "[data-probe=batch-result-state]")["text"], "失败");
  EXPECT_NE(dom("main", "[data-probe=batch-result]")["text"].get<std::string>().find("已保存 0 个，失败 1 个"), std::string::npos);

  // The missing file is still listed, so the count reaches 2 and the next run has one file that
  // can be saved and one that cannot.
  drop_paths({good}, "[data-probe=batch-inputs-item]", [](const Json& v) { return v["count"] == 2; });
  click("[data-probe=batch-run]");
  // The outcome is part of the selector because the card of the first run also matches
  // batch-result and could end the wait too early.
  wait_dom("[data-probe=batch-result][data-outcome=partial]", [](const Json& v) { return v.is_object(); }, 150);
  EXPECT_EQ(dom("main", "[data-probe=batch-result-state]")["text"], "部分失败");

  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", std::string("[data-probe=language] [data-value=") + lang + "]",
             std::string("[data-probe=theme] [data-value=") + theme + "]", "[data-probe=nav-tool-image-batch]"});
      // No new run is made here: the card from the partial run is expected to outlast the trip to
      // the settings and to show its text in the language just chosen.
      const Json state = wait_dom("[data-probe=batch-result-state]", [](const Json& v) { return v.is_object(); });
      EXPECT_EQ(state["text"], std::string(lang) == "zh" ? "部分失败" : "Partly failed");
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, folder / (std::string("image-batch-partial-") + lang + "-" + theme + ".png")));
    }
  }
}

// Cancelling the newest run while it waits behind another sends nothing;
// cancelling the running one sends cancel_convert with an empty object.
TEST_F(ImageTools, CancelOfAWaitingBatchStaysInThePageOfARunningOneReachesTheNativeSide) {
  // Large pictures of random noise take long to compress, which keeps the first run busy while the
  // test queues a second one and cancels both.
  std::vector<fs::path> inputs = {make("noise-0.png", "1600x1600", "xc:", {"+noise", "Random", "-define", "png:compression-level=0"})};
  for (int i = 1; i < 6; ++i) {
    inputs.push_back(pictures() / ("noise-" + std::to_string(i) + ".png"));
    // Copying is cheaper than making new noise, and the different names give six separate paths,
    // as a list keeps a path only once.
    fs::copy_file(inputs.front(), inputs.back());
  }
  start();
  open_tool("image-batch");
  drop(inputs, "[data-probe=batch-inputs]");
  wait_count("[data-probe=batch-inputs-item]", 6);
  // Empties the call log so that the counts below cover only the two runs and their cancels.
  probe("main", Json::array({{{"calls", "clear"}}}));
  click("[data-probe=batch-run]");
  click("[data-probe=batch-run]");
  EXPECT_EQ(calls_of("compress_image_batch").size(), 1u) << "the second run should wait in the queue";
  // The first cancel takes the newest run, the one still waiting, so no native call may appear.
  // The second cancel then finds only the running one.
  click("[data-probe=batch-progress-cancel]");
  EXPECT_EQ(calls_of("cancel_convert").size(), 0u);
  click("[data-probe=batch-progress-cancel]");
  Json cancels = calls_of("cancel_convert");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], Json::object());
  EXPECT_EQ(calls_of("compress_image_batch").size(), 1u) << "the cancelled waiting run never started";
  // The page is idle again once the run button is enabled and the progress display has gone.
  wait_dom("[data-probe=batch-run]", [](const Json& v) { return v["disabled"] == false; });
  wait_count("[data-probe=batch-progress]", 0);
}

// The crop box is left as the page sets it, so the output is the whole picture after the turn:
// 400x300 becomes 300x400.
TEST_F(ImageTools, ACropWithAQuarterTurnWritesTheTurnedSize) {
  const fs::path input = make("wide.png", "400x300", "gradient:red-yellow");
  start();
  fs::create_directories(kArtifacts);
  for (const char* theme : {"light", "dark"}) {
    set_theme(theme);
    open_tool("image-crop");
    drop({input}, "[data-probe=crop-inputs]");
    wait_dom("[data-probe=crop-box]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
    // The engine paints the new pictures on its own time, with no signal.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("crop-") + theme + ".png")));
  }
  click("[data-probe=crop-rotate-right]");
  // The width field showing 300, the old height, is the sign that the turn has been applied;
  // running before that could still use the unturned picture.
  wait_dom("[data-probe=crop-width]", [](const Json& v) { return v["value"] == "300"; });
  click("[data-probe=crop-run]");
  wait_dom("[data-probe=crop-result-file]", [](const Json& v) { return !v["text"].get<std::string>().empty(); }, 100);
  const fs::path output = output_root() / "Images" / "Image Crop" / "wide_crop.png";
  ASSERT_TRUE(fs::exists(output));
  EXPECT_EQ(picture_size(output), "300x400");
}

// Both pictures are 300 wide and are stacked, so the heights add up: 100 + 200 gives 300x300.
TEST_F(ImageTools, StitchingJoinsTheDroppedPicturesInTheirOrder) {
  const std::vector<fs::path> inputs = {
      make("top.png", "300x100", "gradient:green-white"),
      make("bottom.png", "300x200", "gradient:purple-white"),
  };
  start();
  fs::create_directories(kArtifacts);
  for (const char* theme : {"light", "dark"}) {
    set_theme(theme);
    open_tool("image-stitch");
    drop(inputs, "[data-probe=stitch-inputs]");
    // The second theme drops the same two files again, and the count has to stay at 2 because a
    // path already listed is not added twice.
    wait_count("[data-probe=stitch-layout] img", 2);
    // The engine paints the new pictures on its own time, with no signal.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("stitch-") + theme + ".png")));
  }
  click("[data-probe=stitch-run]");
  wait_dom("[data-probe=stitch-result-file]", [](const Json& v) { return !v["text"].get<std::string>().empty(); }, 100);
  const fs::path output = output_root() / "Images" / "Image Stitch" / "stitched_image.png";
  ASSERT_TRUE(fs::exists(output));
  EXPECT_EQ(picture_size(output), "300x300");
}

// A click on the preview picks the colour and the seed; only the matching
// half changes. The page is looked at in English too.
TEST_F(ImageTools, ColourReplacementRecoloursThePickedColour) {
  const fs::path input = pictures() / "halves.png";
  // +append joins the squares side by side into a 200x100 picture: columns 0 to 99 are red and 100
  // to 199 are blue.
  ASSERT_NE(run("convert", {"-size", "100x100", "xc:red", "-size", "100x100", "xc:blue", "+append", input.string()}), "failed");
  start();
  fs::create_directories(kArtifacts);
  open_settings("general");
  click("[data-probe=language] [data-value=en]");
  wait_dom("html", [](const Json& v) { return v["lang"] == "en"; });
  open_tool("color-replace");
  drop({input}, "[data-probe=recolour-inputs]");
  Json preview = wait_dom("[data-probe=recolour-preview]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
  // The engine lays the preview's picture out on its own time, with no signal.
  std::this_thread::sleep_for(500ms);
  // A point of the red left half.
  auto point = screen_point(preview, 0.25, 0.5);
  ASSERT_TRUE(point);
  const auto [x, y] = *point;
  keys({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
  // The source colour appears only after the click has picked one. Together with the enabled run
  // button it shows that the pick landed.
  wait_dom("[data-probe=recolour-source]", [](const Json& v) { return v.is_object(); });
  wait_dom("[data-probe=recolour-run]", [](const Json& v) { return v["disabled"] == false; });
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "color-replace-en-light.png"));
  click("[data-probe=recolour-run]");
  wait_dom("[data-probe=recolour-result-file]", [](const Json& v) { return !v["text"].get<std::string>().empty(); }, 100);
  const fs::path output = output_root() / "Images" / "Color Replace" / "halves_recolor.png";
  ASSERT_TRUE(fs::exists(output));
  // Reads one pixel of the written file, in picture coordinates and not screen ones, as
  // ImageMagick's text for its colour.
  const auto pixel = [&](int px, int py) {
    return run("convert", {output.string(), "-format", "%[pixel:p{" + std::to_string(px) + "," + std::to_string(py) + "}]", "info:"});
  };
  // ImageMagick names the pixels as "srgb(r,g,b)" or "srgba(r,g,b,a)".
  EXPECT_EQ(pixel(10, 10).find("(255,0,0"), std::string::npos) << pixel(10, 10);
  // x = 150 lies in the blue half, which has to keep its colour while the red half at x = 10 must
  // no longer be red.
  EXPECT_NE(pixel(150, 50).find("(0,0,255"), std::string::npos) << pixel(150, 50);
}

// A PDF's pages, rendered in the page and stored in the stitch PDF session,
// stitch like pictures.
TEST_F(ImageTools, PdfPagesStitchAsInputs) {
  const fs::path pdf = make_pdf("two pages.pdf", 200, 100, {"1 0 0", "0 0 1"});
  start();
  open_tool("image-stitch");
  drop({pdf}, "[data-probe=stitch-inputs]");
  wait_count("[data-probe=stitch-layout] img", 2);
  // The probe answers for the first match, so this is the first page's row: the file name followed
  // by its page number.
  EXPECT_EQ(dom("main", "[data-probe=stitch-inputs-item] .name")["text"], "two pages.pdf · 1");
  click("[data-probe=stitch-run]");
  wait_dom("[data-probe=stitch-result-file]", [](const Json& v) { return !v["text"].get<std::string>().empty(); }, 100);
  const fs::path output = output_root() / "Images" / "Image Stitch" / "stitched_image.png";
  ASSERT_TRUE(fs::exists(output));
  // 144 dpi: each 200 × 100 point page is 400 × 200 pixels.
  EXPECT_EQ(picture_size(output), "400x400");
  // The stored pages stay with the list while the page is left, and go
  // when the list is emptied.
  const fs::path sessions = tmp_ / "plovarix-image-stitch-pdf";
  // Asserted first because is_empty throws on a folder that does not exist.
  ASSERT_TRUE(fs::is_directory(sessions));
  EXPECT_FALSE(fs::is_empty(sessions));
  // Leaving the tool and coming back must neither drop the two rows nor delete the page files they
  // depend on.
  click("[data-probe=nav-home]");
  open_tool("image-stitch");
  EXPECT_EQ(wait_dom("[data-probe=stitch-inputs-item]", [](const Json& v) { return v.is_object(); })["count"], 2);
  EXPECT_FALSE(fs::is_empty(sessions));
  click("[data-probe=stitch-inputs-clear]");
  const bool empty = test_support::eventually(
      [&] {
        std::error_code ec;
        // Either a removed folder or an empty one counts as discarded. The error_code forms keep a
        // folder that vanishes between the two checks from throwing; the next try then sees it
        // gone.
        return !fs::exists(sessions, ec) || fs::is_empty(sessions, ec);
      },
      5s);
  EXPECT_TRUE(empty) << "the stitch PDF session was not discarded";
}

}  // namespace
