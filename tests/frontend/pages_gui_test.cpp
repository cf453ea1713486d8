// Every page of the main window in both languages and both themes: a
// screenshot of each under <build>/artifacts/screenshots/, and the pages read
// back through their DOM: no English in the Chinese ones except names, paths
// and units, no Chinese in the English ones but what en.json itself writes.
#include <cctype>
#include <map>
#include <set>

#include "gui_fixture.h"

namespace {

using namespace frontend_gui;
using namespace std::chrono_literals;
using payload::Json;
namespace fs = std::filesystem;

// Words that the Chinese interface keeps as they are although its texts do
// not spell them: key names, units, file formats, the program's own name and
// the English language's own name on the language switch.
const std::set<std::string> kKeptWords = {"ctrl", "alt", "shift", "super", "esc",      "enter",  "tab",
                                          "space", "kb", "mb",    "gb",    "tb",       "px",     "ms",
                                          "dpi",  "tif", "svg",   "ico",   "plovarix", "english"};

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The runs of two or more Latin letters in a text.
std::vector<std::string> latin_words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  auto flush = [&] {
    if (word.size() >= 2) out.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  return out;
}

// The runs of Chinese characters in a text (UTF-8).
std::vector<std::string> chinese_runs(std::string_view text) {
  std::vector<std::string> out;
  std::string run;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    bool han = false;
    if (length == 3 && i + 2 < text.size()) {
      const unsigned code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      han = code >= 0x4E00 && code <= 0x9FFF;
    }
    if (han) {
      run.append(text.substr(i, 3));
    } else if (!run.empty()) {
      out.push_back(std::exchange(run, {}));
    }
    i += length;
  }
  if (!run.empty()) out.push_back(run);
  return out;
}

// The words of a dictionary's texts (Latin in lower case, Chinese runs) and
// its dotted keys.
void collect(const Json& node, const std::string& prefix, std::set<std::string>& words, std::set<std::string>& keys) {
  if (node.is_string()) {
    keys.insert(prefix);
    for (const auto& w : latin_words(node.get<std::string>())) words.insert(lower(w));
    for (const auto& run : chinese_runs(node.get<std::string>())) words.insert(run);
    return;
  }
  if (!node.is_object()) return;
  for (const auto& [key, value] : node.items()) collect(value, prefix.empty() ? key : prefix + "." + key, words, keys);
}

Json read_json(const fs::path& file) {
  auto parsed = payload::parse_json(test_support::read_text(file));
  return parsed ? std::move(*parsed) : Json();
}

// A piece of text between blanks that names a file, a folder or a colour,
// or is a sample of code (a JSON key).
bool is_name_or_path(std::string_view chunk) {
  if (chunk.find_first_of("/\\_{") != std::string_view::npos) return true;
  if (chunk.starts_with('#') || chunk.starts_with('~')) return true;
  const auto dot = chunk.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= chunk.size()) return false;
  const auto extension = chunk.substr(dot + 1);
  return extension.size() <= 5 && std::all_of(extension.begin(), extension.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c));
         });
}

// The English words of a text that the Chinese interface does not keep.
std::vector<std::string> english_in(std::string_view text, const std::set<std::string>& kept) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = std::min(text.find_first_of(" \t\n", at), text.size());
    const auto chunk = text.substr(at, end - at);
    at = end + 1;
    if (chunk.empty() || is_name_or_path(chunk)) continue;
    for (const auto& w : latin_words(chunk)) {
      if (!kept.contains(lower(w)) && !kKeptWords.contains(lower(w))) out.push_back(w);
    }
  }
  return out;
}

class PagesGui : public FrontendGui {
 protected:
  // Clicks each entry in turn, waits for the page to settle and answers the
  // texts it shows in its own language: a text marked as another language's
  // (a font specimen) is left out.
  std::vector<std::string> show(const std::vector<std::string>& entries, const std::string& page_lang) {
    Json steps = Json::array();
    for (const auto& entry : entries) {
      steps.push_back({{"click", "[data-probe=" + entry + "]"}});
      steps.push_back({{"quiet", 150}});
    }
    steps.push_back({{"texts", true}});
    Json out = probe("main", std::move(steps));
    std::vector<std::string> texts;
    if (out.size() != entries.size() * 2 + 1) {
      ADD_FAILURE() << "no answer for " << entries.back();
      return texts;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(out[i * 2]["ok"], true) << entries[i] << " is missing";
    for (const auto& text : out.back()["value"]) {
      const std::string lang = text["lang"].get<std::string>();
      if (lang.empty() || lang.starts_with(page_lang)) texts.push_back(text["text"].get<std::string>());
    }
    return texts;
  }

  void pick(const std::string& setting, const std::string& value, const std::string& attribute,
            const std::string& expected) {
    open_settings("general");
    click("[data-probe=" + setting + "] [data-value=" + value + "]");
    wait_dom("html", [&](const Json& v) { return v[attribute] == expected; });
  }
};

// The artifact's name of a page: "home", "tool-icons", "settings-fonts".
std::string shot_name(const std::string& entry) {
  if (entry.starts_with("nav-tool-")) return entry.substr(4);
  return entry.starts_with("nav-") ? entry.substr(4) : entry;
}

TEST_F(PagesGui, EveryPageInBothLanguagesAndThemesSpeaksOnlyItsLanguage) {
  const fs::path i18n = fs::path(PLOVARIX_SOURCE_DIR) / "frontend/src/shared/i18n";
  std::set<std::string> kept, keys, kept_in_english, english_keys;
  collect(read_json(i18n / "zh.json"), "", kept, keys);
  collect(read_json(i18n / "en.json"), "", kept_in_english, english_keys);
  ASSERT_GT(keys.size(), 100u);
  // The language switch names each language in its own words.
  kept_in_english.insert("中文");
  // The supporters' own names and messages are theirs, in whatever language.
  const Json supporters = read_json(fs::path(PLOVARIX_SOURCE_DIR) / "frontend/public/contributors.json");
  for (const auto& person : supporters["contributors"]) {
    for (const char* field : {"name", "message"}) {
      for (const auto& w : latin_words(person.value(field, ""))) kept.insert(lower(w));
      for (const auto& run : chinese_runs(person.value(field, ""))) kept_in_english.insert(run);
    }
  }

  start();
  // Every page the navigation offers, each settings section included.
  std::vector<std::vector<std::string>> pages;
  for (const auto& entry : names("nav [data-probe^=nav-]")) {
    if (entry != "nav-settings") pages.push_back({entry});
  }
  ASSERT_GE(pages.size(), 10u);
  (void)show({"nav-settings"}, "zh");
  for (const auto& section : names("[data-probe=page-settings] [data-probe^=settings-]")) {
    pages.push_back({"nav-settings", section});
  }
  ASSERT_GE(pages.size(), 20u);

  const fs::path folder = kArtifacts / "screenshots";
  fs::create_directories(folder);
  std::map<std::string, std::vector<std::string>> leaks;
  for (const std::string lang : {"zh", "en"}) {
    pick("language", lang, "lang", lang == "zh" ? "zh-CN" : "en");
    for (const std::string theme : {"light", "dark"}) {
      pick("theme", theme, "theme", theme);
      for (const auto& page : pages) {
        const auto texts = show(page, lang);
        EXPECT_FALSE(texts.empty()) << page.back() << " shows nothing";
        const std::string name = shot_name(page.back()) + "-" + lang + "-" + theme + ".png";
        EXPECT_TRUE(x11_->save_png(main_, folder / name)) << name;
        if (theme != "light") continue;
        const std::string where = shot_name(page.back()) + " (" + lang + ")";
        for (const auto& text : texts) {
          // A key shown instead of its text is missing from the dictionary.
          if (keys.contains(text)) leaks[where].push_back("the key " + text);
          if (lang == "zh") {
            for (const auto& word : english_in(text, kept)) leaks[where].push_back(word + " in \"" + text + "\"");
          } else {
            for (const auto& run : chinese_runs(text)) {
              if (!kept_in_english.contains(run)) leaks[where].push_back(run + " in \"" + text + "\"");
            }
          }
        }
      }
    }
  }
  for (const auto& [page, found] : leaks) {
    std::string list;
    for (const auto& f : found) list += "\n  " + f;
    ADD_FAILURE() << page << " mixes languages:" << list;
  }
}

}  // namespace
