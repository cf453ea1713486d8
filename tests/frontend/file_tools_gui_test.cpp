// The file tool pages in the real program: PDF to images (a two-page PDF
// made with LibreOffice, exported as one long image), the icon archive,
// pictures to PDF, file checksums and the password container. Inputs reach the pages as the
// shell's drop event. Screenshots of the PDF-to-images page with its PDF
// loaded, in both themes and languages, go to <build>/artifacts/.
#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

class FileTools : public FrontendGui {
 protected:
  fs::path files() {
    fs::path dir = fs::path(home_.path()) / "Files";
    fs::create_directories(dir);
    return dir;
  }

  fs::path output(const std::string& subfolder) { return fs::path(home_.path()) / "Downloads/PlovArix" / subfolder; }


  void type_into(const std::string& selector, const std::string& text) {
    click(selector);
    keys({"type", "--delay", "20", text});
  }

  // Waits for the result panel or the error of a run; the error's text when it failed.
  std::optional<std::string> outcome(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
    std::optional<std::string> error_text;
    const bool ended = test_support::eventually(
        [&] {
          Json found = probe("main", Json::array({{{"dom", "[data-probe=" + prefix + "-result]"}},
                                                  {{"dom", "[data-probe=" + prefix + "-error]"}}}));
          if (found.size() != 2) return false;
          if (found[0]["value"].is_object()) return true;
          if (!found[1]["value"].is_object()) return false;
          error_text = found[1]["value"]["text"].get<std::string>();
          return true;
        },
        limit);
    if (ended) return error_text;
    ADD_FAILURE() << prefix << " never finished";
    return "no outcome";
  }

  std::string picture_size(const fs::path& path) {
    std::string size = run("identify", {"-format", "%wx%h", path.string()});
    while (!size.empty() && size.back() == '\n') size.pop_back();
    return size;
  }
};

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

fs::path only_file(const fs::path& dir) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) found.push_back(e.path());
  EXPECT_EQ(found.size(), 1u) << dir;
  return found.empty() ? fs::path() : found.front();
}

TEST_F(FileTools, ATwoPagePdfExportedLongIsOneImageOfBothPages) {
  // Two pages from LibreOffice: a page break between two paragraphs.
  const fs::path text = files() / "two-pages.html";
  test_support::write_text(text.string(),
                           "<html><body><h1>First page</h1><p style=\"page-break-after: always\">one</p>"
                           "<h1>Second page</h1><p>two</p></body></html>");
  os::SpawnOptions office;
  office.program = "soffice";
  office.args = {"--headless", "-env:UserInstallation=file://" + (fs::path(home_.path()) / "lo").string(),
                 "--convert-to", "pdf:writer_web_pdf_Export", "--outdir", files().string(), text.string()};
  office.env_set = env();
  auto converted = os::run_with_deadline(office, 120s);
  const fs::path pdf = files() / "two-pages.pdf";
  ASSERT_TRUE(fs::exists(pdf)) << (converted ? converted->stderr_bytes : converted.error());
  ASSERT_EQ(trimmed(run("qpdf", {"--show-npages", pdf.string()})), "2");

  start();
  fs::create_directories(kArtifacts);
  std::string said_in = "zh";
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      open_settings("general");
      click(std::string("[data-probe=language] [data-value=") + lang + "]");
      click(std::string("[data-probe=theme] [data-value=") + theme + "]");
      open_tool("pdf-to-images");
      drop_paths({pdf}, "[data-probe=pdf-inputs-item]");
      // The rendered previews are up before the picture is taken.
      wait_dom("[data-probe=pdf-previews] img", [](const Json& v) { return v["count"] == 2; });
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, kArtifacts / (std::string("pdf-to-images-") + lang + "-" + theme + ".png")));
    }
  }
  // One image per page first, then both pages as one long image.
  click("[data-probe=pdf-export]");
  EXPECT_EQ(outcome("pdf"), std::nullopt);
  const fs::path first = output("PDF_Images") / "two-pages_page_01.png";
  const fs::path second = output("PDF_Images") / "two-pages_page_02.png";
  ASSERT_TRUE(fs::exists(first) && fs::exists(second));
  click("[data-probe=pdf-mode] [data-value=long]");
  click("[data-probe=pdf-export]");
  EXPECT_EQ(outcome("pdf"), std::nullopt);
  const fs::path long_image = output("PDF_Images") / "two-pages_long_01_pages_01_02.png";
  ASSERT_TRUE(fs::exists(long_image));
  auto size_of = [&](const fs::path& p) {
    const std::string size = picture_size(p);
    const auto x = size.find('x');
    return std::pair{std::stoi(size.substr(0, x)), std::stoi(size.substr(x + 1))};
  };
  const auto [w1, h1] = size_of(first);
  const auto [w2, h2] = size_of(second);
  const auto [w, h] = size_of(long_image);
  EXPECT_EQ(w, std::max(w1, w2));
  EXPECT_EQ(h, h1 + h2);
  EXPECT_GT(h1, w1);  // a portrait page, rendered whole
  // Every session was discarded.
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(tmp_ / "plovarix-pdf-to-image") || fs::is_empty(tmp_ / "plovarix-pdf-to-image", ec));
}

TEST_F(FileTools, AnIconArchiveHoldsTheSizesThePageOffered) {
  const fs::path picture = files() / "logo.png";
  ASSERT_NE(run("convert", {"-size", "300x200", "gradient:red-blue", picture.string()}), "failed");
  start();
  open_tool("icons");
  drop_paths({picture}, "[data-probe=icon-inputs-item]");
  wait_dom("[data-probe=icon-run]", [](const Json& v) { return v["disabled"] == false; });
  // 24 is offered off; take it as well, and leave out the icon file.
  click("[data-probe=icon-size-24]");
  click("[data-probe=icon-ico]");
  click("[data-probe=icon-run]");
  EXPECT_EQ(outcome("icon"), std::nullopt);
  const fs::path archive = only_file(output("Icons"));
  EXPECT_TRUE(archive.filename().string().starts_with("icons_")) << archive;
  const std::string listing = trimmed(run("unzip", {"-Z1", archive.string()}));
  EXPECT_EQ(listing,
            "icon_16x16.png\nicon_24x24.png\nicon_32x32.png\nicon_48x48.png\nicon_64x64.png\nicon_128x128.png\n"
            "icon_256x256.png\nicon_512x512.png");
  const fs::path unpacked = fs::path(home_.path()) / "unpacked";
  ASSERT_NE(run("unzip", {"-q", archive.string(), "-d", unpacked.string()}), "failed");
  EXPECT_EQ(picture_size(unpacked / "icon_128x128.png"), "128x128");
}

TEST_F(FileTools, PicturesBecomeOnePdfWrittenAsARawBody) {
  const fs::path photo = files() / "photo.jpg";
  const fs::path drawing = files() / "drawing.png";
  ASSERT_NE(run("convert", {"-size", "640x480", "plasma:", photo.string()}), "failed");
  ASSERT_NE(run("convert", {"-size", "300x500", "xc:teal", drawing.string()}), "failed");
  start();
  open_tool("image-pdf");
  drop_paths({photo, drawing}, "[data-probe=image-pdf-inputs-item]", [](const Json& v) { return v["count"] == 2; });
  wait_dom("[data-probe=image-pdf-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=image-pdf-run]");
  EXPECT_EQ(outcome("image-pdf"), std::nullopt);
  const fs::path pdf = output("Image_PDF") / "photo.pdf";
  ASSERT_TRUE(fs::exists(pdf));
  EXPECT_NE(run("qpdf", {"--check", pdf.string()}).find("No syntax or stream encoding errors"), std::string::npos);
  // One page per picture, in list order, each holding the picture at its size.
  const std::string pages = run("qpdf", {"--show-pages", "--with-images", pdf.string()});
  const auto first = pages.find("640 x 480");
  const auto second = pages.find("300 x 500");
  EXPECT_NE(first, std::string::npos) << pages;
  EXPECT_NE(second, std::string::npos) << pages;
  EXPECT_LT(first, second) << pages;
  // The JPEG goes in as its own bytes and the PNG as Flate rows: the PDF is
  // about as large as the two files.
  const std::string images = run("pdfimages", {"-list", pdf.string()});
  EXPECT_NE(images.find(" jpeg "), std::string::npos) << images;
  EXPECT_LE(fs::file_size(pdf), fs::file_size(photo) + fs::file_size(drawing) + 4096) << images;
  const fs::path extracted = fs::path(home_.path()) / "extracted";
  ASSERT_NE(run("pdfimages", {"-all", "-f", "1", "-l", "1", pdf.string(), extracted.string()}), "failed");
  EXPECT_TRUE(test_support::read_text(extracted.string() + "-000.jpg") == test_support::read_text(photo.string()));
}

TEST_F(FileTools, AChecksumEqualsSha256sum) {
  const fs::path file = files() / "known.bin";
  std::string bytes(3 * 1048576 + 17, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  test_support::write_text(file.string(), bytes);
  const std::string expected = run("sha256sum", {file.string()}).substr(0, 64);
  start();
  open_tool("file-hash");
  drop_paths({file}, "[data-probe=hash-inputs-item]");
  wait_dom("[data-probe=hash-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=hash-run]");
  auto digest = wait_dom("[data-probe=hash-digest-sha256]", [](const Json& v) { return v.is_object(); }, 150);
  EXPECT_EQ(digest["text"], expected);
}

TEST_F(FileTools, EncryptingAndDecryptingGivesTheSameBytesAndAWrongPasswordSaysSo) {
  const fs::path file = files() / "secret.txt";
  test_support::write_text(file.string(), "the same bytes\n\x01\x02 after the round trip");
  start();
  open_tool("file-container");
  drop_paths({file}, "[data-probe=container-inputs-item]");
  type_into("[data-probe=container-password]", "correct horse");
  type_into("[data-probe=container-repeat]", "correct horse");
  click("[data-probe=container-run]");
  EXPECT_EQ(outcome("container"), std::nullopt);
  const fs::path sealed = output("Encrypted Files") / "secret.txt.pvaes";
  ASSERT_TRUE(fs::exists(sealed));
  // The password is gone from the page once sent.
  EXPECT_EQ(dom("main", "[data-probe=container-password]")["value"], "");

  click("[data-probe=container-direction] [aria-checked=false]");
  drop_paths({sealed}, "[data-probe=container-inputs-item]", [&](const Json& v) {
    return v["text"].get<std::string>().find(sealed.filename().string()) != std::string::npos;
  });
  type_into("[data-probe=container-password]", "wrong horse");
  click("[data-probe=container-run]");
  auto refused = outcome("container");
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "密码错误，或加密文件已被修改。");
  EXPECT_FALSE(fs::exists(output("Decrypted Files") / "secret.txt"));

  type_into("[data-probe=container-password]", "correct horse");
  click("[data-probe=container-run]");
  EXPECT_EQ(outcome("container"), std::nullopt);
  EXPECT_EQ(test_support::read_text(output("Decrypted Files") / "secret.txt"), test_support::read_text(file));
}

}  // namespace

// The percentage a progress bar shows ("…42%…"), or -1.
int shown_percent(const Json& bar) {
  if (!bar.is_object()) return -1;
  const std::string text = bar["text"].get<std::string>();
  const auto sign = text.find('%');
  if (sign == std::string::npos) return -1;
  auto from = sign;
  while (from > 0 && std::isdigit(static_cast<unsigned char>(text[from - 1]))) --from;
  return from == sign ? -1 : std::stoi(text.substr(from, sign - from));
}

TEST_F(FileTools, LeftAndOpenedAgainTheChecksumPageKeepsItsFileChoicesAndRunningDigest) {
  // A sparse file: long enough to read that the digest still runs after the
  // page was left and opened again, and takes no room on the disk.
  const fs::path file = files() / "large.bin";
  test_support::write_text(file.string(), "");
  fs::resize_file(file, 24ull << 30);
  start();
  open_tool("file-hash");
  drop_paths({file}, "[data-probe=hash-inputs-item]");
  press({"[data-probe=hash-algo-sha512]"});
  const Json run = wait_dom("[data-probe=hash-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=hash-run]");
  wait_dom("[data-probe=hash-progress]", [](const Json& v) { return v.is_object(); });
  // The progress arrives under the button: the button stays where it was.
  EXPECT_EQ(dom("main", "[data-probe=hash-run]")["rect"], run["rect"]);
  open_tool("disk-space");
  open_tool("file-hash");
  EXPECT_NE(dom("main", "[data-probe=hash-inputs-item]")["text"].get<std::string>().find("large.bin"), std::string::npos);
  EXPECT_EQ(dom("main", "[data-probe=hash-algo-sha512]")["checked"], true);
  // The job goes on: its progress keeps coming, and Cancel still stops it.
  const int before = shown_percent(wait_dom("[data-probe=hash-progress]", [](const Json& v) { return shown_percent(v) >= 0; }));
  wait_dom("[data-probe=hash-progress]", [&](const Json& v) { return shown_percent(v) > before; }, 100);
  click("[data-probe=hash-progress-cancel]");
  wait_dom("[data-probe=hash-run]", [](const Json& v) { return v["disabled"] == false; }, 100);
  EXPECT_TRUE(dom("main", "[data-probe=hash-progress]").is_null());
  EXPECT_TRUE(dom("main", "[data-probe=hash-digest-sha256]").is_null());
  EXPECT_TRUE(dom("main", "[data-probe=hash-error]").is_null());
}

// Run by hand for now: GTK's file chooser, closed by Return, now and then
// hands an event to a widget no longer realized ("gtk_widget_event:
// assertion 'WIDGET_REALIZED_FOR_EVENT' failed"), which fails the suite's
// end; what the page does is checked all the same.
TEST_F(FileTools, AFileChosenInTheDialogAfterThePageWasLeftIsListedWhenItIsBack) {
  const fs::path file = files() / "picked.txt";
  test_support::write_text(file.string(), "picked in the dialog");
  start();
  open_tool("file-hash");
  // Clicks by the page's script that do not wait for the page to settle: the
  // open dialog's call stays in flight until it closes.
  const auto tap = [&](const std::string& selector, const std::string& then = "body") {
    const Json out = probe("main", Json::array({{{"click", selector}}, {{"wait", 200}}, {{"dom", then}}}));
    EXPECT_TRUE(out.size() == 3 && out[0]["ok"] == true) << selector << ": " << out.dump();
    return out.size() == 3 ? out[2]["value"] : Json();
  };
  const auto open_page = [&](const std::string& id) {
    press({"[data-probe=nav-tool-" + id + "]"});
    wait_dom("[data-probe=page-tool-" + id + "]", [](const Json& v) { return v.is_object(); });
  };
  const auto before = top_levels();
  std::optional<std::uint64_t> dialog;
  for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
    press({"[data-probe=hash-inputs-add]"});
    dialog = wait_new_top_level(before, 200);
  }
  ASSERT_TRUE(dialog) << "no file dialog";
  // Away and back while the dialog is open: a second click says it is open.
  open_page("disk-space");
  open_page("file-hash");
  const Json said = tap("[data-probe=hash-inputs-add]", ".toasts");
  EXPECT_NE(said["text"].get<std::string>().find("文件对话框仍然开着"), std::string::npos) << said.dump();
  // Away again, the file is chosen, and the page shown again lists it.
  open_page("disk-space");
  ASSERT_TRUE(choose_in_chooser(*dialog, file.string()));
  open_page("file-hash");
  const Json item = wait_dom("[data-probe=hash-inputs-item]", [](const Json& v) { return v.is_object(); });
  EXPECT_NE(item["text"].get<std::string>().find("picked.txt"), std::string::npos);
  // The dialog is free again: the next click opens one.
  const auto now = top_levels();
  press({"[data-probe=hash-inputs-add]"});
  const auto again = wait_new_top_level(now, 200);
  ASSERT_TRUE(again) << "no second file dialog";
  EXPECT_TRUE(choose_in_chooser(*again, file.string()));
  wait_dom("[data-probe=hash-inputs-item]", [](const Json& v) { return v["count"] == 1; });
}

TEST_F(FileTools, ANewFileTakesAwayTheErrorOfTheLastOne) {
  const fs::path broken = files() / "broken.pdf";
  const fs::path other = files() / "other.pdf";
  test_support::write_text(broken.string(), "this is not a PDF");
  test_support::write_text(other.string(), "nor is this");
  start();
  open_tool("pdf-to-word");
  drop_paths({broken}, "[data-probe=pdf-to-word-inputs-item]");
  wait_dom("[data-probe=pdf-to-word-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=pdf-to-word-run]");
  const Json error = wait_dom("[data-probe=pdf-to-word-error]", [](const Json& v) { return v.is_object(); }, 100);
  EXPECT_TRUE(error["lang"].get<std::string>().starts_with("zh")) << error.dump();
  drop_paths({other}, "[data-probe=pdf-to-word-inputs-item]", [](const Json& v) { return v["text"].get<std::string>().find("other.pdf") != std::string::npos; });
  EXPECT_TRUE(dom("main", "[data-probe=pdf-to-word-error]").is_null());
}

// The checksum page opened again with its file and digests, and the PDF to
// Word page with the error of a file that is not a PDF, in both languages
// and both themes.
TEST_F(FileTools, KeptPagesScreenshotsInBothLanguagesAndThemes) {
  const fs::path file = files() / "kept.bin";
  test_support::write_text(file.string(), std::string(200000, 'k'));
  const fs::path broken = files() / "broken.pdf";
  test_support::write_text(broken.string(), "this is not a PDF");
  start();
  open_tool("file-hash");
  drop_paths({file}, "[data-probe=hash-inputs-item]");
  wait_dom("[data-probe=hash-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=hash-run]");
  wait_dom("[data-probe=hash-digest-sha256]", [](const Json& v) { return v.is_object(); }, 150);
  open_tool("pdf-to-word");
  drop_paths({broken}, "[data-probe=pdf-to-word-inputs-item]");
  wait_dom("[data-probe=pdf-to-word-run]", [](const Json& v) { return v["disabled"] == false; });
  click("[data-probe=pdf-to-word-run]");
  wait_dom("[data-probe=pdf-to-word-error]", [](const Json& v) { return v.is_object(); }, 100);
  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  std::string said_in = "zh";
  for (const char* lang : {"zh", "en"}) {
    for (const char* theme : {"light", "dark"}) {
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", std::string("[data-probe=language] [data-value=") + lang + "]",
             std::string("[data-probe=theme] [data-value=") + theme + "]"});
      wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
      for (const char* tool : {"file-hash", "pdf-to-word"}) {
        press({std::string("[data-probe=nav-tool-") + tool + "]"});
        wait_dom(std::string("[data-probe=page-tool-") + tool + "]", [](const Json& v) { return v.is_object(); });
        // Kept: the digests, and the error while the language is the one it
        // was said in; in another language it is gone, and said anew.
        if (std::string(tool) == "pdf-to-word" && said_in != lang) {
          EXPECT_TRUE(dom("main", "[data-probe=pdf-to-word-error]").is_null());
          click("[data-probe=pdf-to-word-run]");
          said_in = lang;
        }
        const Json kept = wait_dom(std::string(tool) == "file-hash" ? "[data-probe=hash-digest-sha256]" : "[data-probe=pdf-to-word-error]",
                                   [](const Json& v) { return v.is_object(); }, 100);
        if (std::string(tool) == "pdf-to-word")
          EXPECT_EQ(kept["text"].get<std::string>().find("出了点问题") != std::string::npos, std::string(lang) == "zh") << kept.dump();
        settle("main", 300ms);
        EXPECT_TRUE(x11_->save_png(main_, folder / (std::string("kept-") + tool + "-" + lang + "-" + theme + ".png")));
      }
    }
  }
}
