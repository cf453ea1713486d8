/*
 * Checks the digest routines that decide whether a downloaded file may be kept. The lower level
 * hashes a file and words its own errors; the verifying and finishing steps above it answer true
 * or false, delete a file whose content is wrong, and report storage trouble as one fixed code.
 * Each test works on real files in its own temporary folder, so what remains on disk is checked
 * along with the result.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures/download_server/download_server.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/errors.h"
#include "platform/dependency_download/part_file.h"

namespace {

namespace dd = platform::dependency_download;
using download_test::TempDir;
using download_test::write_file;

constexpr const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(Sha256FileHex, DigestsAndErrors) {
  TempDir dir;
  write_file(dir.path() / "abc", "abc");
  EXPECT_EQ(dd::sha256_file_hex(dir.path() / "abc").value(), kAbcDigest);
  // Larger than one 1 MiB block.
  write_file(dir.path() / "big", std::string((1 << 20) + 7, 'x'));
  EXPECT_EQ(dd::sha256_file_hex(dir.path() / "big").value().size(), 64u);
  EXPECT_EQ(dd::sha256_file_hex(dir.path() / "missing").error(),
            "Cannot open model file: No such file or directory (os error 2)");
  // A directory can be opened for reading on Linux and fails at the first read, hence a different
  // message from the missing file.
  EXPECT_EQ(dd::sha256_file_hex(dir.path()).error(), "Cannot read model file: Is a directory (os error 21)");
}

TEST(VerifyFileDigest, MatchKeepsMismatchDeletes) {
  TempDir dir;
  const auto file = dir.path() / "abc";
  write_file(file, "abc");
  EXPECT_TRUE(dd::verify_file_digest(file, kAbcDigest).value());
  EXPECT_TRUE(std::filesystem::exists(file));

  // The digest is compared case-sensitively. The same value in capitals counts as a mismatch, and
  // the file is deleted although its content is right.
  std::string upper = kAbcDigest;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(dd::verify_file_digest(file, upper).value());
  EXPECT_FALSE(std::filesystem::exists(file));

  // A file that cannot be read is an error, not a false result, so callers can tell it from a
  // mismatch.
  EXPECT_EQ(dd::verify_file_digest(dir.path() / "missing", kAbcDigest).error(), "dependency-download:storage");
}

TEST(IsUsableSha256, RefusesPlaceholders) {
  // A usable digest has 64 lowercase hex digits that are not all zero. The cases below break the
  // length, the zero rule and the case in turn.
  EXPECT_TRUE(dd::is_usable_sha256(kAbcDigest));
  EXPECT_FALSE(dd::is_usable_sha256(""));
  EXPECT_FALSE(dd::is_usable_sha256(std::string(64, '0')));
  EXPECT_FALSE(dd::is_usable_sha256(std::string(kAbcDigest).substr(1)));
  std::string upper = kAbcDigest;
  upper[0] = 'B';
  EXPECT_FALSE(dd::is_usable_sha256(upper));
}

TEST(FinishDependencyDownload, Table) {
  TempDir dir;
  const auto part = dir.path() / "x.part";
  // Absent.
  EXPECT_FALSE(dd::finish_dependency_download(part, kAbcDigest, 3).value());
  // Shorter and longer files are left alone.
  write_file(part, "ab");
  // The size is compared before the content: two or four bytes against an expected three return
  // false without deleting, so a partial download survives.
  EXPECT_FALSE(dd::finish_dependency_download(part, kAbcDigest, 3).value());
  write_file(part, "abcd");
  EXPECT_FALSE(dd::finish_dependency_download(part, kAbcDigest, 3).value());
  EXPECT_EQ(download_test::read_file(part), "abcd");
  // Complete and right.
  write_file(part, "abc");
  EXPECT_TRUE(dd::finish_dependency_download(part, kAbcDigest, 3).value());
  // Complete and wrong: deleted.
  write_file(part, "abd");
  // "abd" has the expected three bytes, so it takes the digest to tell it from "abc".
  EXPECT_FALSE(dd::finish_dependency_download(part, kAbcDigest, 3).value());
  EXPECT_FALSE(std::filesystem::exists(part));
  // Not a plain file.
  std::filesystem::create_directory(part);
  EXPECT_EQ(dd::finish_dependency_download(part, kAbcDigest, 3).error(), "dependency-download:storage");
  std::filesystem::remove(part);
  write_file(dir.path() / "target", "abc");
  std::filesystem::create_symlink(dir.path() / "target", part);
  // The link's target has the right size and content, so the refusal shows that the link itself is
  // examined and not followed.
  EXPECT_EQ(dd::finish_dependency_download(part, kAbcDigest, 3).error(), "dependency-download:storage");
  std::filesystem::remove(part);
  ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
  // An expected size of 0 keeps the size check from explaining the result. Opening a FIFO for
  // reading normally blocks until a writer appears, so its type has to be checked before it is
  // opened.
  EXPECT_EQ(dd::finish_dependency_download(part, kAbcDigest, 0).error(), "dependency-download:storage");
}

}  // namespace
