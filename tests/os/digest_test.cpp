/*
 * Checks SHA-256 digests against published vectors, by way of the one-shot functions and of the
 * incremental os::Sha256. A stream takes updates from memory or from a file descriptor and is then
 * finished once; after that it refuses both more data and a second finish. The same input must
 * give the same digest however it is cut into pieces.
 */
#include "os/digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "base/hex.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

// The standard SHA-256 test vectors.
constexpr std::string_view kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view k448Bits = "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
constexpr std::string_view kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
// These 56 bytes leave no room in a 64-byte block for the end mark and the 8-byte length, so the
// padding spills into a second block.
constexpr std::string_view k448BitsText = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

TEST(Digest, WholeBufferVectors) {
  const struct {
    std::string_view text;
    std::string_view hex;
  } cases[] = {{"", kEmpty}, {"abc", kAbc}, {k448BitsText, k448Bits}};
  for (const auto& c : cases) {
    EXPECT_EQ(os::sha256_hex(c.text), c.hex) << c.text;
    const auto digest = os::sha256(c.text);
    ASSERT_TRUE(digest);
    EXPECT_EQ(base::hex_encode(*digest), c.hex);
  }
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  EXPECT_EQ(os::sha256_hex(abc), kAbc);
}

TEST(Digest, MillionAStreamedInUnevenPieces) {
  const std::string a(1'000'000, 'a');
  os::Sha256 digest;
  std::size_t at = 0;
  // The pieces run 1, 8, 57, 400, 2801 and so on, up to at most 65,521 bytes, so they meet the
  // 64-byte blocks at changing offsets. The added 1 keeps a piece from being zero, which would
  // stop the loop from advancing.
  for (std::size_t piece = 1; at < a.size(); piece = piece * 7 % 65'521 + 1) {
    const std::size_t n = std::min(piece, a.size() - at);
    ASSERT_TRUE(digest.update(std::string_view(a).substr(at, n)));
    at += n;
  }
  EXPECT_EQ(digest.finish_hex(), kMillionA);
}

TEST(Digest, EmptyStreamAndEmptyUpdates) {
  os::Sha256 digest;
  // A default string_view has a null data pointer, so this covers null with length zero.
  EXPECT_TRUE(digest.update(std::string_view()));
  EXPECT_EQ(digest.finish_hex(), kEmpty);
}

TEST(Digest, FinishedStreamRefusesMore) {
  os::Sha256 digest;
  ASSERT_TRUE(digest.update("abc"));
  EXPECT_EQ(digest.finish_hex(), kAbc);
  EXPECT_FALSE(digest.update("abc"));
  EXPECT_EQ(digest.finish(), std::nullopt);
}

TEST(Digest, MovedStreamGoesOn) {
  os::Sha256 first;
  ASSERT_TRUE(first.update("ab"));
  // The two bytes already hashed must travel with the move, or the result would be the digest of
  // "c" alone.
  os::Sha256 second(std::move(first));
  ASSERT_TRUE(second.update("c"));
  EXPECT_EQ(second.finish_hex(), kAbc);
}

TEST(Digest, FromDescriptorInSmallBlocks) {
  test_support::TempDir dir;
  const auto path = dir.path() / "vector.txt";
  test_support::write_text(path, std::string(k448BitsText));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  os::Sha256 digest;
  // Blocks of 5 don't divide the 56 bytes evenly, which leaves a last block of one byte.
  EXPECT_TRUE(digest.update_from_fd(fd, 5));
  ::close(fd);
  EXPECT_EQ(digest.finish_hex(), k448Bits);
}

TEST(Digest, FromDescriptorReportsAReadError) {
  os::Sha256 digest;
  // Descriptor -1 is never open, so the read fails with EBADF, and the caller gets that code.
  const auto read = digest.update_from_fd(-1, 64);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, EBADF);
}

}  // namespace
