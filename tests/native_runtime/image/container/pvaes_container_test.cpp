// The password container on real files: the exact bytes it writes, read back
// by an independent Python reader and the argon2 program; every refusal of a
// damaged container; the names it publishes under; and what a cancelled,
// failed or changing job leaves behind (nothing).
#include "native_runtime/image/container/pvaes_container.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "native_runtime/image/image_fixtures.h"
#include "payload/json.h"
#include "support/file_text.h"
#include "support/special_inputs.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using namespace native_runtime::image;
using test_support::read_text;
using image_test::run_tool;
using test_support::write_text;

// The Debian interpreter, which has the Debian modules.
const std::string kPython = "/usr/bin/python3";
const std::string kReference = std::string(PLOVARIX_SOURCE_DIR) + "/tests/native_runtime/image/container/pvaes_reference.py";

// A linear congruential generator in wrapping 32-bit arithmetic, so the same size and seed give
// the same bytes on each run. With seed 7 the first state is 3429651764, and its bits 16 to 23
// give the byte 0x6C.
std::string pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::string out(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    // The byte comes from the middle of the state because the low bits of such a generator repeat
    // after a short period.
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Jobs read from one folder and publish into another, so names() shows exactly what a job left
// behind. encrypt() and decrypt() both go through job(), which records progress events and shares
// one cancel flag among all jobs of a test.
class Container : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in);
    fs::create_directories(out);
  }

  base::Result<ContainerFileResult> encrypt(const fs::path& input, const std::string& password = "secret",
                                            const ContainerHooks* hooks = nullptr) {
    return encrypt_pvaes_container(job(input, password, hooks));
  }
  base::Result<ContainerFileResult> decrypt(const fs::path& input, const std::string& password = "secret",
                                            const ContainerHooks* hooks = nullptr) {
    return decrypt_pvaes_container(job(input, password, hooks));
  }

  // The fields are filled by position and must follow the order of ContainerJob. The folder is
  // read from the member out at each call, so a test can redirect later jobs by assigning to it. A
  // null hooks pointer means an ordinary run.
  ContainerJob job(const fs::path& input, const std::string& password, const ContainerHooks* hooks) {
    return ContainerJob{home.env(),
                        [this](std::string_view event, std::string_view payload) -> base::Status {
                          EXPECT_EQ(event, "tool-operation-progress");
                          events.push_back(payload::Json::parse(payload));
                                             raw.emplace_back(payload);
                          return base::ok();
                        },
                        input.string(),
                        out.string(),
                        os::SecretBytes(password),
                        "op-1",
                        cancel,
                        hooks};
  }

  // Hidden files are listed too, so a forgotten temporary makes an emptiness check fail. The names
  // are sorted because directory iteration has no fixed order.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(out)) found.push_back(e.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  // Comes before the two folder paths, whose initialisers use it.
  test_support::TempHome home{"pvaes"};
  fs::path in = home.documents() / "in";
  fs::path out = home.documents() / "out";
  // The flag stays raised once set. A test that cancels one job must lower it before it expects
  // another to succeed.
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::vector<payload::Json> events;
  std::vector<std::string> raw;  // as emitted, keys in their order
};

TEST_F(Container, WritesTheExactFormatThatIndependentToolsRead) {
  // One byte more than a full chunk of 1 MiB, which forces a second chunk holding a single byte.
  const std::string plain = pattern_bytes(1'048'577);
  write_text(in / "big.bin", plain);
  ContainerHooks hooks;
  // Fixed values in place of the usual choice make the header predictable to the byte. The salt is
  // printable so that it can also be given to the argon2 program as an argument.
  hooks.choose_salt_and_nonce = [](PvaesSalt& salt, PvaesNonce& nonce) {
    const std::string printable = "printable-salt16";
    std::copy(printable.begin(), printable.end(), salt.begin());
    for (std::size_t k = 0; k < nonce.size(); ++k) nonce[k] = static_cast<std::uint8_t>(0xA0 + k);
  };
  auto result = encrypt(in / "big.bin", "correct horse", &hooks);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output_path, (out / "big.bin.pvaes").string());
  EXPECT_EQ(result->bytes, 1'048'674u);
  const std::string container = read_text(out / "big.bin.pvaes");
  // A header of 57 bytes, then for each chunk a length of 4, the ciphertext and a tag of 16. That
  // makes 57 + 1'048'596 + 21 = 1'048'674.
  ASSERT_EQ(container.size(), 57u + (4 + 1'048'576 + 16) + (4 + 1 + 16));
  // In order: magic and version, chunk size, plaintext size, memory in KiB, iterations, lanes,
  // salt and base nonce, with numbers little-endian. Bytes 00 4C 00 00 are 0x4C00 = 19456 KiB. The
  // explicit lengths keep the zero bytes, at which a plain literal would end.
  const std::string expected_head = std::string("PVAE\x03", 5) + std::string("\x00\x00\x10\x00", 4) +
                                    std::string("\x01\x00\x10\x00\x00\x00\x00\x00", 8) +
                                    std::string("\x00\x4C\x00\x00", 4) + std::string("\x02\x00\x00\x00", 4) +
                                    std::string("\x01\x00\x00\x00", 4) + "printable-salt16" +
                                    "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7\xA8\xA9\xAA\xAB";
  EXPECT_EQ(container.substr(0, 57), expected_head);
  EXPECT_EQ(container.substr(57, 4), std::string("\x00\x00\x10\x00", 4));
  EXPECT_EQ(container.substr(57 + 4 + 1'048'576 + 16, 4), std::string("\x01\x00\x00\x00", 4));

  ASSERT_EQ(events.size(), 2u);
  // Progress counts plaintext bytes: after the first chunk 1048576 of 1048577 are done, just short
  // of 100 percent.
  EXPECT_EQ(raw[0], R"({"operation_id":"op-1","phase":"encrypt","percent":99.99990463265931,)"
                              R"("processed_bytes":1048576,"total_bytes":1048577})");
  EXPECT_EQ(events[1]["percent"], 100.0);

  const fs::path python_out = home.tmp() / "python.out";
  run_tool(kPython, {kReference, "decrypt", (out / "big.bin.pvaes").string(), "correct horse",
                             python_out.string()}, "");
  // Compared as a bool, so a mismatch does not print a megabyte of binary data.
  EXPECT_TRUE(read_text(python_out) == plain);

  // The argon2 program's key opens it too.
  const std::string key = run_tool(
      "argon2", {"printable-salt16", "-id", "-t", "2", "-k", "19456", "-p", "1", "-l", "32", "-r"}, "correct horse");
  // With a key given, the script needs no password, hence the placeholder. The key is 32 bytes in
  // hex, so the first 64 characters are taken and the line end after them is dropped.
  const fs::path key_out = home.tmp() / "key.out";
  run_tool(kPython, {kReference, "decrypt", (out / "big.bin.pvaes").string(), "unused", key_out.string(),
                             key.substr(0, 64)}, "");
  EXPECT_TRUE(read_text(key_out) == plain);

  // And our own reader round-trips it, with one event per chunk.
  fs::rename(out / "big.bin.pvaes", in / "big.bin.pvaes");
  events.clear();
  raw.clear();
  auto back = decrypt(in / "big.bin.pvaes", "correct horse");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->output_path, (out / "big.bin").string());
  EXPECT_TRUE(read_text(out / "big.bin") == plain);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(raw[1], R"({"operation_id":"op-1","phase":"decrypt","percent":100,)"
                              R"("processed_bytes":1048577,"total_bytes":1048577})");
}

TEST_F(Container, EmptyInputIsTheHeaderAlone) {
  write_text(in / "empty", "");
  auto sealed = encrypt(in / "empty");
  ASSERT_TRUE(sealed) << sealed.error();
  // No plaintext means no chunks, so neither a length nor a tag follows the header.
  EXPECT_EQ(sealed->bytes, 57u);
  EXPECT_TRUE(events.empty());
  fs::rename(out / "empty.pvaes", in / "empty.pvaes");
  // With no chunk there is no tag to verify, so a different password opens the container just as
  // well.
  auto opened = decrypt(in / "empty.pvaes", "any other password");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->bytes, 0u);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"empty"}));
}

// The same refusals for a container of today's version and for one of the
// version before, written by the independent writer.
TEST_F(Container, RefusesEveryDamagedContainerAndLeavesNothing) {
  write_text(in / "three", pattern_bytes(3 * 1'048'576));
  ASSERT_TRUE(encrypt(in / "three"));
  // An undamaged container is kept in memory and its file removed, so the output folder starts
  // empty and each row below edits a fresh copy.
  const std::string ours = read_text(out / "three.pvaes");
  fs::remove(out / "three.pvaes");
  run_tool(kPython, {kReference, "write-v2", (in / "three").string(), "secret", (in / "v2.pvaes").string(), "1048576"},
           "");
  const std::string v2 = read_text(in / "v2.pvaes");
  fs::remove(in / "v2.pvaes");
  ASSERT_EQ(ours[4], 3);
  ASSERT_EQ(v2[4], 2);
  // Equal sizes mean that the offsets used below fit both versions.
  ASSERT_EQ(v2.size(), ours.size());
  // Length field, ciphertext and tag of one full chunk; the plaintext is exactly three of them.
  const std::size_t chunk = 4 + 1'048'576 + 16;

  for (const std::string& good : {ours, v2}) {
    const std::string version = std::to_string(int(good[4]));
    // Writes a little-endian number into a copy of the good container. The offsets used are 5 for
    // the chunk size, 17 for memory, 21 for iterations, 25 for lanes and 57 for the length of the
    // first chunk.
    auto with_u32 = [&](std::size_t at, std::uint32_t v) {
      std::string s = good;
      for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
      return s;
    };
    std::string swapped = good;
    // The first two chunks have the same length, so the exchanged container still parses. What
    // gives it away is authentication, which ties a chunk to its position.
    std::copy(good.begin() + 57 + chunk, good.begin() + 57 + 2 * chunk, swapped.begin() + 57);
    std::copy(good.begin() + 57, good.begin() + 57 + chunk, swapped.begin() + 57 + chunk);
    std::string version0 = good, version4 = good;
    version0[4] = 0;
    version4[4] = 4;
    struct Row {
      std::string name;
      std::string bytes;
      std::string password;
      std::string error;
    };
    // The expected errors separate three kinds of damage: a layout that does not add up, header
    // values that are refused, and chunks that parse but fail to authenticate. The last-chunk-cut
    // row ends cleanly between chunks, yet the header still promises three. 262'145 KiB is one
    // above 256 MiB.
    const std::vector<Row> rows = {
        {"appended", good + "x", "secret", "pvaes:trailing-data"},
        {"cut", good.substr(0, 57 + chunk + 100), "secret", "pvaes:invalid-container"},
        {"cut-before-tag-end", good.substr(0, good.size() - 1), "secret", "pvaes:invalid-container"},
        {"last-chunk-cut", good.substr(0, 57 + 2 * chunk), "secret", "pvaes:invalid-container"},
        {"header-cut", good.substr(0, 40), "secret", "pvaes:invalid-container"},
        {"magic", "PVAF" + good.substr(4), "secret", "pvaes:invalid-container"},
        {"swapped", swapped, "secret", "pvaes:authentication-failed"},
        {"wrong-password", good, "Secret", "pvaes:authentication-failed"},
        {"version0", version0, "secret", "pvaes:unsupported-version"},
        {"version4", version4, "secret", "pvaes:unsupported-version"},
        {"memory", with_u32(17, 262'145), "secret", "pvaes:kdf-params"},
        {"iterations", with_u32(21, 0), "secret", "pvaes:kdf-params"},
        {"lanes", with_u32(25, 9), "secret", "pvaes:kdf-params"},
        {"chunk-size-0", with_u32(5, 0), "secret", "pvaes:invalid-container"},
        {"chunk-over-size", with_u32(57, 1'048'577), "secret", "pvaes:invalid-container"},
        {"chunk-of-zero", with_u32(57, 0), "secret", "pvaes:invalid-container"},
    };
    // Chunks ahead of the damaged one may already have been decrypted when the error is found, so
    // the folder is checked after each row for output and temporaries alike.
    for (const auto& row : rows) {
      write_text(in / (row.name + ".pvaes"), row.bytes);
      auto result = decrypt(in / (row.name + ".pvaes"), row.password);
      ASSERT_FALSE(result) << "version " << version << ": " << row.name;
      EXPECT_EQ(result.error(), row.error) << "version " << version << ": " << row.name;
      EXPECT_TRUE(names().empty()) << "version " << version << ": " << row.name;
    }
  }
  // For decryption a missing file is a read failure, whereas encryption reports it as invalid
  // input.
  EXPECT_EQ(decrypt(in / "missing.pvaes").error(), "pvaes:read-failed");
}

// Whole chunks cut from the end with the recorded size edited to match, or
// any other edit of the header, no longer open as a shorter file.
TEST_F(Container, TodaysVersionRefusesACutWithAnEditedSize) {
  write_text(in / "three", pattern_bytes(3 * 1'048'576));
  ASSERT_TRUE(encrypt(in / "three"));
  const std::string good = read_text(out / "three.pvaes");
  fs::remove(out / "three.pvaes");
  const std::size_t chunk = 4 + 1'048'576 + 16;
  // The string is taken by value, so the edit lands on a copy and the good container stays whole
  // for the next row.
  auto with_u64 = [](std::string s, std::size_t at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
    return s;
  };
  auto with_u32 = [](std::string s, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + k] = static_cast<char>(v >> (8 * k));
    return s;
  };
  // Each row stays consistent on the surface: the two cut files carry a size at offset 9 that
  // matches their remaining chunks, and three iterations are an acceptable setting. The layout and
  // range checks therefore pass, and the refusal has to come from authentication.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"two-of-three", with_u64(good.substr(0, 57 + 2 * chunk), 9, 2 * 1'048'576)},
      {"one-of-three", with_u64(good.substr(0, 57 + chunk), 9, 1'048'576)},
      {"chunk-size-edited", with_u32(good, 5, 2 * 1'048'576)},
      {"kdf-edited", with_u32(good, 21, 3)},
  };
  for (const auto& [name, bytes] : rows) {
    write_text(in / (name + ".pvaes"), bytes);
    auto result = decrypt(in / (name + ".pvaes"));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "pvaes:authentication-failed") << name;
    EXPECT_TRUE(names().empty()) << name;
  }
}

// Each chunk says whether it is the last: a writer that leaves the mark off
// makes a container that does not open.
TEST_F(Container, TheLastChunkIsMarkedFinal) {
  // The container is put together by hand from the library's own parts, since the normal writer
  // cannot be told to leave the mark off. Fields not set here keep their defaults.
  PvaesHeader header;
  header.plaintext_size = 5;
  header.salt.fill(7);
  header.base_nonce.fill(9);
  const std::string password = "secret";
  const std::span<const std::uint8_t> password_bytes(reinterpret_cast<const std::uint8_t*>(password.data()),
                                                     password.size());
  const std::uint8_t plain[5] = {'h', 'e', 'l', 'l', 'o'};
  // The correct mark goes first: it proves that the hand-made container opens, so the failure in
  // the second pass can come from the mark alone.
  for (const bool final : {true, false}) {
    auto cipher = derive_pvaes_key(password_bytes, header.salt, header.memory_kib, header.iterations, header.lanes);
    ASSERT_TRUE(cipher) << cipher.error();
    const auto head = write_pvaes_header(header);
    std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
    // The chunk's length field, 5 in little-endian, has to be in place before seal() appends the
    // ciphertext and tag.
    bytes += std::string("\x05\x00\x00\x00", 4);
    // The additional data binds the header, chunk index 0, length 5 and the final mark. None of
    // the chunk's visible bytes record the mark, so the reader has to work it out and arrive at
    // the same value.
    ASSERT_TRUE(cipher->seal(0, plain, header.base_nonce, pvaes_chunk_additional_data(header, 0, 5, final), bytes));
    write_text(in / "hello.pvaes", bytes);
    auto result = decrypt(in / "hello.pvaes");
    if (final) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(read_text(out / "hello"), "hello");
      fs::remove(out / "hello");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), "pvaes:authentication-failed");
    }
  }
}

TEST_F(Container, OpensAVersionOneContainerWrittenElsewhere) {
  const std::string plain = pattern_bytes(2500, 3);
  write_text(in / "notes.txt", plain);
  run_tool(kPython, {kReference, "write-v1", (in / "notes.txt").string(), "pw", (in / "v1.pvaes").string(),
                             "1000"}, "");
  // Chunks of 1000 split 2500 bytes into 1000, 1000 and 500. Each adds 4 + 16 = 20 bytes to a
  // header of 45, against 57 in today's version.
  ASSERT_EQ(fs::file_size(in / "v1.pvaes"), 45u + 3 * 20 + 2500);
  auto result = decrypt(in / "v1.pvaes", "pw");
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(read_text(out / "v1") == plain);
  EXPECT_EQ(events.size(), 3u);
}

TEST_F(Container, PublishesUnderFreeNamesFromAHiddenTemporary) {
  write_text(in / "photo.jpg", "a picture");
  std::vector<std::string> seen_while_held;
  ContainerHooks hooks;
  // Looks into the output folder while the job is still running, when the temporary exists and the
  // final name does not yet.
  hooks.after_chunk = [&](const fs::path& temporary, std::uint64_t) {
    seen_while_held = names();
    EXPECT_EQ(temporary.parent_path(), out);
  };
  ASSERT_TRUE(encrypt(in / "photo.jpg", "secret", &hooks));
  // A single entry means that the final name is not reserved or visible before the work is
  // complete.
  ASSERT_EQ(seen_while_held.size(), 1u);
  // The temporary's name carries the direction, the process id and 16 hex digits, and the leading
  // dot hides it.
  EXPECT_TRUE(std::regex_match(seen_while_held[0], std::regex("\\.plovarix-encrypt-" + std::to_string(::getpid()) +
                                                              "-[0-9a-f]{16}\\.part")))
      << seen_while_held[0];
  ASSERT_TRUE(encrypt(in / "photo.jpg"));
  // When a name is taken the number goes before the .pvaes suffix, so the second file still counts
  // as a container.
  EXPECT_EQ(names(), (std::vector<std::string>{"photo.jpg.pvaes", "photo.jpg_1.pvaes"}));

  // The two containers are renamed to try an upper-case suffix and a name with no suffix at all.
  fs::rename(out / "photo.jpg.pvaes", in / "photo.jpg.PVAES");
  fs::rename(out / "photo.jpg_1.pvaes", in / "data");
  auto first = decrypt(in / "photo.jpg.PVAES", "secret", &hooks);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(seen_while_held[0], std::regex("\\.plovarix-decrypt-[0-9]+-[0-9a-f]{16}\\.part")));
  auto second = decrypt(in / "photo.jpg.PVAES");
  ASSERT_TRUE(second);
  // Here the number follows the whole name, giving photo.jpg_1 and not photo_1.jpg.
  EXPECT_EQ(second->output_path, (out / "photo.jpg_1").string());
  EXPECT_EQ(second->bytes, 9u);
  ASSERT_TRUE(decrypt(in / "data"));
  // An input without the .pvaes suffix has nothing to strip, so .bin is added to its name.
  EXPECT_EQ(names(), (std::vector<std::string>{"data.bin", "photo.jpg", "photo.jpg_1"}));
  EXPECT_EQ(read_text(out / "data.bin"), "a picture");
}

TEST_F(Container, NamesFromPaths) {
  EXPECT_EQ(encrypted_output_stem("/a/report.pdf"), "report.pdf");
  // The byte 0xFF cannot occur in valid UTF-8, so a fixed name stands in for the whole file name.
  EXPECT_EQ(encrypted_output_stem("/a/\xFF.pdf"), "encrypted");
  EXPECT_EQ(decrypted_output_name("/a/report.pdf.pvaes"), "report.pdf");
  // The suffix is matched without regard to case, and the rest of the name keeps its own.
  EXPECT_EQ(decrypted_output_name("/a/Report.PDF.PvAeS"), "Report.PDF");
  EXPECT_EQ(decrypted_output_name("/a/archive.dat"), "archive.dat.bin");
  EXPECT_EQ(decrypted_output_name("/a/\xFF.pvaes"), "decrypted.bin");
}

TEST_F(Container, AnInputThatChangesSizeWhileReadPublishesNothing) {
  for (const bool grow : {true, false}) {
    // Written anew for each pass, because the hook of the pass before has changed the file's size.
    write_text(in / "moving", pattern_bytes(3 * 1'048'576));
    ContainerHooks hooks;
    // The size changes between reads, after the job has begun. The header records the plaintext
    // size, so a container finished from a longer or shorter input would contradict it.
    hooks.before_read = [&](std::uint64_t read) {
      if (read != 1) return;
      if (grow) {
        // The temporary stream closes at the end of this statement, so the extra bytes are in the
        // file before the job reads on.
        std::ofstream(in / "moving", std::ios::app) << "more";
      } else {
        // Leaves ten bytes after the first MiB, so the input runs out within its second chunk.
        fs::resize_file(in / "moving", 1'048'576 + 10);
      }
    };
    auto result = encrypt(in / "moving", "secret", &hooks);
    ASSERT_FALSE(result) << grow;
    EXPECT_EQ(result.error(), "pvaes:read-failed") << grow;
    EXPECT_TRUE(names().empty()) << grow;
  }
}

TEST_F(Container, CancelledJobsLeaveNothing) {
  write_text(in / "three", pattern_bytes(3 * 1'048'576));
  ContainerHooks hooks;
  // Chunks are numbered from 0, so the flag goes up when the first of three is done.
  hooks.after_chunk = [&](const fs::path&, std::uint64_t chunk) {
    if (chunk == 0) cancel->store(true);
  };
  EXPECT_EQ(encrypt(in / "three", "secret", &hooks).error(), "tool-operation:cancelled");
  // The first chunk was reported and the second never was, so the flag is looked at between chunks
  // and not just at the start.
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(names().empty());

  // Lowered again because the next job shares this flag and has to finish to supply a container
  // for decryption.
  cancel->store(false);
  ASSERT_TRUE(encrypt(in / "three"));
  fs::rename(out / "three.pvaes", in / "three.pvaes");
  events.clear();
  raw.clear();
  EXPECT_EQ(decrypt(in / "three.pvaes", "secret", &hooks).error(), "tool-operation:cancelled");
  EXPECT_EQ(events.size(), 1u);
  EXPECT_TRUE(names().empty());
}

TEST_F(Container, RefusesFoldersAndBadOutputFolders) {
  write_text(in / "a", "x");
  EXPECT_EQ(encrypt(in).error(), "pvaes:invalid-input");
  EXPECT_EQ(encrypt(in / "missing").error(), "pvaes:invalid-input");
  // The path would resolve to a plain folder inside the home, but one that contains a parent step
  // is refused as written.
  out = home.documents() / "x" / ".." / "y";
  EXPECT_EQ(encrypt(in / "a").error(), "pvaes:output-dir");
  out = "";
  // The input is not a container either, so this error also shows that the folder is judged before
  // the contents.
  EXPECT_EQ(decrypt(in / "a").error(), "pvaes:output-dir");
}

TEST_F(Container, AFifoOrADeviceIsRefusedAtOnceInBothDirections) {
  const fs::path fifo = in / "fifo";
  // Opening a fifo for reading normally blocks until a writer appears, so a job that simply opened
  // its input would hang here.
  test_support::make_fifo(fifo);
  ContainerHooks hooks;
  // Stops a job that reads on: the zero device once gave chunks without end.
  hooks.after_chunk = [&](const fs::path&, std::uint64_t) { cancel->store(true); };
  for (const fs::path& path : {fifo, fs::path(test_support::kZeroDevice)}) {
    for (const bool encrypting : {true, false}) {
      // Run on another thread so that a job stuck on the fifo can be released and shows up as a
      // failure instead of blocking the whole test program.
      auto job = std::async(std::launch::async, [&] {
        return encrypting ? encrypt(path, "secret", &hooks) : decrypt(path, "secret", &hooks);
      });
      auto result = test_support::answer_or_release(job, [&] { cancel->store(true); }, fifo);
      ASSERT_FALSE(result) << path << encrypting;
      EXPECT_EQ(result.error(), "pvaes:invalid-input") << path << encrypting;
    }
  }
  // Decryption looks at the flag before its open, which is then never reached.
  cancel->store(true);
  auto job = std::async(std::launch::async, [&] { return decrypt(fifo, "secret", &hooks); });
  EXPECT_EQ(test_support::answer_or_release(job, [&] { cancel->store(true); }, fifo).error(),
            "tool-operation:cancelled");
  // Holds for all the jobs above: none of them processed a chunk or left a file.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(names().empty());
}

TEST_F(Container, EncryptionFollowsALinkDecryptionTakesOnlyTheFileItself) {
  write_text(in / "real.txt", "linked words");
  fs::create_symlink(in / "real.txt", in / "link.txt");
  auto sealed = encrypt(in / "link.txt");
  ASSERT_TRUE(sealed) << sealed.error();
  // The output is named after the link, although the bytes come from the file it points to.
  EXPECT_EQ(fs::path(sealed->output_path).filename(), "link.txt.pvaes");
  fs::rename(sealed->output_path, in / "sealed.pvaes");
  fs::create_symlink(in / "sealed.pvaes", in / "sealed-link.pvaes");
  // The same container opens under its real path just below, so the link itself is the reason for
  // this refusal.
  EXPECT_EQ(decrypt(in / "sealed-link.pvaes").error(), "pvaes:invalid-input");
  auto opened = decrypt(in / "sealed.pvaes");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(read_text(opened->output_path), "linked words");
}

}  // namespace
