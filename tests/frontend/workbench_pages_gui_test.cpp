// The workbench pages in the real program: a folder of a Markdown, an HTML,
// a Word (written with python-docx) and a text PDF (Ghostscript's) indexed
// by the document search page, a word of each found with its snippet, a
// second pass that sends only the edited file and drops the deleted one;
// then a folder rule made on the page over two temporary folders, a file
// copied into its input showing up in the history and as a finished task
// with the archive copy. Screenshots of both pages in both languages and
// themes go to <build>/artifacts/screenshots/.
#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

constexpr char kWordScript[] = R"(import sys, docx
d = docx.Document()
d.add_heading('Garden letter', 1)
d.add_paragraph('The periwinkle border needs water twice a week.')
d.save(sys.argv[1])
)";

constexpr char kPostScript[] = R"(%!PS
/Helvetica findfont 18 scalefont setfont
72 700 moveto (Zephyr readings from the lighthouse log) show
showpage
)";

class WorkbenchPages : public FrontendGui {
 protected:
  fs::path folder(const std::string& name) {
    fs::path dir = fs::path(home_.path()) / name;
    fs::create_directories(dir);
    return dir;
  }

  void open_tool(const std::string& id) {
    press({"[data-probe=nav-tool-" + id + "]"});
    wait_dom("[data-probe=page-tool-" + id + "]", [](const Json& v) { return v.is_object(); });
  }

  // Typed keys reach the page after the probe's round trip may have come
  // back: the field is read until it holds the whole text.
  void type_text(const std::string& selector, const std::string& text) {
    type_into(selector, text);
    wait_dom(selector, [&](const Json& v) { return v["value"] == text; });
  }

  void switch_to(const std::string& lang, const std::string& theme) {
    press({"[data-probe=nav-settings]", "[data-probe=settings-general]", "[data-probe=language] [data-value=" + lang + "]",
           "[data-probe=theme] [data-value=" + theme + "]"});
    wait_dom("html", [&](const Json& v) { return v["theme"] == theme && v["lang"].get<std::string>().starts_with(lang); });
  }

  void shoot(const std::string& name) {
    const fs::path shots = kArtifacts / "screenshots";
    fs::create_directories(shots);
    settle("main", 300ms);
    EXPECT_TRUE(x11_->save_png(main_, shots / (name + ".png"))) << name;
  }

  // The requests of the document index that the page sent, by action.
  std::vector<Json> index_requests(const std::string& action) {
    std::vector<Json> out;
    for (const auto& args : calls_of("document_content_index")) {
      if (args["request"]["action"] == action) out.push_back(args["request"]);
    }
    return out;
  }

  void index_folder(const fs::path& dir) {
    type_text("[data-probe=documents-folder]", dir.string());
    click("[data-probe=documents-index-run]");
    wait_dom("[data-probe=documents-summary]", [](const Json& v) { return v.is_object(); }, 150);
  }

  // Searches as a user types; the first result's name and snippet.
  std::pair<std::string, std::string> first_hit(const std::string& query) {
    type_text("[data-probe=documents-query]", query);
    std::pair<std::string, std::string> hit;
    test_support::eventually(
        [&] {
          Json found = probe("main", Json::array({{{"dom", "[data-probe=documents-result-name]"}},
                                                  {{"dom", "[data-probe=documents-result-snippet]"}},
                                                  {{"dom", "[data-probe=documents-query]"}}}));
          if (found.size() != 3 || !found[0]["value"].is_object() || found[2]["value"]["value"] != query) return false;
          hit = {found[0]["value"]["text"].get<std::string>(), found[1]["value"]["text"].get<std::string>()};
          return true;
        },
        10s);
    return hit;
  }
};

bool contains_ci(std::string text, std::string word) {
  for (auto* s : {&text, &word})
    for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find(word) != std::string::npos;
}

TEST_F(WorkbenchPages, DocumentsAreIndexedSearchedAndKeptInStepWithTheirFolder) {
  const fs::path docs = folder("Docs");
  test_support::write_text(docs / "notes.md", "# Pantry\n\nThe marmalade jars go on the top shelf.\n");
  test_support::write_text(docs / "page.html",
                           "<html><head><title>Fruit</title><script>var q = 'scriptword';</script></head>"
                           "<body><p>A crate of tangerine arrived.</p></body></html>");
  ASSERT_NE(run("/usr/bin/python3", {"-c", kWordScript, (docs / "letter.docx").string()}), "failed");
  const fs::path ps = folder("Work") / "log.ps";
  test_support::write_text(ps, kPostScript);
  ASSERT_NE(run("ps2pdf", {ps.string(), (docs / "log.pdf").string()}), "failed");

  ASSERT_NO_FATAL_FAILURE(start());
  open_tool("document-search");
  index_folder(docs);
  EXPECT_EQ(index_requests("put").size(), 4u);
  ASSERT_EQ(index_requests("finalize").size(), 1u);
  EXPECT_EQ(index_requests("finalize")[0]["paths"].size(), 4u);

  for (const auto& [word, file] : {std::pair{"marmalade", "notes.md"}, std::pair{"tangerine", "page.html"},
                                   std::pair{"periwinkle", "letter.docx"}, std::pair{"zephyr", "log.pdf"}}) {
    const auto [name, snippet] = first_hit(word);
    EXPECT_EQ(name, file) << word;
    EXPECT_TRUE(contains_ci(snippet, word)) << word << " in " << snippet;
  }
  // The page's script is not its text.
  type_text("[data-probe=documents-query]", "scriptword");
  wait_dom("[data-probe=documents-no-results]", [](const Json& v) { return v.is_object(); });

  // A second pass reads only what changed and drops what is gone.
  test_support::write_text(docs / "notes.md", "# Pantry\n\nThe marmalade and the quince jelly go on the top shelf.\n");
  fs::remove(docs / "page.html");
  clear_calls();
  click("[data-probe=documents-index-run]");
  wait_dom("[data-probe=documents-summary]", [](const Json& v) { return v.is_object(); }, 150);
  const auto puts = index_requests("put");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_TRUE(puts[0]["path"].get<std::string>().ends_with("/notes.md"));
  EXPECT_EQ(calls_of("read_file_bytes_limited").size(), 1u);
  const auto finalize = index_requests("finalize");
  ASSERT_EQ(finalize.size(), 1u);
  EXPECT_EQ(finalize[0]["paths"].size(), 3u);
  for (const auto& path : finalize[0]["paths"]) EXPECT_FALSE(path.get<std::string>().ends_with("page.html"));
  EXPECT_TRUE(contains_ci(first_hit("quince").second, "quince"));
  type_text("[data-probe=documents-query]", "tangerine");
  wait_dom("[data-probe=documents-no-results]", [](const Json& v) { return v.is_object(); });

  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    switch_to(lang, theme);
    open_tool("document-search");
    wait_dom("[data-probe=documents-root]", [](const Json& v) { return v.is_object(); });
    first_hit("the");
    shoot(std::string("document-search-") + lang + "-" + theme);
  }
}

TEST_F(WorkbenchPages, AFolderRuleMadeOnThePageArchivesANewFileAsATask) {
  const fs::path input = folder("Inbox");
  // Results go where the write gate lets a tool write.
  const fs::path output = folder("Documents/Archive");
  ASSERT_NO_FATAL_FAILURE(start());
  open_tool("folder-automation");
  click("[data-probe=folder-rule-new]");
  type_text("[data-probe=folder-rule-name]", "Inbox archive");
  type_text("[data-probe=folder-rule-input]", input.string());
  type_text("[data-probe=folder-rule-output]", output.string());
  click("[data-probe=folder-rule-save]");
  wait_dom("[data-probe=folder-rule-status]", [](const Json& v) { return v.is_object(); });
  EXPECT_FALSE(dom("main", "[data-probe=folder-rule-problem]").is_object());
  EXPECT_FALSE(dom("main", "[data-probe=folder-rules-error]").is_object());

  test_support::write_text(input / "minutes.txt", "Minutes of the garden committee.\n");
  // The engine settles a new file over two passes a few seconds apart.
  Json entry = wait_dom("[data-probe=folder-history-output]", [](const Json& v) { return v.is_object(); }, 100);
  ASSERT_TRUE(entry.is_object());
  std::string archived = entry["text"].get<std::string>();
  ASSERT_TRUE(archived.starts_with("→ ")) << archived;
  archived = archived.substr(std::string("→ ").size());
  EXPECT_TRUE(archived.starts_with(fs::canonical(output).string())) << archived;
  EXPECT_EQ(test_support::read_text(archived), "Minutes of the garden committee.\n");

  press({"[data-probe=nav-tasks]"});
  wait_dom("[data-probe=task-output]", [&](const Json& v) { return v["text"] == archived; });

  for (const auto& [lang, theme] : {std::pair{"zh", "light"}, std::pair{"en", "dark"}}) {
    switch_to(lang, theme);
    open_tool("folder-automation");
    wait_dom("[data-probe=folder-history-output]", [](const Json& v) { return v.is_object(); });
    shoot(std::string("folder-rules-") + lang + "-" + theme);
  }
  click("[data-probe=folder-rule-new]");
  wait_dom("[data-probe=folder-rule-form]", [](const Json& v) { return v.is_object(); });
  shoot("folder-rule-form-en-dark");

  // A hidden folder of the home is refused in the page's own words.
  const fs::path keys = folder(".ssh");
  type_text("[data-probe=folder-rule-name]", "Keys");
  type_text("[data-probe=folder-rule-input]", keys.string());
  type_text("[data-probe=folder-rule-output]", output.string());
  click("[data-probe=folder-rule-save]");
  const Json refused = wait_dom("[data-probe=folder-rules-error]", [](const Json& v) { return v.is_object(); });
  ASSERT_TRUE(refused.is_object());
  EXPECT_TRUE(contains_ci(refused["text"].get<std::string>(), ".ssh")) << refused;
  shoot("folder-rule-hidden-input-en-dark");
}

}  // namespace
