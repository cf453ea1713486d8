#include "pinyin/tables.h"

#include <array>

namespace native::pinyin {
namespace {

#include "pinyin/readings_data.inc"

static_assert(kReadingsTable.size() == kHanCount);
static_assert(kSyllableCount < (1u << kReadingBits));

// The initials follow from the readings, so they are worked out here rather
// than kept as a second generated table that could disagree.
constexpr std::array<std::uint32_t, kHanCount> derive_initials() {
  std::array<std::uint32_t, kHanCount> out{};
  for (std::size_t i = 0; i < kHanCount; ++i) {
    for (unsigned k = 0; k < kMaxReadings; ++k) {
      const unsigned index = reading_field(kReadingsTable[i], k);
      if (index != 0) out[i] |= 1u << (kSyllableTable[index - 1][0] - 'a');
    }
  }
  return out;
}

}  // namespace

constinit const std::array<std::uint32_t, kHanCount> kReadings = kReadingsTable;
constinit const std::array<std::uint32_t, kHanCount> kInitials = derive_initials();

std::span<const std::string_view> syllables() { return kSyllableTable; }

}  // namespace native::pinyin
