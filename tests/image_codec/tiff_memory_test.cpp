/*
 * Drives the in-memory stream and file wrapper that let libtiff read a TIFF from a byte array.
 * Each table row gets a fresh stream, is moved to a start position, performs one seek or read, and
 * is then checked for both the returned value and the position left behind. The last test opens
 * damaged files and checks that an error text remains after the refusal.
 */
#include "image_codec/tiff_memory.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <vector>

namespace {

using image_codec::TiffMemoryStream;

constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
// libtiff hands a negative distance as its two's complement.
constexpr std::uint64_t back(std::uint64_t n) { return ~n + 1; }

// Each byte equals its own index, so the values a read returns also show where it began.
const std::array<std::uint8_t, 10> kBytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST(TiffMemoryStream, SeeksStayBetweenZeroAndTheLargestSignedOffset) {
  struct Case {
    const char* name;
    std::uint64_t from;
    std::uint64_t offset;
    int whence;
    std::optional<std::uint64_t> to;  // none: refused, the position stays
  };
  // Offsets arrive unsigned and are judged as signed. From 4, back(4) wraps the sum to 0 and is
  // accepted, while back(5) would give -1 and is refused. kMax + 1 is 2^63, which read as signed
  // is the most negative distance.
  const std::vector<Case> cases{
      {"set to the start", 4, 0, SEEK_SET, 0},
      {"set to the end", 0, 10, SEEK_SET, 10},
      {"set past the end", 0, 11, SEEK_SET, 11},
      {"set to the largest offset", 0, kMax, SEEK_SET, kMax},
      {"set beyond the largest offset", 3, kMax + 1, SEEK_SET, std::nullopt},
      {"set to minus one", 3, back(1), SEEK_SET, std::nullopt},
      {"forward from here", 4, 3, SEEK_CUR, 7},
      {"back to the start", 4, back(4), SEEK_CUR, 0},
      {"back before the start", 4, back(5), SEEK_CUR, std::nullopt},
      {"forward past the largest offset", 1, kMax, SEEK_CUR, std::nullopt},
      {"back by the most negative distance", 4, kMax + 1, SEEK_CUR, std::nullopt},
      {"the end", 0, 0, SEEK_END, 10},
      {"back from the end", 0, back(1), SEEK_END, 9},
      {"back from the end before the start", 2, back(11), SEEK_END, std::nullopt},
      {"from the end to the largest offset", 0, kMax - 10, SEEK_END, kMax},
      {"from the end past the largest offset", 0, kMax - 9, SEEK_END, std::nullopt},
      {"an unknown whence", 5, 1, 7, std::nullopt},
  };
  for (const Case& c : cases) {
    TiffMemoryStream stream(kBytes);
    ASSERT_EQ(stream.seek(c.from, SEEK_SET), c.from) << c.name;
    EXPECT_EQ(stream.seek(c.offset, c.whence), c.to) << c.name;
    // A refused seek must leave the position alone, so the expected value falls back to the
    // starting one.
    EXPECT_EQ(stream.position(), c.to.value_or(c.from)) << c.name;
  }
}

TEST(TiffMemoryStream, ReadsStopAtTheEnd) {
  struct Case {
    const char* name;
    std::uint64_t from;
    std::int64_t size;
    std::vector<std::uint8_t> got;
  };
  // Starting beyond the end is legal and yields nothing. From 8, a request for 5 bytes returns
  // only 8 and 9.
  const std::vector<Case> cases{
      {"inside", 2, 3, {2, 3, 4}},
      {"across the end", 8, 5, {8, 9}},
      {"everything asked of the largest size", 0, std::numeric_limits<std::int64_t>::max(),
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"at the end", 10, 4, {}},
      {"past the end", 12, 4, {}},
      {"far past the end", kMax, 4, {}},
      {"nothing asked", 3, 0, {}},
      {"a negative size", 3, -1, {}},
  };
  for (const Case& c : cases) {
    TiffMemoryStream stream(kBytes);
    ASSERT_EQ(stream.seek(c.from, SEEK_SET), c.from) << c.name;
    // 0xEE does not occur in kBytes, so an untouched byte is recognisable. The longest read gives
    // 10 bytes, which keeps out[count] inside the 16.
    std::vector<std::uint8_t> out(16, 0xEE);
    const std::uint64_t count = stream.read(out.data(), c.size);
    ASSERT_EQ(count, c.got.size()) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(count)), c.got)
        << c.name;
    EXPECT_EQ(out[count], 0xEE) << c.name << ": wrote past what it counted";
    EXPECT_EQ(stream.position(), c.from + count) << c.name;
  }
  TiffMemoryStream empty(std::span<const std::uint8_t>{});
  std::uint8_t byte = 0;
  EXPECT_EQ(empty.read(&byte, 1), 0u);
  EXPECT_EQ(empty.seek(0, SEEK_END), 0u);
}

TEST(TiffMemoryFile, RefusedBytesKeepLibtiffsFirstReason) {
  const std::vector<std::vector<std::uint8_t>> refused{
      {},
      {'I', 'I'},
      {'X', 'Y', '*', 0, 8, 0, 0, 0},
      // A BigTIFF whose first directory lies beyond any signed offset.
      {'I', 'I', 43, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
  };
  for (const auto& bytes : refused) {
    image_codec::TiffMemoryFile file(bytes);
    // After a failed open there must be no handle, yet the message must still be readable from the
    // file object.
    EXPECT_FALSE(file.open(1u << 20)) << bytes.size();
    EXPECT_EQ(file.tiff(), nullptr);
    EXPECT_FALSE(file.first_error().empty()) << bytes.size();
  }
}

}  // namespace
