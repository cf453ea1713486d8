// Text recognition in the real program with the real model package, which
// the manager page installs from a loopback download server or, in a fresh
// home, from the build's own package folder: a page of five
// rendered lines dropped on the text recognition tool or handed over by the
// crop tool, and the same page shown in another program's window, captured,
// selected and read in the capture editor, whose Translate shows the fixture
// engine's translation under the English line. Background removal with the
// generated model.
// Screenshots of the tool and of the capture's text view in both languages
// and themes go to <build>/artifacts/.
#include "fixtures/download_server/download_server.h"
#include "gui_fixture.h"
#include "image_codec/decode.h"
#include "native_runtime/local_translation/translation_fixtures.h"
#include "native_runtime/local_ocr/package/manifest.h"
#include "platform/dependency_download/artifacts.h"
#include "support/file_text.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;
namespace pkg = native_runtime::local_ocr::package;

const fs::path kOcrPackage = OCR_PACKAGE;
const fs::path kMattingModels = MATTING_TINY_MODELS;

const std::vector<std::string> kLines = {
    "今天天气很好我们去公园散步", "人工智能正在改变我们的生活", "请在下午三点之前提交报告",
    "The quick brown fox jumps over the lazy dog", "版本3.4.0于2025年发布"};

// Code points of a UTF-8 text.
std::vector<char32_t> code_points(const std::string& text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t value = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n && i + k < text.size(); ++k) value = (value << 6) | (text[i + k] & 0x3F);
    out.push_back(value);
    i += n;
  }
  return out;
}

// Edits from `read` to `want`, per character of `want`.
double error_rate(const std::string& read, const std::string& want) {
  const auto a = code_points(read), b = code_points(want);
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
  return b.empty() ? double(a.size()) : double(d[a.size()][b.size()]) / double(b.size());
}

class VisionGui : public FrontendGui {
 protected:
  // The package on the loopback server, where the install asks for it; the
  // probe build downloads from there.
  void serve_ocr_package() {
    server_.emplace();
    const fs::path folder = server_->root() / "models/ocr/pp-ocrv5-mobile/onnx-20261106-r1";
    fs::create_directories(folder);
    for (const char* name : {"det.onnx", "rec.onnx", "dictionary.json"}) fs::copy_file(kOcrPackage / name, folder / name);
    program_env_.emplace_back("PLOVARIX_PROBE_DOWNLOAD_SERVER", server_->base_url());
  }

  // The fixture translation engine as its install leaves it, with the
  // package rows that pin its files.
  void place_translation_engine() {
    translation_fixtures::put_installed_engine(home_.product_data() / "local-translation");
    program_env_.emplace_back("PLOVARIX_PROBE_PACKAGE_SETTINGS", translation_fixtures::kSettingsFile.string());
  }

  // Only where a test serves from it.
  std::optional<download_test::DownloadServer> server_;

  // Black text on white, the five lines 110 pixels apart.
  fs::path render_page() {
    const fs::path dir = fs::path(home_.path()) / "Pictures";
    fs::create_directories(dir);
    const fs::path page = dir / "page.png";
    std::vector<std::string> args = {"-size", "900x600", "xc:white", "-fill", "black"};
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      const bool latin = i == 3;
      args.insert(args.end(), {"-font", latin ? "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
                                              : "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                               "-pointsize", latin ? "26" : "30", "-annotate",
                               "+40+" + std::to_string(80 + 110 * int(i)), kLines[i]});
    }
    args.insert(args.end(), {"-alpha", "off", "-type", "TrueColor", page.string()});
    EXPECT_NE(run("convert", args), "failed");
    return page;
  }

  // The texts of the shown lines, in their order, once there are five.
  std::vector<std::string> shown_lines(const std::string& role) {
    std::vector<std::string> texts;
    Json all;
    test_support::eventually(
        [&] {
          all = dom(role, "[data-probe=ocr-line]");
          return all.is_object() && all["count"] == kLines.size();
        },
        90s);
    EXPECT_TRUE(all.is_object() && all["count"] == kLines.size()) << all.dump();
    for (std::size_t i = 1; i <= kLines.size(); ++i) {
      Json line = dom(role, "[data-probe=ocr-lines] > :nth-child(" + std::to_string(i) + ") [data-probe=ocr-line]");
      texts.push_back(line.is_object() ? line["text"].get<std::string>() : "");
    }
    return texts;
  }

  void expect_read(const std::vector<std::string>& texts) {
    ASSERT_EQ(texts.size(), kLines.size());
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      EXPECT_LE(error_rate(texts[i], kLines[i]), 0.05) << "line " << i << " read \"" << texts[i] << "\"";
    }
  }

  // The segmentation previews the program keeps, wherever its folder is.
  std::vector<fs::path> matting_previews() {
    std::vector<fs::path> found;
    for (const fs::path& root : {fs::path(home_.path()), tmp_}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (p.parent_path().filename() == "background-removal" && p.filename().string().starts_with("preview-")) found.push_back(p);
      }
    }
    return found;
  }

  // A real drag with the primary button from one fraction of an element's box to another.
  void drag_in(const std::string& selector, std::pair<double, double> from, std::pair<double, double> to) {
    const Json element = wait_dom(selector, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; });
    auto a = screen_point(element, from.first, from.second);
    auto b = screen_point(element, to.first, to.second);
    ASSERT_TRUE(a && b);
    std::vector<std::string> args = {"mousemove", "--sync", std::to_string(a->first), std::to_string(a->second), "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
      args.insert(args.end(), {"mousemove", std::to_string(a->first + (b->first - a->first) * step / 8),
                               std::to_string(a->second + (b->second - a->second) * step / 8)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    keys(args);
  }

  // The page shown in another program's window, captured with the shortcut,
  // selected whole and read in the capture editor: the editor's window. A
  // new viewer each time, so that it lies above main.
  std::optional<std::uint64_t> read_in_editor(const fs::path& page) {
    close_viewer();
    os::SpawnOptions viewer;
    viewer.program = "display";
    viewer.args = {"-title", "ocr page", "-geometry", "+1000+120", page.string()};
    viewer.env_set = env();
    auto spawned = os::spawn(viewer);
    if (!spawned) return std::nullopt;
    viewer_.emplace(std::move(*spawned));
    const auto page_window = x11_->wait_for_window("ocr page", true, 10000);
    if (!page_window) return std::nullopt;
    settle("main", 300ms);
    std::optional<std::uint64_t> editor;
    for (int i = 0; i < 20 && !editor; ++i) {
      keys({"key", "alt+q"});
      editor = wait_capture_editor();
    }
    auto at = x11_->info(*page_window);
    if (!editor || !at) return std::nullopt;
    // On a busy machine the editor's window may map before its page shows
    // this capture; a drag sent then selects nothing.
    wait_dom_in("screenshot-capture", "canvas.layer.crosshair", [](const Json&) { return true; }, 75);
    drag_selection(at->x + 10, at->y + 10, 860, 560);
    press_in_editor(*editor, "[data-action=ocr]");
    return editor;
  }

  void close_viewer() {
    if (!viewer_) return;
    ::kill(viewer_->pid(), SIGTERM);
    (void)viewer_->wait();
    viewer_.reset();
  }

  std::optional<os::Child> viewer_;

  // Strokes 20 pixels apart with the 24-pixel brush across the 480 × 360
  // preview clear x 40..200, y 40..160 and more; the exported cut-out.
  std::optional<image_codec::DecodedImage> erased_cutout() {
    for (int y = 40; y <= 160; y += 20) drag_in("[data-probe=matting-preview]", {40 / 480.0, y / 360.0}, {200 / 480.0, y / 360.0});
    click("[data-probe=matting-export]");
    wait_dom("[data-probe=matting-result]", [](const Json& v) { return v["text"] != ""; }, 100);
    const fs::path cutout = fs::path(home_.path()) / "Downloads/PlovArix/Images/Background Removal/photo.png";
    EXPECT_TRUE(fs::exists(cutout));
    const std::string bytes = fs::exists(cutout) ? test_support::read_text(cutout) : std::string();
    auto image = image_codec::open_image(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), std::nullopt);
    EXPECT_TRUE(image) << (image ? std::string() : image.error());
    if (!image) return std::nullopt;
    return image_codec::to_rgba8(std::move(*image));
  }

  void set_look(const std::string& lang, const std::string& theme) {
    open_settings("general");
    click("[data-probe=language] [data-value=" + lang + "]");
    click("[data-probe=theme] [data-value=" + theme + "]");
  }
};

TEST_F(VisionGui, ADroppedPageAndACapturedSelectionShowTheirFiveLines) {
  serve_ocr_package();
  place_translation_engine();
  const fs::path page = render_page();
  start();
  fs::create_directories(kArtifacts);

  // The tool: the manager installs the package from the server, to 100 %.
  click("[data-probe=nav-tool-ocr]");
  wait_dom("[data-probe=ocr-manager-state]", [](const Json& v) { return v["text"] == "未安装"; }, 100);
  click("[data-probe=ocr-install]");
  wait_dom("[data-probe=ocr-manager-state]", [](const Json& v) { return v["text"] == "已安装"; }, 100);
  EXPECT_EQ(wait_dom("[data-probe=ocr-install-done]", [](const Json& v) { return v.is_object(); })["text"], "已安装（100%）")
      << dom("main", "[data-probe=ocr-manager]").dump();
  EXPECT_TRUE(fs::exists(home_.product_data() / pkg::kOcrRootName / pkg::kOcrPackageVersion / pkg::kReadyFile));
  drop_file_on("ocr-inputs", page);
  expect_read(shown_lines("main"));
  EXPECT_EQ(dom("main", "[data-probe=ocr-text]")["value"].get<std::string>().find(kLines[3]) != std::string::npos, true);
  click("[data-probe=ocr-save]");
  const Json saved = wait_dom("[data-probe=ocr-result]", [](const Json& v) { return v["text"] != ""; });
  const fs::path text_file = fs::path(home_.path()) / "Downloads/PlovArix/OCR/page.txt";
  ASSERT_TRUE(fs::exists(text_file)) << saved.dump();
  EXPECT_NE(test_support::read_text(text_file).find(kLines[0].substr(0, 6)), std::string::npos);

  // The first look's screenshot is this page; the other looks get a dropped
  // page each.
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "ocr-tool-zh-light.png"));

  // The crop tool's picture opens in text recognition and is read there.
  click("[data-probe=nav-tool-image-crop]");
  drop_file_on("crop-inputs", page);
  click("[data-probe=crop-ocr]");
  wait_dom("[data-probe=ocr-tool]", [](const Json&) { return true; });
  expect_read(shown_lines("main"));
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      if (lang == std::string("zh") && theme == std::string("light")) continue;  // shot above
      set_look(lang, theme);
      click("[data-probe=nav-tool-ocr]");
      drop_file_on("ocr-inputs", page);
      shown_lines("main");
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("ocr-tool-") + lang + "-" + theme + ".png")));
    }
  }
  set_look("zh", "light");

  // The same page in another program's window, captured and read there.
  auto editor = read_in_editor(page);
  ASSERT_TRUE(editor) << "no capture editor";
  expect_read(shown_lines("screenshot-capture"));

  // Translate: the English line gets the engine's translation under it; the
  // Chinese lines stay as they are.
  press_in_editor(*editor, "[data-action=translate]");
  const Json translated = wait_dom_in("screenshot-capture",
                                      "[data-probe=ocr-lines] > :nth-child(4) [data-probe=ocr-translation]",
                                      [](const Json& v) { return v["text"].get<std::string>().starts_with("〔译〕"); }, 100);
  EXPECT_LE(error_rate(translated["text"].get<std::string>(), "〔译〕" + kLines[3]), 0.05) << translated.dump();
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));

  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      set_look(lang, theme);
      editor = read_in_editor(page);
      ASSERT_TRUE(editor);
      shown_lines("screenshot-capture");
      settle("screenshot-capture", 300ms);
      EXPECT_TRUE(x11_->save_png(x11_->root(), kArtifacts / (std::string("capture-text-") + lang + "-" + theme + ".png")));
      keys({"key", "Escape"});
      EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
    }
  }
  close_viewer();
  EXPECT_TRUE(app_->alive());
}

// A program built here, in a fresh home, with no server of the test's own:
// the manager installs text recognition from the build's own package
// folder, whose base the release program of this build was configured with
// too, and a dropped page and a captured selection are read.
TEST_F(VisionGui, AFreshHomeInstallsTextRecognitionFromTheBuildsOwnPackages) {
  const auto folder = platform::dependency_download::build_package_folder();
  if (!folder) GTEST_SKIP() << "this build downloads from a server";
  const std::string base = platform::dependency_download::default_download_server().base_url;
  EXPECT_EQ(run("grep", {"-qF", base, (fs::path(PLOVARIX_BINARY_DIR) / "plovarix-desktop").string()}), "")
      << "the release program downloads from " << base << " too";
  ASSERT_FALSE(fs::exists(home_.product_data() / pkg::kOcrRootName));
  const fs::path page = render_page();
  start();
  fs::create_directories(kArtifacts);

  click("[data-probe=nav-tool-ocr]");
  wait_dom("[data-probe=ocr-manager-state]", [](const Json& v) { return v["text"] == "未安装"; }, 100);
  EXPECT_FALSE(dom("main", "[data-probe=ocr-install-unavailable]").is_object()) << "the build holds the package";
  click("[data-probe=ocr-install]");
  wait_dom("[data-probe=ocr-manager-state]", [](const Json& v) { return v["text"] == "已安装"; }, 100);
  EXPECT_EQ(wait_dom("[data-probe=ocr-install-done]", [](const Json& v) { return v.is_object(); })["text"], "已安装（100%）")
      << dom("main", "[data-probe=ocr-manager]").dump();
  EXPECT_FALSE(dom("main", "[data-probe=ocr-manager-error]").is_object());
  const fs::path model = home_.product_data() / pkg::kOcrRootName / pkg::kOcrPackageVersion;
  EXPECT_TRUE(fs::exists(model / pkg::kReadyFile));
  for (const auto& file : pkg::ocr_manifest().files) {
    EXPECT_EQ(fs::file_size(model / file.name), file.bytes) << file.name;
  }

  drop_file_on("ocr-inputs", page);
  expect_read(shown_lines("main"));
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "ocr-tool-built-packages-zh-light.png"));

  auto editor = read_in_editor(page);
  ASSERT_TRUE(editor) << "no capture editor";
  expect_read(shown_lines("screenshot-capture"));
  keys({"key", "Escape"});
  EXPECT_TRUE(x11_->wait_viewable(*editor, false, 10000));
  close_viewer();
  EXPECT_TRUE(app_->alive());
}

// Before any model is there: the page says so first, with the download at
// hand; a chosen picture shows at once, the brushes work on it and its
// cut-out exports; the model card speaks the page's language.
TEST_F(VisionGui, APictureShowsAtOnceAndItsBrushesWorkBeforeAnyModelIsThere) {
  const fs::path dir = fs::path(home_.path()) / "Pictures";
  fs::create_directories(dir);
  const fs::path photo = dir / "photo.png";
  ASSERT_NE(run("convert", {"-size", "480x360", "xc:#3070d0", "-fill", "#f0c020", "-draw", "circle 240,180 240,60",
                            photo.string()}),
            "failed");
  start();
  fs::create_directories(kArtifacts / "screenshots");
  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    const bool zh = lang == std::string("zh");
    set_look(lang, theme);
    click("[data-probe=nav-tool-matting]");
    const Json needs = wait_dom("[data-probe=matting-needs]", [](const Json& v) { return v.is_object(); }, 100);
    EXPECT_NE(needs["text"].get<std::string>().find(zh ? "需要抠图模型" : "needs the cut-out model"), std::string::npos) << needs.dump();
    EXPECT_TRUE(dom("main", "[data-probe=matting-needs-download]").is_object());
    const Json name = wait_dom("[data-probe=matting-model-name]", [](const Json& v) { return v.is_object(); });
    EXPECT_EQ(name["text"], zh ? "人像抠图" : "Portrait cut-out");
    const std::string note = dom("main", "[data-probe=matting-model-note]")["text"];
    if (!zh) EXPECT_EQ(note, "Light and made for portraits; suits ID photos");
    drop_file_on("matting-inputs", photo);
    const Json shown = wait_dom("[data-probe=matting-preview][data-segmented=false]",
                                [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
    EXPECT_EQ(shown["rect"]["width"].get<double>(), 480);
    EXPECT_EQ(dom("main", "[data-probe=matting-run]")["disabled"], true);
    const std::string page = dom("main", "[data-probe=matting-tool]")["text"];
    EXPECT_EQ(page.find("MODNet"), std::string::npos) << page;
    EXPECT_EQ(page.find("matting:"), std::string::npos) << page;
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, kArtifacts / "screenshots" / (std::string("matting-picture-") + lang + "-" + theme + ".png")));
  }

  // The rectangle erased on the picture itself; the rest stays as it was.
  const auto cut = erased_cutout();
  ASSERT_TRUE(cut);
  const auto& rgba = *cut;
  ASSERT_EQ(rgba.width, 480u);
  int erased = 0, kept = 0;
  for (int y = 50; y < 150; ++y)
    for (int x = 50; x < 190; ++x) erased += rgba.pixels[(std::size_t(y) * 480 + x) * 4 + 3] == 0;
  for (int y = 250; y < 350; ++y)
    for (int x = 300; x < 470; ++x) kept += rgba.pixels[(std::size_t(y) * 480 + x) * 4 + 3] == 255;
  EXPECT_EQ(erased, 100 * 140);
  EXPECT_EQ(kept, 100 * 170);
  EXPECT_TRUE(matting_previews().empty()) << "nothing was segmented, so no preview file is kept";
}

// The generated model segments a photo into a preview; a rectangle erased
// with the brush is transparent in the exported cut-out, which has the
// photo's size; leaving the tool removes the preview.
TEST_F(VisionGui, AnErasedRectangleIsTransparentInTheExportedCutOut) {
  fs::create_directories(home_.product_data() / "models");
  fs::copy_file(kMattingModels / "matting.onnx", home_.product_data() / "models/modnet.onnx");
  const fs::path dir = fs::path(home_.path()) / "Pictures";
  fs::create_directories(dir);
  const fs::path photo = dir / "photo.png";
  ASSERT_NE(run("convert", {"-size", "480x360", "xc:#3070d0", "-fill", "#f0c020", "-draw", "circle 240,180 240,60",
                            photo.string()}),
            "failed");
  start();
  fs::create_directories(kArtifacts);
  auto segment = [&] {
    click("[data-probe=nav-tool-matting]");
    drop_file_on("matting-inputs", photo);
    wait_dom("[data-probe=matting-run]", [](const Json& v) { return v["disabled"] == false; }, 100);
    click("[data-probe=matting-run]");
    wait_dom("[data-probe=matting-preview][data-segmented=true]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 150);
  };
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      set_look(lang, theme);
      segment();
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("matting-") + lang + "-" + theme + ".png")));
    }
  }
  // Leaving the tool took each earlier preview away.
  EXPECT_EQ(matting_previews().size(), 1u);

  // The preview is 480 × 360 at scale 1.
  const Json preview = dom("main", "[data-probe=matting-preview]");
  ASSERT_EQ(preview["rect"]["width"].get<double>(), 480);
  const auto cut = erased_cutout();
  ASSERT_TRUE(cut);
  const auto& rgba = *cut;
  ASSERT_EQ(rgba.width, 480u);
  ASSERT_EQ(rgba.height, 360u);
  int opaque = 0;
  for (int y = 50; y < 150; ++y)
    for (int x = 50; x < 190; ++x) opaque += rgba.pixels[(std::size_t(y) * 480 + x) * 4 + 3] != 0;
  EXPECT_EQ(opaque, 0);

  click("[data-probe=nav-home]");
  EXPECT_TRUE(test_support::eventually([&] { return matting_previews().empty(); }, 10s));
}

}  // namespace
