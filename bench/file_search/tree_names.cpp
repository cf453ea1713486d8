/*
 * Builds names by drawing from small tables with a generator the caller passes in. A file name
 * first draws its kind, then a stem from the matching helper, and mostly a weighted extension;
 * folder names pick from fewer shapes. The generator is the only state, and every draw advances
 * it, so adding, removing or moving a draw changes all names that follow for the same seed.
 */
#include "tree_names.h"

#include <array>

namespace bench_file_search {
namespace {

// None of these holds "hy" or "huiyi", so the pinyin queries meet only the
// CJK names in the ASCII part of the tree.
constexpr std::array<std::string_view, 64> kWords{
    "report",  "budget",  "invoice", "photo",   "summary", "archive", "backup",  "draft",   "final",   "notes",
    "meeting", "project", "design",  "contract", "client", "market",  "sales",   "travel",  "family",  "music",
    "video",   "scan",    "resume",  "letter",  "plan",    "review",  "test",    "build",   "source",  "module",
    "config",  "server",  "profile",  "data",    "export",  "import",  "image",   "thumb",   "screen",  "record",
    "lesson",  "course",  "slides",  "paper",   "thesis",  "chart",   "table",   "sheet",   "order",   "receipt",
    "account", "tax",     "salary",  "team",    "weekly",  "monthly", "annual",  "quarter", "index",   "main",
    "util",    "parser",  "widget",  "readme"};

// Every entry is two characters, six bytes in UTF-8. Initials need not be unique: "sj" stands for
// both 数据 and 设计, so a query by those letters can meet names of either.
constexpr std::array<CjkWord, 30> kCjkWords{{
    {"报告", "baogao", "bg"},   {"文档", "wendang", "wd"},  {"会议", "huiyi", "hy"},    {"照片", "zhaopian", "zp"},
    {"中国", "zhongguo", "zg"}, {"项目", "xiangmu", "xm"},  {"工作", "gongzuo", "gz"},  {"计划", "jihua", "jh"},
    {"总结", "zongjie", "zj"},  {"数据", "shuju", "sj"},    {"视频", "shipin", "sp"},   {"音乐", "yinyue", "yy"},
    {"合同", "hetong", "ht"},   {"发票", "fapiao", "fp"},   {"设计", "sheji", "sj"},    {"学习", "xuexi", "xx"},
    {"资料", "ziliao", "zl"},   {"笔记", "biji", "bj"},     {"备份", "beifen", "bf"},   {"客户", "kehu", "kh"},
    {"财务", "caiwu", "cw"},    {"市场", "shichang", "sc"}, {"图片", "tupian", "tp"},   {"预算", "yusuan", "ys"},
    {"通知", "tongzhi", "tz"},  {"简历", "jianli", "jl"},   {"课程", "kecheng", "kc"},  {"旅行", "lvxing", "lx"},
    {"家庭", "jiating", "jt"},  {"年度", "niandu", "nd"},
}};

// Extensions by weight; "" is a name without one.
struct Weighted {
  std::string_view extension;
  unsigned weight;
};
// The weights add up to 100, so each reads as a percentage. extension() sums them itself, so a
// changed weight needs no other edit.
constexpr std::array<Weighted, 14> kExtensions{{{"jpg", 14}, {"png", 8}, {"pdf", 8}, {"docx", 6}, {"txt", 10},
                                                {"mp3", 5}, {"mp4", 4}, {"zip", 4}, {"cpp", 6}, {"h", 6},
                                                {"js", 7}, {"json", 6}, {"md", 5}, {"", 11}}};

// The order matters: number suffixes and folder names draw from the first three only, so they are
// never joined by a dot or by nothing. New separators belong at the end.
constexpr std::array<std::string_view, 5> kSeparators{"_", "-", " ", ".", ""};

std::string_view word(SeededRandom& random) { return kWords[random.below(kWords.size())]; }
const CjkWord& cjk(SeededRandom& random) { return kCjkWords[random.below(kCjkWords.size())]; }

// Leaves 60% as they are, capitalises the first letter of 25%, all letters of 5%, and every third
// letter of the last 10%, where "report" becomes "RepOrt". The text must begin with a lower-case
// ASCII letter, as every entry of kWords does, because the first-letter case does not check.
std::string cased(std::string_view text, SeededRandom& random) {
  std::string out(text);
  const auto roll = random.below(100);
  if (roll < 60) return out;
  if (roll < 85) {
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  } else if (roll < 90) {
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  } else {
    for (std::size_t i = 0; i < out.size(); i += 3)
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

// One of four equally likely shapes: a year from 1990 to 2026, a number below 100, a copy mark
// from "(1)" to "(9)", or a number below 100000. None is padded with zeros.
std::string number(SeededRandom& random) {
  switch (random.below(4)) {
    case 0: return std::to_string(1990 + random.below(37));
    case 1: return std::to_string(random.below(100));
    case 2: return "(" + std::to_string(1 + random.below(9)) + ")";
    default: return std::to_string(random.below(100000));
  }
}

std::string ascii_stem(SeededRandom& random) {
  std::string stem = cased(word(random), random);
  const auto words = 1 + random.below(3);
  // Drawn once, so all words of a stem are joined alike, as in "report-Budget-notes"; the empty
  // separator runs them together.
  const auto separator = kSeparators[random.below(kSeparators.size())];
  for (std::uint64_t i = 1; i < words; ++i) {
    stem += separator;
    stem += cased(word(random), random);
  }
  if (random.chance(35)) {
    stem += kSeparators[random.below(3)];
    stem += number(random);
  }
  if (random.chance(3)) stem += " copy";
  return stem;
}

// Always holds at least one CJK word. One shape in six is that word alone; the others add a second
// word, a year, a number, or an ASCII word in front, as in "report-报告".
std::string cjk_stem(SeededRandom& random) {
  const auto& first = cjk(random);
  std::string stem(first.text);
  switch (random.below(6)) {
    case 0: break;
    case 1: stem += cjk(random).text; break;
    case 2: stem += "_" + std::to_string(2000 + random.below(27)); break;
    case 3: stem = std::string(word(random)) + "-" + stem; break;
    case 4: stem += " " + std::to_string(random.below(1000)); break;
    default: stem = std::to_string(2000 + random.below(27)) + stem + std::to_string(random.below(10)); break;
  }
  return stem;
}

std::string long_stem(SeededRandom& random) {
  // Between 180 and 249 bytes, which leaves room for the longest extension, five bytes such as
  // ".docx", within 255.
  const auto target = 180 + random.below(70);
  std::string stem = cased(word(random), random);
  while (stem.size() < target) {
    stem += random.chance(50) ? "_" : " ";
    stem += cased(word(random), random);
  }
  // The loop can overshoot by part of a word. Cutting at a byte is harmless here because the stem
  // is pure ASCII and no character can be split.
  stem.resize(target);
  return stem;
}

std::string extension(SeededRandom& random) {
  unsigned total = 0;
  for (const auto& e : kExtensions) total += e.weight;
  // Walks the table, taking each weight off the roll until it falls inside one. A roll of 25
  // passes jpg (25 - 14 = 11) and png (11 - 8 = 3), then 3 is below 8 and gives ".pdf".
  auto roll = random.below(total);
  for (const auto& e : kExtensions) {
    if (roll < e.weight) {
      if (e.extension.empty()) return {};
      std::string out = "." + std::string(e.extension);
      // One in twenty is written in capitals, such as ".JPG", so that extension matching meets
      // both cases.
      if (random.chance(5))
        for (char& c : out) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      return out;
    }
    roll -= e.weight;
  }
  return {};
}

}  // namespace

// The span points at a constant table, so it stays valid for the whole program.
std::span<const CjkWord> cjk_words() { return kCjkWords; }

std::string folder_name(SeededRandom& random) {
  // Cases 0 to 3 take a tenth each: a CJK word, one with a number, a year, a hidden folder. The
  // remaining six tenths are one or two ASCII words.
  switch (random.below(10)) {
    case 0: return std::string(cjk(random).text);
    case 1: return std::string(cjk(random).text) + std::to_string(random.below(100));
    case 2: return std::to_string(1990 + random.below(37));
    case 3: return "." + std::string(word(random));
    default: {
      std::string name = cased(word(random), random);
      if (random.chance(40)) {
        name += kSeparators[random.below(3)];
        name += cased(word(random), random);
      }
      return name;
    }
  }
}

std::string file_name(SeededRandom& random) {
  // The limits are cumulative: 15% CJK, 10% numbered, 2% dotfiles, 1% long names, and the
  // remaining 72% ordinary ASCII stems. A roll of 26, for example, gives a dotfile.
  const auto roll = random.below(100);
  if (roll < 15) return cjk_stem(random) + extension(random);
  if (roll < 25) {
    const char* prefix = random.chance(80) ? "file" : "File";
    return prefix + std::to_string(1 + random.below(10000)) + extension(random);
  }
  if (roll < 27) {
    std::string name = "." + std::string(word(random));
    if (random.chance(30)) name += extension(random);
    return name;
  }
  if (roll < 28) {
    std::string name = long_stem(random) + extension(random);
    if (name.size() > 255) name.resize(255);
    return name;
  }
  return ascii_stem(random) + extension(random);
}

}  // namespace bench_file_search
