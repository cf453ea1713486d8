/*
 * Checks the hashes behind a result's fingerprint against independent implementations. SipHash13
 * is compared with OpenSSL and with a Python child process over the same sample inputs, and then
 * with itself when its input arrives in pieces. With the hash established, the OpenSSL version
 * serves as the yardstick for an entry's field stream, which the test spells out byte by byte. The
 * last test works out by hand how entry hashes combine into the printed text.
 */
#include "native_runtime/file_search/query/entry_fingerprint.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <chrono>
#include <string>
#include <vector>

#include "os/process.h"

namespace native_runtime::file_search {
namespace {

// OpenSSL's SipHash MAC with one compression round and three final rounds.
std::uint64_t openssl_siphash13(std::string_view bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  unsigned char key[16] = {};
  // Rounds and size have to be given: OpenSSL's own defaults are 2 and 4 rounds and a 16-byte
  // result. The parameters hold pointers to these variables, which must therefore live until the
  // init call.
  unsigned int c_rounds = 1, d_rounds = 3;
  size_t size = 8;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds), OSSL_PARAM_END};
  unsigned char out[8] = {};
  size_t written = 0;
  const bool done = EVP_MAC_init(ctx, key, sizeof key, params) == 1 &&
                    EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1 &&
                    EVP_MAC_final(ctx, out, &written, sizeof out) == 1;
  EVP_MAC_CTX_free(ctx);
  EVP_MAC_free(mac);
  EXPECT_TRUE(done && written == 8);
  std::uint64_t value = 0;
  // The result bytes are little-endian, so the loop starts at the last one: 01 followed by seven
  // zero bytes gives 1.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

// Python's hash of bytes with hashing unseeded: SipHash-1-3 with zero keys,
// as a signed number.
std::vector<std::uint64_t> python_hashes(const std::vector<std::string>& inputs) {
  // Bytes are passed as decimal numbers, so no quoting or text encoding can alter them: the
  // one-byte sample becomes "bytes([1,]),".
  std::string literals;
  for (const auto& input : inputs) {
    literals += "bytes([";
    for (unsigned char c : input) literals += std::to_string(c) + ",";
    literals += "]),";
  }
  os::SpawnOptions options;
  options.program = "python3";
  // The modulus turns Python's signed hash into the unsigned value compared here: -2 becomes
  // 18446744073709551614.
  options.args = {"-S", "-c", "for b in [" + literals + "]: print(hash(b) % (1 << 64))"};
  options.env_set = {{"PYTHONHASHSEED", "0"}};
  options.stdout_mode = os::Stdio::Pipe;
  auto output = os::run_with_deadline(options, std::chrono::seconds(30));
  EXPECT_TRUE(output.has_value());
  std::vector<std::uint64_t> out;
  // An empty list makes the caller's size check stop its test.
  if (!output) return out;
  std::size_t at = 0;
  while (at < output->stdout_bytes.size()) {
    const auto end = output->stdout_bytes.find('\n', at);
    out.push_back(std::stoull(output->stdout_bytes.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

std::vector<std::string> sample_inputs() {
  std::vector<std::string> inputs;
  // SipHash takes in blocks of 8 bytes, so the lengths sit just below, on and above block edges,
  // where the padding of the last block changes.
  for (std::size_t n : {1, 7, 8, 9, 15, 16, 17, 63, 64, 200}) {
    std::string s;
    // Also yields bytes above 0x7F, which would show a sign extension of `char`. For n = 200 the
    // string starts 200, 237, 18.
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + n) & 0xFF);
    inputs.push_back(s);
  }
  return inputs;
}

std::uint64_t ours(std::string_view bytes) {
  SipHash13 hash;
  hash.write(bytes);
  return hash.finish();
}

TEST(SipHash13, AgreesWithOpenSsl) {
  EXPECT_EQ(ours(""), openssl_siphash13(""));
  for (const auto& input : sample_inputs()) EXPECT_EQ(ours(input), openssl_siphash13(input)) << input.size();
}

TEST(SipHash13, AgreesWithPython) {
  const auto inputs = sample_inputs();
  const auto expected = python_hashes(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(ours(inputs[i]), expected[i]) << inputs[i].size();
}

TEST(SipHash13, PiecesHashAsOneStream) {
  const std::string whole = sample_inputs().back();
  // The five single bytes start at the split: from 3 they complete a block exactly, from 13 they
  // run across the edge at 16. At 199 one byte is left, and the check below skips the rest, as
  // `substr(204)` on 200 bytes would throw.
  for (std::size_t split : {0, 1, 3, 8, 13, 199}) {
    SipHash13 hash;
    hash.write(std::string_view(whole).substr(0, split));
    for (char c : std::string_view(whole).substr(split, 5)) hash.write_byte(static_cast<std::uint8_t>(c));
    if (split + 5 < whole.size()) hash.write(std::string_view(whole).substr(split + 5));
    EXPECT_EQ(hash.finish(), ours(whole)) << split;
  }
}

TEST(EntryFingerprint, HashesTheFieldStream) {
  IndexEntry entry = make_index_entry("/x/a.txt", std::nullopt, 1700000000, 1, true).value();
  // The length is given because the literal contains zero bytes. This is the id 1, as eight
  // little-endian bytes.
  std::string stream("\x01\0\0\0\0\0\0\0", 8);
  // Name, parent and extension each end in 0xFF, a byte that UTF-8 text never contains, so
  // neighbouring fields cannot run together.
  stream += "a.txt\xFF/x\xFFtxt\xFF";
  // A missing size is eight zero bytes with no value after them; the time that is present is an
  // eight-byte 1 and then its value. The last byte is the scanned mark.
  stream += std::string(8, '\0');
  stream += std::string("\x01\0\0\0\0\0\0\0", 8);
  const std::uint64_t modified = 1700000000;
  for (int i = 0; i < 8; ++i) stream += static_cast<char>((modified >> (8 * i)) & 0xFF);
  stream += '\x01';
  EXPECT_EQ(entry_fingerprint_hash(entry), openssl_siphash13(stream));
}

TEST(ResultFingerprint, SumAndRotatedXorInHex) {
  ResultFingerprint none;
  EXPECT_EQ(none.text(), "0:0");
  ResultFingerprint one;
  one.add(1);
  // 1 rotated left by 23 bits is 0x800000.
  EXPECT_EQ(one.text(), "1:800000");
  ResultFingerprint wrap;
  wrap.add(0xFFFFFFFFFFFFFFFFull);
  wrap.add(2);
  // The sum wraps: 2^64 - 1 plus 2 is 1. All ones stay the same under rotation, and 2 rotated by
  // 23 is 0x1000000, which clears bit 24.
  EXPECT_EQ(wrap.text(), "1:fffffffffeffffff");
}

}  // namespace
}  // namespace native_runtime::file_search
