#pragma once
// The file and folder names of the synthetic tree, drawn from one seeded
// generator whose output is the same on every machine (no standard
// distribution is used: their results differ between libraries).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bench_file_search {

// SplitMix64: fixed output for a seed, cheap, good enough for shapes of trees.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. bound-1 (bound > 0).
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  std::uint64_t state_;
};

// The CJK words every CJK name is built from, with their readings: the
// pinyin queries and their literal forms come from this table.
struct CjkWord {
  std::string_view text;
  std::string_view pinyin;
  std::string_view initials;
};
std::span<const CjkWord> cjk_words();

// A folder name (ASCII words, numbers, some CJK), at most 64 bytes.
std::string folder_name(SeededRandom& random);
// A file name: words, numbered names, mixed case, dotfiles, blanks, long
// names up to 255 bytes, weighted extensions, and about 15% CJK names.
std::string file_name(SeededRandom& random);

}  // namespace bench_file_search
