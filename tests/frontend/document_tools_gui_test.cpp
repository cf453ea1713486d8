// The PDF, Office and media tool pages in the real program, one test per
// family, each doing several things in one running program: a PDF made
// smaller in the page and uploaded in chunks (and an upload that fails on a
// full volume), encrypted and decrypted again and turned into a Word
// document; Word and Excel files to PDF through LibreOffice, with the
// cancel of a waiting and of a running Word batch; a video converted,
// previewed, cut into a still and a GIF, and a tone trimmed. Screenshots of
// the compression, Word and video pages with their inputs, in both languages
// and both themes, go to <build>/artifacts/screenshots/.
#include <sys/statvfs.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <sstream>

#include "gui_fixture.h"
#include "image_codec/decode.h"
#include "support/file_text.h"
#include "support/ntfs_mount.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) text.pop_back();
  return text;
}

// A PDF of text pages, each with a picture of random pixels (stored raw,
// so the page-made copy has something to save), rewritten by qpdf.
std::string text_pdf(const std::vector<std::string>& lines_per_page, int picture_side) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < lines_per_page.size(); ++i) {
    const std::size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> "
                      "/XObject << /Im1 " + std::to_string(page + 2) + " 0 R >> >> /Contents " +
                      std::to_string(page + 1) + " 0 R >>");
    const std::string content = "BT /F1 24 Tf 72 700 Td (" + lines_per_page[i] + ") Tj ET q 400 0 0 400 100 150 cm /Im1 Do Q";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    std::string pixels(static_cast<std::size_t>(picture_side) * picture_side * 3, '\0');
    for (auto& c : pixels) {
      seed = seed * 1664525u + 1013904223u;
      c = static_cast<char>(seed >> 24);
    }
    objects.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(picture_side) + " /Height " +
                      std::to_string(picture_side) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                      std::to_string(pixels.size()) + " >>\nstream\n" + pixels + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(lines_per_page.size()) + " >>";
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto offset : offsets) {
    const std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Every file under `folder` whose name is `name`, read on past entries that
// vanish or cannot be read while the walk goes on.
std::vector<fs::path> files_named(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == name) found.push_back(it->path());
  }
  return found;
}

class DocumentTools : public FrontendGui {
 protected:
  // The program, with the system's python3 (the one that imports uno) first
  // on its path: LibreOffice's conversion scripts run with the first python3
  // the path names.
  void start_with_system_python() {
    finish_program();
    test_support::Environment env = environment();
    const char* path = std::getenv("PATH");
    env.emplace_back("PATH", std::string("/usr/bin:/bin") + (path ? std::string(":") + path : ""));
    auto app = test_support::Running::start(probe_program(), {}, env);
    ASSERT_TRUE(app) << app.error();
    app_.emplace(std::move(*app));
    auto main = x11_->wait_for_window(kMainTitle, true, 30000);
    ASSERT_TRUE(main) << "no main window";
    main_ = *main;
    ASSERT_TRUE(wait_dom("[data-probe=page-home]", [](const Json&) { return true; }, 300).is_object());
  }

  fs::path files() {
    fs::path dir = fs::path(home_.path()) / "Files";
    fs::create_directories(dir);
    return dir;
  }

  fs::path output(const std::string& subfolder) { return fs::path(home_.path()) / "Downloads/PlovArix" / subfolder; }

  void open_tool(const std::string& id) {
    press({"[data-probe=nav-tool-" + id + "]"});
    wait_dom("[data-probe=page-tool-" + id + "]", [](const Json& v) { return v.is_object(); });
  }

  // Waits for the result panel or the error of a run; the error's text when it failed.
  std::optional<std::string> outcome(const std::string& prefix, std::chrono::milliseconds limit = 90s) {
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

  std::string result_file(const std::string& prefix) {
    return wait_dom("[data-probe=" + prefix + "-result-file]", [](const Json& v) { return !v["text"].get<std::string>().empty(); })["text"];
  }

  // Screenshots of a page in both languages and both themes (Chinese on
  // light, English on dark), each once `ready` shows.
  void shoot(const std::string& name, const std::string& tool, const std::string& list, const std::vector<fs::path>& inputs,
             const std::string& ready) {
    const fs::path folder = kArtifacts / "screenshots";
    fs::create_directories(folder);
    for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
      // The settings are switched by the page's own clicks, in one request.
      press({"[data-probe=nav-settings]", "[data-probe=settings-general]", std::string("[data-probe=language] [data-value=") + lang + "]",
             std::string("[data-probe=theme] [data-value=") + theme + "]", "[data-probe=nav-tool-" + tool + "]"});
      wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
      wait_dom("[data-probe=page-tool-" + tool + "]", [](const Json& v) { return v.is_object(); });
      drop_paths(inputs, "[data-probe=" + list + "-item]");
      wait_dom(ready, [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
      settle("main", 300ms);
      EXPECT_TRUE(x11_->save_png(main_, folder / (name + "-" + lang + "-" + theme + ".png")));
    }
  }

  // Three licence texts as Word documents, each with a table of contents and
  // page numbers in its footer, for the field refresh to update.
  std::vector<fs::path> licence_documents(const fs::path& folder) {
    const std::vector<std::string> licences = {"GPL-3", "Apache-2.0", "LGPL-2.1"};
    std::vector<std::string> args = {"-c",
                                     "import docx,os,sys\n"
                                     "from docx.oxml.ns import qn\n"
                                     "from docx.oxml import OxmlElement\n"
                                     "def field(par, instr):\n"
                                     "    for kind, text in (('begin', None), (None, instr), ('separate', None), (None, None), ('end', None)):\n"
                                     "        run = par.add_run('1' if kind is None and text is None else '')\n"
                                     "        if kind:\n"
                                     "            e = OxmlElement('w:fldChar'); e.set(qn('w:fldCharType'), kind); run._r.append(e)\n"
                                     "        elif text:\n"
                                     "            e = OxmlElement('w:instrText'); e.set(qn('xml:space'), 'preserve'); e.text = text; run._r.append(e)\n"
                                     "out = sys.argv[1]\n"
                                     "for name in sys.argv[2:]:\n"
                                     "    d = docx.Document(); d.add_heading(os.path.basename(name), 0)\n"
                                     "    field(d.add_paragraph(), ' TOC \\\\o \"1-3\" ')\n"
                                     "    foot = d.sections[0].footer.paragraphs[0]; foot.add_run('Page '); field(foot, ' PAGE ')\n"
                                     "    for part in open(name, encoding='utf-8').read().split('\\n\\n'):\n"
                                     "        part = ' '.join(part.split())\n"
                                     "        if not part: continue\n"
                                     "        (d.add_heading(part, 1) if len(part) < 50 and part.upper() == part else d.add_paragraph(part))\n"
                                     "    d.save(os.path.join(out, os.path.basename(name) + '.docx'))\n",
                                     folder.string()};
    std::vector<fs::path> made;
    for (const auto& name : licences) {
      args.push_back("/usr/share/common-licenses/" + name);
      made.push_back(folder / (name + ".docx"));
    }
    EXPECT_NE(run("/usr/bin/python3", args), "failed");
    return made;
  }

  // A real drag with the primary button across an element, from one
  // fraction of its width to another, at half its height.
  void drag_across(const Json& element, double from, double to) {
    auto a = screen_point(element, from, 0.5);
    auto b = screen_point(element, to, 0.5);
    ASSERT_TRUE(a && b);
    std::vector<std::string> args = {"mousemove", "--sync", std::to_string(a->first), std::to_string(a->second), "mousedown", "1"};
    for (int step = 1; step <= 8; ++step)
      args.insert(args.end(), {"mousemove", std::to_string(a->first + (b->first - a->first) * step / 8), std::to_string(a->second)});
    args.insert(args.end(), {"mouseup", "1"});
    keys(args);
    round_trip("main");
  }

  std::string ffprobe(const fs::path& file, const std::string& entries, const std::string& stream = "") {
    std::vector<std::string> args = {"-v", "error"};
    if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
    args.insert(args.end(), {"-show_entries", entries, "-of", "default=nw=1:nk=1", file.string()});
    return trimmed(run("ffprobe", args));
  }
};

TEST_F(DocumentTools, APdfIsCompressedInThePageEncryptedDecryptedAndTurnedIntoWord) {
  const fs::path raw = files() / "raw.pdf";
  test_support::write_text(raw.string(), text_pdf({"Alpha Bravo", "Charlie Delta", "Echo Foxtrot"}, 500));
  const fs::path pdf = files() / "report.pdf";
  ASSERT_NE(run("qpdf", {raw.string(), pdf.string()}), "failed");
  ASSERT_EQ(trimmed(run("qpdf", {"--show-npages", pdf.string()})), "3");

  start();
  shoot("pdf-compress", "pdf-compress", "pdf-compress-inputs", {pdf}, "[data-probe=pdf-compress-inputs-item]");
  press({"[data-probe=pdf-compress-road] [data-value=strong]"});

  // An upload that fails on a full volume ends with the discard of its session.
  test_support::NtfsMount small(fs::path(home_.path()) / "Downloads" / "small", "", "2M");
  if (small.ok()) {
    const auto space = fs::space(small.point());
    test_support::write_text((small.point() / "filler").string(), std::string(space.available - 48 * 1024, 'x'));
    ASSERT_EQ(call("main", "set_output_root", {{"outputDir", small.point().string()}})["value"], nullptr);
    clear_calls();
    click("[data-probe=pdf-compress-run]");
    const auto failed = outcome("pdf-compress");
    ASSERT_TRUE(failed.has_value()) << "the upload to a full volume succeeded";
    const Json log = calls();
    std::optional<Json> session;
    bool appended = false;
    bool discarded = false;
    for (const auto& c : log) {
      if (c["command"] == "append_pdf_compress_chunk") {
        appended = true;
        session = c["args"]["sessionId"];
      }
      if (c["command"] == "discard_pdf_compress_write") discarded = appended && session && c["args"]["sessionId"] == *session;
      EXPECT_NE(c["command"], "finalize_pdf_compress_write");
    }
    EXPECT_TRUE(appended && discarded) << log.dump();
    ASSERT_EQ(call("main", "set_output_root", {{"outputDir", nullptr}})["value"], nullptr);
  } else {
    ADD_FAILURE() << "no small volume: " << small.why_not();
  }

  // The page-made copy: published with the size the page announced and sent.
  clear_calls();
  click("[data-probe=pdf-compress-run]");
  ASSERT_EQ(outcome("pdf-compress"), std::nullopt);
  const fs::path compressed = result_file("pdf-compress");
  EXPECT_EQ(compressed, output("PDF_Compress") / "report_compressed.pdf");
  const Json begins = calls_of("begin_pdf_compress_write");
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(fs::file_size(compressed), begins[0]["expectedBytes"].get<std::uintmax_t>());
  EXPECT_LT(fs::file_size(compressed), fs::file_size(pdf));
  EXPECT_NE(run("qpdf", {"--check", compressed.string()}), "failed");
  for (const auto& chunk : calls_of("append_pdf_compress_chunk")) EXPECT_LE(chunk["bytes"]["bytes"].get<int>(), 1048576);

  // Encrypted with the password typed twice; the fields are empty afterwards.
  open_tool("pdf-protect");
  drop_paths({compressed}, "[data-probe=pdf-protect-inputs-item]");
  type_into("[data-probe=pdf-protect-password]", "secret-12");
  type_into("[data-probe=pdf-protect-repeat]", "secret-12");
  press({"[data-probe=pdf-protect-permissions-copying]"});
  click("[data-probe=pdf-protect-run]");
  ASSERT_EQ(outcome("pdf-protect"), std::nullopt);
  const fs::path locked = result_file("pdf-protect");
  EXPECT_NE(run("qpdf", {"--show-encryption", "--password=secret-12", locked.string()}).find("extract for any purpose: not allowed"),
            std::string::npos);
  EXPECT_EQ(dom("main", "[data-probe=pdf-protect-password]")["value"], "");
  EXPECT_EQ(dom("main", "[data-probe=pdf-protect-repeat]")["value"], "");
  const Json encrypt = calls_of("encrypt_pdf");
  ASSERT_EQ(encrypt.size(), 1u);
  EXPECT_EQ(encrypt[0]["permissions"]["copying"], false);

  // Decrypted: tried without a password, then asked for it.
  press({"[data-probe=pdf-protect-direction] [data-value=decrypt]"});
  drop_paths({locked}, "[data-probe=pdf-protect-inputs-item]", [&](const Json& v) {
    return v["text"].get<std::string>().find(locked.filename().string()) != std::string::npos;
  });
  click("[data-probe=pdf-protect-run]");
  wait_dom("[data-probe=pdf-protect-ask]", [](const Json&) { return true; }, 100);
  type_into("[data-probe=pdf-protect-ask]", "secret-12");
  click("[data-probe=pdf-protect-run]");
  ASSERT_EQ(outcome("pdf-protect"), std::nullopt);
  const fs::path unlocked = result_file("pdf-protect");
  EXPECT_NE(run("qpdf", {"--show-encryption", unlocked.string()}).find("File is not encrypted"), std::string::npos);
  const Json decrypts = calls_of("decrypt_pdf");
  ASSERT_EQ(decrypts.size(), 2u);
  EXPECT_EQ(decrypts[0]["password"], "");

  // PDF to Word: a package unzip accepts, with the PDF's words in order.
  open_tool("pdf-to-word");
  drop_paths({pdf}, "[data-probe=pdf-to-word-inputs-item]");
  clear_calls();
  click("[data-probe=pdf-to-word-run]");
  ASSERT_EQ(outcome("pdf-to-word"), std::nullopt);
  const fs::path docx = result_file("pdf-to-word");
  EXPECT_EQ(docx, output("PDF_Word") / "report.docx");
  EXPECT_NE(run("unzip", {"-t", docx.string()}), "failed");
  const std::string text = run("/usr/bin/python3", {"-c", "import docx,sys; print(' '.join(p.text for p in docx.Document(sys.argv[1]).paragraphs if p.text))", docx.string()});
  EXPECT_NE(text.find("Alpha Bravo Charlie Delta Echo Foxtrot"), std::string::npos) << text;
  for (const auto& chunk : calls_of("append_pdf_to_word_chunk")) EXPECT_LE(chunk["bytes"]["bytes"].get<int>(), 2097152);
}

TEST_F(DocumentTools, ADamagedPdfIsRefusedOnBothRoadsWithTheWayToItsRepair) {
  // A PDF whose trailer counts fewer objects than it holds, as merged files
  // often do: readers open it, the PDF engine reads it only with a warning.
  std::string text = text_pdf({"Alpha Bravo", "Charlie Delta"}, 500);
  const auto size_at = text.find("/Size ");
  text.replace(size_at, text.find(' ', size_at + 6) - size_at, "/Size 3");
  const fs::path merged = files() / "merged.pdf";
  test_support::write_text(merged.string(), text);
  ASSERT_EQ(run("qpdf", {"--check", merged.string()}), "failed") << "the file should only be read with a warning";

  start();
  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  auto refused = [&](const std::string& road) {
    press({"[data-probe=pdf-compress-road] [data-value=" + road + "]"});
    click("[data-probe=pdf-compress-run]");
    const Json card = wait_dom("[data-probe=pdf-compress-damaged]", [](const Json& v) { return v.is_object(); }, 300);
    EXPECT_TRUE(dom("main", "[data-probe=pdf-compress-error]").is_null()) << road;
    EXPECT_TRUE(dom("main", "[data-probe=pdf-compress-result]").is_null()) << road;
    return card.is_object() ? card["text"].get<std::string>() : std::string();
  };

  // Chinese: on both roads the page says the file is damaged and where it is
  // repaired, without naming the engine.
  open_tool("pdf-compress");
  drop_paths({merged}, "[data-probe=pdf-compress-inputs-item]");
  for (const std::string road : {"standard", "strong"}) {
    const std::string said = refused(road);
    EXPECT_NE(said.find("这个 PDF 已损坏"), std::string::npos) << road << ": " << said;
    EXPECT_NE(said.find("用 PDF 增强修复"), std::string::npos) << said;
    EXPECT_EQ(said.find("qpdf"), std::string::npos) << said;
  }
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, folder / "pdf-compress-damaged-zh-light.png"));

  // The button opens the enhancement tool with this file, and its copy is
  // a PDF the engine reads without a warning.
  click("[data-probe=pdf-compress-repair]");
  wait_dom("[data-probe=page-tool-pdf-enhance]", [](const Json& v) { return v.is_object(); });
  wait_dom("[data-probe=pdf-enhance-inputs-item]", [](const Json& v) {
    return v["count"] == 1 && v["text"].get<std::string>().find("merged.pdf") != std::string::npos;
  });
  // In black and white each page is a one-bit grey picture.
  press({"[data-probe=pdf-enhance-look] [data-value=enhance]", "[data-probe=pdf-enhance-mode] [data-value=bw]"});
  click("[data-probe=pdf-enhance-run]");
  ASSERT_EQ(outcome("pdf-enhance", 120s), std::nullopt);
  const fs::path repaired = result_file("pdf-enhance");
  EXPECT_NE(run("qpdf", {"--check", repaired.string()}), "failed");
  EXPECT_EQ(trimmed(run("qpdf", {"--show-npages", repaired.string()})), "2");
  std::istringstream listed(run("pdfimages", {"-list", repaired.string()}));
  int pictures = 0;
  for (std::string line; std::getline(listed, line);) {
    std::istringstream row(line);
    std::vector<std::string> cells{std::istream_iterator<std::string>(row), {}};
    if (cells.size() < 8 || cells[2] != "image") continue;
    ++pictures;
    EXPECT_EQ(cells[5] + " " + cells[6] + " " + cells[7], "gray 1 1") << line;
  }
  EXPECT_EQ(pictures, 2);

  // English on the dark theme says the same.
  press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=language] [data-value=en]",
         "[data-probe=theme] [data-value=dark]", "[data-probe=nav-tool-pdf-compress]"});
  wait_dom("html", [](const Json& v) { return v["theme"] == "dark" && v["lang"].get<std::string>().starts_with("en"); });
  wait_dom("[data-probe=page-tool-pdf-compress]", [](const Json& v) { return v.is_object(); });
  drop_paths({merged}, "[data-probe=pdf-compress-inputs-item]", [](const Json& v) {
    return v["count"] == 1 && v["text"].get<std::string>().find("merged.pdf") != std::string::npos;
  });
  const std::string said = refused("standard");
  EXPECT_NE(said.find("This PDF is damaged"), std::string::npos) << said;
  EXPECT_NE(said.find("Repair with PDF enhancement"), std::string::npos) << said;
  EXPECT_EQ(said.find("qpdf"), std::string::npos) << said;
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, folder / "pdf-compress-damaged-en-dark.png"));
}

TEST_F(DocumentTools, WordAndExcelBecomePdfsAndAWordCancelReachesOnlyARunningBatch) {
  const fs::path one = files() / "one page.docx";
  const fs::path two = files() / "two pages.docx";
  const fs::path book = files() / "book.xlsx";
  const fs::path heavy = files() / "heavy.docx";
  ASSERT_NE(run("/usr/bin/python3", {"-c",
                            "import docx,sys\n"
                            "d=docx.Document(); d.add_paragraph('First document'); d.save(sys.argv[1])\n"
                            "d=docx.Document(); d.add_paragraph('Page one'); d.add_page_break(); d.add_paragraph('Page two'); d.save(sys.argv[2])\n"
                            "import openpyxl\n"
                            "w=openpyxl.Workbook(); w.active['A1']='North'; w.create_sheet('Second')['A1']='South'; w.save(sys.argv[3])\n"
                            "d=docx.Document()\n"
                            "for i in range(3000): d.add_paragraph('Line %d of a long document that takes LibreOffice a while.' % i)\n"
                            "d.save(sys.argv[4])\n",
                            one.string(), two.string(), book.string(), heavy.string()}),
            "failed");
  ASSERT_NO_FATAL_FAILURE(start_with_system_python());
  shoot("word-to-pdf", "word-to-pdf", "word-inputs", {one, two}, "[data-probe=word-inputs-item]");

  // The second run waits behind the first (of many long documents, so that
  // it still runs): its cancel stays in the page; the running one's goes out
  // with its own job id.
  std::vector<fs::path> many;
  for (int i = 0; i < 16; ++i) {
    many.push_back(files() / ("copy " + std::to_string(i) + ".docx"));
    fs::copy_file(heavy, many.back());
  }
  press({"[data-probe=word-inputs-clear]"});
  drop_paths(many, "[data-probe=word-inputs-item]", [](const Json& v) { return v["count"] == 16; });
  clear_calls();
  click("[data-probe=word-run]");
  click("[data-probe=word-run]");
  // Both runs have found their output folder and are in the queue.
  test_support::eventually([&] { return calls_of("get_output_root").size() >= 2; }, 10s);
  settle("main");
  const Json started = calls_of("convert_word_to_pdf");
  ASSERT_EQ(started.size(), 1u) << "the second run should wait in the queue";
  click("[data-probe=word-progress-cancel]");
  settle("main");
  EXPECT_EQ(calls_of("cancel_word_to_pdf").size(), 0u);
  click("[data-probe=word-progress-cancel]");
  Json cancels;
  test_support::eventually([&] { return (cancels = calls_of("cancel_word_to_pdf")).size() >= 1; }, 10s);
  ASSERT_EQ(cancels.size(), 1u) << calls().dump();
  EXPECT_EQ(cancels[0]["jobId"], started[0]["jobId"]);
  EXPECT_EQ(calls_of("convert_word_to_pdf").size(), 1u) << "the cancelled waiting run never started";
  test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 60s);

  // Converted for real: one PDF per document with its pages; a new job id.
  press({"[data-probe=word-inputs-clear]"});
  drop_paths({one, two}, "[data-probe=word-inputs-item]", [](const Json& v) { return v["count"] == 2; });
  click("[data-probe=word-run]");
  ASSERT_EQ(outcome("word", 120s), std::nullopt);
  // Each document is published as the office program reports it: the batch
  // is over only when its progress is gone.
  ASSERT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 120s));
  const Json runs = calls_of("convert_word_to_pdf");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_NE(runs[1]["jobId"], runs[0]["jobId"]);
  auto pages = [&](const fs::path& file) {
    const std::string info = run("pdfinfo", {file.string()});
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  };
  // Each document lands in a folder of its own inside the output folder.
  auto published = [&](const std::string& name) {
    const auto found = files_named(output("Word_PDF"), name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? fs::path() : found[0];
  };
  EXPECT_EQ(pages(published("one page.pdf")), 1);
  EXPECT_EQ(pages(published("two pages.pdf")), 2);
  wait_dom("[data-probe=word-history-item]", [](const Json& v) { return v["count"] == 2; });

  // A workbook of two sheets: one PDF of two pages.
  open_tool("excel-to-pdf");
  drop_paths({book}, "[data-probe=excel-inputs-item]");
  click("[data-probe=excel-run]");
  ASSERT_EQ(outcome("excel", 120s), std::nullopt);
  EXPECT_EQ(pages(result_file("excel")), 2);
}

TEST_F(DocumentTools, AWordBatchWithFieldsAWatermarkAndAPasswordEndsWithEveryPdfAndKeepsItsEnds) {
  const std::vector<fs::path> documents = licence_documents(files());
  ASSERT_NO_FATAL_FAILURE(start_with_system_python());
  open_tool("word-to-pdf");
  const auto ms = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  // Fields, a watermark on every page and a password, switched on where off.
  auto all_options = [&] {
    for (const char* name : {"word-refresh", "word-watermark", "word-encrypt"}) {
      if (dom("main", std::string("[data-probe=") + name + "]")["checked"] != true) press({std::string("[data-probe=") + name + "]"});
    }
    type_into("[data-probe=word-watermark-text]", "DRAFT");
    type_into("[data-probe=word-watermark-pages]", "");
    type_into("[data-probe=word-password]", "secret-123");
    type_into("[data-probe=word-repeat]", "secret-123");
  };
  // Runs the batch on the page until its first document is done: how long
  // that took, and what the progress said on the way (for a slow run).
  auto until_first_done = [&](std::string& said) {
    const auto started = std::chrono::steady_clock::now();
    click("[data-probe=word-run]");
    std::string last;
    test_support::eventually(
        [&] {
          Json now = probe("main", Json::array({{{"dom", "[data-probe=word-batch-item][data-status=success]"}},
                                                {{"dom", "[data-probe=word-progress]"}}}));
          if (now.size() != 2) return false;
          const std::string text = now[1]["value"].is_object() ? now[1]["value"]["text"].get<std::string>() : "";
          if (text != last) {
            said += std::to_string(ms(std::chrono::steady_clock::now() - started)) + " ms: " + text + "\n";
            last = text;
          }
          return now[0]["value"].is_object();
        },
        180s);
    return std::chrono::steady_clock::now() - started;
  };
  // The first document alone with all options: how long until it is done.
  auto first_alone = [&] {
    if (dom("main", "[data-probe=word-inputs-item]").is_object()) press({"[data-probe=word-inputs-clear]"});
    drop_paths({documents[0]}, "[data-probe=word-inputs-item]", [](const Json& v) { return v["count"] == 1; });
    all_options();
    std::string said;
    const auto took = until_first_done(said);
    test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 120s);
    return std::pair{took, said};
  };
  // Once first, so that what only the program's first office start pays
  // (its caches) is paid before anything is timed.
  first_alone();
  const std::vector<fs::path> warm = files_named(output("Word_PDF"), documents[0].stem().string() + ".pdf");
  press({"[data-probe=word-inputs-clear]"});
  drop_paths(documents, "[data-probe=word-inputs-item]", [](const Json& v) { return v["count"] == 3; });
  all_options();

  // A page range no document has: the batch fails as a whole, in the
  // page's language, every row says so, and the password stays for the
  // next try.
  type_into("[data-probe=word-watermark-pages]", "0");
  clear_calls();
  click("[data-probe=word-run]");
  const Json failed = wait_dom("[data-probe=word-error]", [](const Json& v) { return !v["text"].get<std::string>().empty(); });
  EXPECT_EQ(failed["text"], "水印页码范围无效或超出文档页数。");
  test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 30s);
  const Json rows = dom("main", "[data-probe=word-batch-item]");
  EXPECT_EQ(rows["count"], 3) << rows.dump();
  EXPECT_EQ(dom("main", "[data-probe=word-batch-item][data-status=failed]")["count"], 3);
  EXPECT_EQ(dom("main", "[data-probe=word-password]")["value"], "secret-123");
  EXPECT_EQ(dom("main", "[data-probe=word-repeat]")["value"], "secret-123");
  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, folder / "word-to-pdf-failed-zh-light.png"));

  // Pages left empty mean every page: a text, never null. All three PDFs
  // come out, each stamped, locked with the password and with its pages.
  type_into("[data-probe=word-watermark-pages]", "");
  clear_calls();
  std::string batch_said;
  const auto first = until_first_done(batch_said);
  ASSERT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 200s));
  const Json sent = calls_of("convert_word_to_pdf");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["watermark"]["pages"], "");
  EXPECT_EQ(sent[0]["refreshFields"], true);
  EXPECT_EQ(dom("main", "[data-probe=word-batch-item][data-status=success]")["count"], 3)
      << dom("main", "[data-probe=word-batch]").dump();
  EXPECT_EQ(dom("main", "[data-probe=word-password]")["value"], "");
  for (const auto& document : documents) {
    std::vector<fs::path> pdfs;
    for (const auto& pdf : files_named(output("Word_PDF"), document.stem().string() + ".pdf")) {
      if (std::find(warm.begin(), warm.end(), pdf) == warm.end()) pdfs.push_back(pdf);
    }
    ASSERT_EQ(pdfs.size(), 1u) << document;
    // Locked: without the password qpdf cannot open it.
    EXPECT_NE(run("qpdf", {"--show-encryption", pdfs[0].string()}).find("Incorrect password"), std::string::npos) << document;
    EXPECT_EQ(run("qpdf", {"--password=secret-123", "--show-encryption", pdfs[0].string()}).find("not encrypted"), std::string::npos);
    const int pages = std::stoi(trimmed(run("qpdf", {"--password=secret-123", "--show-npages", pdfs[0].string()})));
    EXPECT_GT(pages, 2) << document;
    // The licence texts have no pictures: what is listed (after the two
    // heading lines) is the watermark's, at least one on every page.
    const std::string images = run("pdfimages", {"-upw", "secret-123", "-list", pdfs[0].string()});
    EXPECT_GE(std::count(images.begin(), images.end(), '\n'), pages + 2) << images;
  }
  std::printf("first document of the batch after %lld ms\n", ms(first));

  // Away and back: every document's end is still on the page.
  open_tool("pdf-compress");
  open_tool("word-to-pdf");
  EXPECT_EQ(wait_dom("[data-probe=word-batch-item][data-status=success]", [](const Json& v) { return v["count"] == 3; })["count"], 3);
  // What the runs made in the temporary folder went with them.
  for (const auto& entry : fs::directory_iterator(tmp_)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("lu") || name.starts_with("pv-word-batch") || name.starts_with("plovarix-word-import"))
        << name;
  }
  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]", std::string("[data-probe=language] [data-value=") + lang + "]",
           std::string("[data-probe=theme] [data-value=") + theme + "]", "[data-probe=nav-tool-word-to-pdf]"});
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
    wait_dom("[data-probe=word-batch-item][data-status=success]", [](const Json& v) { return v["count"] == 3; });
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, folder / (std::string("word-to-pdf-batch-") + lang + "-" + theme + ".png")));
  }

  // The same refusal in English.
  drop_paths({documents[0]}, "[data-probe=word-inputs-item]");
  // The page kept its options over the visits: the watermark is still on.
  EXPECT_EQ(dom("main", "[data-probe=word-watermark]")["checked"], true);
  if (dom("main", "[data-probe=word-watermark]")["checked"] != true) press({"[data-probe=word-watermark]"});
  type_into("[data-probe=word-watermark-text]", "DRAFT");
  type_into("[data-probe=word-watermark-pages]", "0");
  click("[data-probe=word-run]");
  EXPECT_EQ(wait_dom("[data-probe=word-error]", [](const Json& v) { return !v["text"].get<std::string>().empty(); })["text"],
            "The watermark page range is not valid or goes past the last page.");
  test_support::eventually([&] { return dom("main", "[data-probe=word-progress]").is_null(); }, 30s);
  settle("main", 300ms);
  EXPECT_TRUE(x11_->save_png(main_, folder / "word-to-pdf-failed-en-dark.png"));

  // The batch's first document, alone with the same options in this run:
  // the batch started it about as fast.
  const auto [alone, alone_said] = first_alone();
  std::printf("the same document alone after %lld ms\n", ms(alone));
  EXPECT_LE(ms(first), ms(alone) * 3 / 2) << "the batch's first document took " << ms(first) << " ms:\n"
                                           << batch_said << "alone " << ms(alone) << " ms:\n" << alone_said;
}

TEST_F(DocumentTools, AVideoIsPreviewedConvertedCutIntoAStillAndAGifAndAToneIsTrimmed) {
  const fs::path video = files() / "clip.mp4";
  const fs::path tone = files() / "tone.wav";
  ASSERT_NE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=5", "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
                           "-shortest", video.string()}),
            "failed");
  ASSERT_NE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:duration=3", tone.string()}), "failed");
  start();
  shoot("video-convert", "video-convert", "video-inputs", {video}, "[data-probe=video-preview-frame]");
  const Json facts = wait_dom("[data-probe=video-facts]", [](const Json& v) { return v["text"].get<std::string>().find("640 × 360") != std::string::npos; });
  EXPECT_NE(facts["text"].get<std::string>().find("AAC"), std::string::npos) << facts.dump();

  // A clip of the preview plays in the page from a data URL: the page's
  // slider and clock go along with it, and it shows the picture.
  clear_calls();
  click("[data-probe=video-preview-play]");
  wait_dom("[data-probe=video-preview-clip][data-playable='1']", [](const Json&) { return true; }, 100);
  const Json clips = calls_of("render_video_preview_clip");
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]["requestId"].get<std::string>().rfind("preview-", 0), 0u);
  const Json along = wait_dom("[data-probe=video-preview-seek]", [](const Json& v) { return std::stod(v["value"].get<std::string>()) >= 1000; }, 50);
  EXPECT_GE(std::stod(along["value"].get<std::string>()), 1000) << along.dump();
  EXPECT_NE(dom("main", "[data-probe=video-preview-time]")["text"].get<std::string>().rfind("0:00.000", 0), 0u);
  EXPECT_TRUE(dom("main", "[data-probe=video-preview-error]").is_null());
  {
    const Json shown = dom("main", "[data-probe=video-preview-clip]");
    const fs::path shot = files() / "playing.png";
    ASSERT_TRUE(x11_->save_png(main_, shot));
    const std::string png = test_support::read_text(shot);
    auto image = image_codec::open_image(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), std::nullopt);
    ASSERT_TRUE(image) << image.error();
    const auto rgba = image_codec::to_rgba8(std::move(*image));
    const double scale = shown["devicePixelRatio"].get<double>();
    const auto& r = shown["rect"];
    std::set<std::uint32_t> colours;
    for (int y = int(r["y"].get<double>() * scale) + 4; y < int((r["y"].get<double>() + r["height"].get<double>()) * scale) - 4; y += 3)
      for (int x = int(r["x"].get<double>() * scale) + 4; x < int((r["x"].get<double>() + r["width"].get<double>()) * scale) - 4; x += 3) {
        if (x < 0 || y < 0 || std::uint32_t(x) >= rgba.width || std::uint32_t(y) >= rgba.height) continue;
        const auto* p = &rgba.pixels[(std::size_t(y) * rgba.width + x) * 4];
        colours.insert((p[0] >> 4) << 8 | (p[1] >> 4) << 4 | (p[2] >> 4));
      }
    EXPECT_GT(colours.size(), 6u) << "the playing clip looks blank";
  }

  // Converted to MKV through the queue.
  press({"[data-probe=video-target] [data-value=MKV]"});
  click("[data-probe=video-run]");
  ASSERT_EQ(outcome("video", 120s), std::nullopt);
  EXPECT_EQ(ffprobe(output("Videos") / "clip_converted.mkv", "format=format_name"), "matroska,webm");

  // A still at the time the preview shows, and a GIF of two seconds at 480 pixels.
  open_tool("video-frames");
  drop_paths({video}, "[data-probe=frames-inputs-item]");
  const Json seek = wait_dom("[data-probe=frames-preview-seek]", [](const Json& v) { return v["disabled"] == false; });
  auto point = screen_point(seek, 0.5, 0.5);
  ASSERT_TRUE(point);
  keys({"mousemove", "--sync", std::to_string(point->first), std::to_string(point->second), "click", "1"});
  round_trip("main");
  clear_calls();
  click("[data-probe=frames-save]");
  ASSERT_EQ(outcome("frames", 60s), std::nullopt);
  const Json stills = calls_of("extract_video_frame");
  ASSERT_EQ(stills.size(), 1u);
  EXPECT_GT(stills[0]["timestampMs"].get<int>(), 1500);
  EXPECT_LT(stills[0]["timestampMs"].get<int>(), 3500);
  const fs::path still = result_file("frames");
  EXPECT_EQ(trimmed(run("identify", {"-format", "%m %wx%h", still.string()})), "PNG 640x360");

  type_into("[data-probe=gif-start]", "1");
  type_into("[data-probe=gif-end]", "3");
  click("[data-probe=gif-run]");
  ASSERT_EQ(outcome("frames", 60s), std::nullopt);
  const fs::path gif = result_file("frames");
  EXPECT_EQ(ffprobe(gif, "stream=width"), "480");
  const double gif_seconds = std::stod(ffprobe(gif, "format=duration"));
  EXPECT_NEAR(gif_seconds, 2.0, 0.15);

  // Another video shows nothing of the last one's result.
  const fs::path other = files() / "other.mp4";
  fs::copy_file(video, other);
  drop_paths({other}, "[data-probe=frames-inputs-item]", [](const Json& v) {
    return v["text"].get<std::string>().find("other.mp4") != std::string::npos;
  });
  ASSERT_TRUE(test_support::eventually([&] { return dom("main", "[data-probe=frames-result]").is_null(); }, 10s))
      << "the last video's GIF is still shown";
  EXPECT_TRUE(dom("main", "[data-probe=frames-error]").is_null());

  // A tone trimmed on its waveform to 1.5 seconds.
  open_tool("audio-trim");
  drop_paths({tone}, "[data-probe=trim-inputs-item]");
  const Json wave = wait_dom("[data-probe=trim-wave]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
  EXPECT_NE(dom("main", "[data-probe=trim-length]")["text"].get<std::string>().find("0:03.000"), std::string::npos);
  // A drag from a fifth of the way to three fifths keeps that span.
  drag_across(wave, 0.2, 0.6);
  EXPECT_NEAR(std::stod(dom("main", "[data-probe=trim-start]")["value"].get<std::string>()), 0.6, 0.05);
  EXPECT_NEAR(std::stod(dom("main", "[data-probe=trim-end]")["value"].get<std::string>()), 1.8, 0.05);
  type_into("[data-probe=trim-start]", "0.5");
  type_into("[data-probe=trim-end]", "2");
  click("[data-probe=trim-run]");
  ASSERT_EQ(outcome("trim", 60s), std::nullopt);
  const double trimmed_seconds = std::stod(ffprobe(result_file("trim"), "format=duration"));
  EXPECT_NEAR(trimmed_seconds, 1.5, 0.05);

  // The playing clip and a dragged span, in both languages and themes.
  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]", std::string("[data-probe=language] [data-value=") + lang + "]",
           std::string("[data-probe=theme] [data-value=") + theme + "]", "[data-probe=nav-tool-video-convert]"});
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
    wait_dom("[data-probe=page-tool-video-convert]", [](const Json& v) { return v.is_object(); });
    drop_paths({video}, "[data-probe=video-inputs-item]");
    wait_dom("[data-probe=video-preview-frame]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
    click("[data-probe=video-preview-play]");
    wait_dom("[data-probe=video-preview-seek]", [](const Json& v) { return std::stod(v["value"].get<std::string>()) >= 1500; }, 100);
    EXPECT_TRUE(x11_->save_png(main_, folder / (std::string("video-preview-playing-") + lang + "-" + theme + ".png")));
    open_tool("audio-trim");
    drop_paths({tone}, "[data-probe=trim-inputs-item]");
    const Json shown = wait_dom("[data-probe=trim-wave]", [](const Json& v) { return v["rect"]["width"].get<double>() > 0; }, 100);
    drag_across(shown, 0.2, 0.6);
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, folder / (std::string("audio-trim-span-") + lang + "-" + theme + ".png")));
  }
}

}  // namespace
