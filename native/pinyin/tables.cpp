/*
 * Publishes the included tables under external linkage and checks at compile time that both have
 * one entry per code point of the range.
 */
#include "pinyin/tables.h"

#include <array>

namespace native::pinyin {
namespace {

#include "pinyin/tables_data.inc"

static_assert(kReadingsTable.size() == kHanCount && kInitialsTable.size() == kHanCount);
// Indices are 1-based and 0 marks an empty field, so a 10-bit field reaches 1023 syllables at
// most.
static_assert(kSyllableCount < (1u << kReadingBits));

}  // namespace

constinit const std::array<std::uint32_t, kHanCount> kReadings = kReadingsTable;
constinit const std::array<std::uint32_t, kHanCount> kInitials = kInitialsTable;

std::span<const std::string_view> syllables() { return kSyllableTable; }

}  // namespace native::pinyin
