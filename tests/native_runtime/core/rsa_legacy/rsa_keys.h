/*
 * Makes RSA keys with the openssl tool, reads each PEM file back for its numbers, and uses the
 * same tool to encrypt and decrypt. test_key generates on the first request for a size and hands
 * out references into a map that lives as long as the process. The helpers after it take such a
 * key, pass on its PEM file and hand over their input as a file in the same folder. A run of the
 * tool that fails throws, so output that reaches a test comes from a successful run.
 */
#pragma once
// Test keys made by `openssl genrsa`, with their numbers in the Base64url
// form of the command's "key" argument, and the openssl command line as an
// independent peer for encryption and decryption.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/process.h"
#include "payload/base64.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace rsa_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

struct TestKey {
  fs::path pem;
  std::string n, e, p, q;  // Base64url, no padding
  // The modulus with its most significant byte first, so a change to the last byte changes whether
  // it is odd.
  Bytes n_bytes;
};

inline std::string read_file(const fs::path& path) { return test_support::read_text(path); }

// Replaces what was there; the input files below keep one name per process and are written anew
// for each call.
inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// One folder per test process for the key files, removed at exit.
inline const fs::path& key_folder() {
  static const test_support::TempDir folder("rsa-test");
  return folder.path();
}

// Throws when the run gives no result and when the exit status is missing or not a success, so
// callers can use the output without a check of their own.
inline os::RunOutput run_openssl(std::vector<std::string> args, std::string_view input = {}) {
  auto out = os::run_with_deadline({.program = "openssl", .args = std::move(args)}, std::chrono::seconds(60), input);
  if (!out) throw std::runtime_error("openssl: " + out.error());
  if (!out->status || !out->status->success()) throw std::runtime_error("openssl failed: " + out->stderr_bytes);
  return std::move(*out);
}

// EVP_PKEY_get_bn_param allocates the number because bn starts as null, so it is freed here.
// BN_num_bytes gives the shortest length, without leading zeros: 65537 becomes the three bytes 1,
// 0, 1.
inline Bytes bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) throw std::runtime_error(std::string("no ") + name);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

// Generated once per size and process.
inline const TestKey& test_key(int bits) {
  static std::mutex mutex;
  // References into a std::map stay valid when other sizes are added, so callers may keep theirs.
  static std::map<int, TestKey> keys;
  // Held while the key is generated, so a second caller for the same size waits and then finds it.
  std::lock_guard lock(mutex);
  if (auto it = keys.find(bits); it != keys.end()) return it->second;
  TestKey key;
  key.pem = key_folder() / ("key-" + std::to_string(bits) + ".pem");
  run_openssl({"genrsa", "-out", key.pem.string(), std::to_string(bits)});
  const std::string pem = read_file(key.pem);
  // The BIO reads from pem without copying it, so pem has to outlive it.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                           &EVP_PKEY_free);
  if (!pkey) throw std::runtime_error("cannot read the generated key");
  key.n_bytes = bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_N);
  key.n = payload::encode_base64_url_unpadded(key.n_bytes);
  key.e = payload::encode_base64_url_unpadded(bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_E));
  key.p = payload::encode_base64_url_unpadded(bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR1));
  key.q = payload::encode_base64_url_unpadded(bn_param(pkey.get(), OSSL_PKEY_PARAM_RSA_FACTOR2));
  return keys.emplace(bits, std::move(key)).first->second;
}

// `openssl pkeyutl` with PKCS #1 v1.5 on raw bytes.
inline std::string openssl_decrypt(const TestKey& key, const Bytes& ciphertext) {
  // The name is the same for each call, so calls within a process have to follow one another.
  const fs::path in = key_folder() / ("cipher-" + std::to_string(::getpid()) + ".bin");
  write_file(in, std::string(ciphertext.begin(), ciphertext.end()));
  return run_openssl({"pkeyutl", "-decrypt", "-inkey", key.pem.string(), "-pkeyopt", "rsa_padding_mode:pkcs1", "-in",
                      in.string()})
      .stdout_bytes;
}
inline Bytes openssl_encrypt(const TestKey& key, std::string_view plaintext) {
  const fs::path in = key_folder() / ("plain-" + std::to_string(::getpid()) + ".bin");
  write_file(in, plaintext);
  const std::string out = run_openssl({"pkeyutl", "-encrypt", "-inkey", key.pem.string(), "-pkeyopt",
                                       "rsa_padding_mode:pkcs1", "-in", in.string()})
                              .stdout_bytes;
  return Bytes(out.begin(), out.end());
}
// The raw RSA operation (no padding), to see what a ciphertext opens to.
inline Bytes openssl_raw_decrypt(const TestKey& key, const Bytes& ciphertext) {
  // The result keeps the padding block from its first byte, so a caller can look for the 0 and 2
  // that open a PKCS #1 v1.5 encryption block.
  const fs::path in = key_folder() / ("raw-" + std::to_string(::getpid()) + ".bin");
  write_file(in, std::string(ciphertext.begin(), ciphertext.end()));
  const std::string out = run_openssl({"pkeyutl", "-decrypt", "-inkey", key.pem.string(), "-pkeyopt",
                                       "rsa_padding_mode:none", "-in", in.string()})
                              .stdout_bytes;
  return Bytes(out.begin(), out.end());
}

}  // namespace rsa_test
