/*
 * Runs run_rsa_legacy_operation on generated keys: texts are encrypted and decrypted again, with
 * the openssl tool as the other side, and bad keys, names and ciphertexts are matched to their
 * error texts. Encryption takes n and e alone, while decryption needs both primes as well. A bad
 * key is reported before a bad ciphertext, which the key cases rely on. Many refusals are followed
 * by a call that succeeds, to show that the change and not the setup caused them. The last test
 * watches what is zeroed on release.
 */
#include "native_runtime/core/rsa_legacy/rsa_legacy.h"

#include <gtest/gtest.h>

#include <random>

#include "support/secret_release.h"
#include "native_runtime/core/rsa_legacy/rsa_keys.h"

namespace {

using namespace native_runtime::core::rsa_legacy;
using rsa_test::Bytes;
using rsa_test::test_key;
using rsa_test::TestKey;

// Leaves p and q empty, as encryption refuses a key that carries primes.
RsaLegacyKeyComponents public_key(const TestKey& key) {
  RsaLegacyKeyComponents out;
  out.n = key.n;
  out.e = key.e;
  return out;
}
RsaLegacyKeyComponents private_key(const TestKey& key) {
  RsaLegacyKeyComponents out = public_key(key);
  out.p = key.p;
  out.q = key.q;
  return out;
}

// Takes input by value because the operation empties the string it is given; the caller's text
// stays usable for a second call.
base::Result<std::string> run(std::string_view operation, std::string input, const RsaLegacyKeyComponents& key) {
  return run_rsa_legacy_operation(operation, input, key);
}

Bytes from_base64(const std::string& text) { return payload::decode_base64_standard(text).value(); }

TEST(RsaLegacy, EncryptsForTheKeyAndDecryptsBack) {
  const TestKey& key = test_key(2048);
  // The longest text that fits: 2048 bits are 256 bytes, and PKCS #1 v1.5 padding takes at least
  // 11 of them.
  const std::string plaintext(245, 'p');
  auto first = run("encrypt", plaintext, public_key(key));
  ASSERT_TRUE(first) << first.error();
  auto second = run("encrypt", plaintext, public_key(key));
  ASSERT_TRUE(second) << second.error();
  // 256 bytes make 86 groups of three, the last one padded, and 86 * 4 is 344.
  EXPECT_EQ(first->size(), 344u);
  EXPECT_EQ(second->size(), 344u);
  EXPECT_NE(*first, *second);  // random padding
  for (const auto* ciphertext : {&*first, &*second}) {
    EXPECT_EQ(run("decrypt", *ciphertext, private_key(key)).value(), plaintext);
    // The tool has to agree, or a matching mistake in both directions would pass unnoticed.
    EXPECT_EQ(rsa_test::openssl_decrypt(key, from_base64(*ciphertext)), plaintext);
  }
  EXPECT_EQ(run("encrypt", std::string(246, 'p'), public_key(key)).error(), "crypto:rsa-encrypt");
  // Characters count by their UTF-8 bytes.
  std::string wide;
  // Each é is two bytes, so the loop gives 244. One more letter makes 245 and fits; another é
  // makes 246 and does not, though it is only 123 characters.
  for (int i = 0; i < 122; ++i) wide += "é";
  EXPECT_TRUE(run("encrypt", wide + "a", public_key(key)));
  EXPECT_EQ(run("encrypt", wide + "é", public_key(key)).error(), "crypto:rsa-encrypt");
  // An empty text is encrypted too.
  auto empty = run("encrypt", "", public_key(key));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(run("decrypt", *empty, private_key(key)).value(), "");
}

TEST(RsaLegacy, DecryptsWhatTheOpensslToolEncrypted) {
  for (int bits : {512, 1024}) {
    SCOPED_TRACE(bits);
    const TestKey& key = test_key(bits);
    const std::string text = "Grüße, 世界";
    const Bytes ciphertext = rsa_test::openssl_encrypt(key, text);
    EXPECT_EQ(run("decrypt", payload::encode_base64_standard(ciphertext), private_key(key)).value(), text);
    // For 512 bits the longest text is 64 - 11 = 53 bytes and the Base64 length 66 / 3 * 4 = 88;
    // for 1024 bits they are 117 and 130 / 3 * 4 = 172, with the division rounded down.
    EXPECT_EQ(run("encrypt", std::string(bits / 8 - 11, 'x'), public_key(key))->size(), (bits / 8 + 2) / 3 * 4);
  }
  // Bytes that are no UTF-8 text.
  const TestKey& key = test_key(1024);
  // Neither byte can occur in UTF-8. The RSA step succeeds, so the error has to come from the text
  // check after it.
  const Bytes ciphertext = rsa_test::openssl_encrypt(key, "\xff\xfe");
  EXPECT_EQ(run("decrypt", payload::encode_base64_standard(ciphertext), private_key(key)).error(), "crypto:rsa-utf8");
}

TEST(RsaLegacy, KeyComponentRules) {
  const TestKey& key = test_key(2048);
  Bytes with_zero = key.n_bytes;
  with_zero.insert(with_zero.begin(), 0);
  // 0x11 leaves the top three bits clear, so these 64 bytes hold a 509-bit number. The last byte
  // is odd, so evenness cannot be the reason for the refusal.
  Bytes clear_top(64, 0x11);
  clear_top.back() = 0x13;
  Bytes even = key.n_bytes;
  even.back() &= 0xFE;
  // 0xC1 has its top bit set and is odd, which leaves the size as what is wrong.
  Bytes modulus_1536(192, 0xC1);
  const auto url = [](const Bytes& b) { return payload::encode_base64_url_unpadded(b); };
  struct Case {
    const char* what;
    std::string n, e;
  } cases[] = {
      {"padded modulus", key.n + "=", key.e},
      {"standard alphabet", payload::encode_base64_standard(key.n_bytes), key.e},
      {"leading zero byte", url(with_zero), key.e},
      {"1536-bit modulus", url(modulus_1536), key.e},
      {"512-bit modulus, top bit clear", url(clear_top), key.e},
      {"even modulus", url(even), key.e},
      {"empty modulus", "", key.e},
      {"exponent 1", key.n, url({1})},
      {"exponent 2", key.n, url({2})},
      {"exponent 65536", key.n, url({1, 0, 0})},
      {"exponent of 9 bytes", key.n, url({1, 0, 0, 0, 0, 0, 0, 0, 1})},
      {"stray trailing bits", key.n, "AQAC"},
      {"longer than 684 characters", std::string(685, 'A'), key.e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RsaLegacyKeyComponents bad;
    bad.n = c.n;
    bad.e = c.e;
    EXPECT_EQ(run("encrypt", "x", bad).error(), "crypto:rsa-public-key");
    // With good primes added, the refusal still has to come from n or e.
    bad.p = key.p;
    bad.q = key.q;
    // "AAAA" is only three bytes and no ciphertext for these keys, yet the key error is the one
    // expected: the key is checked first.
    EXPECT_EQ(run("decrypt", "AAAA", bad).error(), "crypto:rsa-private-key");
  }
  // 1, 0, 1 is 65537. It shows that the url helper yields an accepted exponent, so the refusals
  // above are due to the values.
  EXPECT_TRUE(run("encrypt", "x", [&] {
                auto k = public_key(key);
                k.e = url({1, 0, 1});
                return k;
              }()));
}

TEST(RsaLegacy, PrimesBelongToDecryptionOnly) {
  const TestKey& key = test_key(1024);
  const std::string ciphertext = run("encrypt", "hello", public_key(key)).value();
  // Primes are refused here and not ignored, although n and e are good.
  EXPECT_EQ(run("encrypt", "hello", private_key(key)).error(), "crypto:rsa-public-key");
  auto only_p = public_key(key);
  only_p.p = key.p;
  EXPECT_EQ(run("decrypt", ciphertext, only_p).error(), "crypto:rsa-private-key");
  EXPECT_EQ(run("decrypt", ciphertext, public_key(key)).error(), "crypto:rsa-private-key");
  auto same = private_key(key);
  // Both values are primes of the right length, but p * p is not n.
  same.q = key.p;
  EXPECT_EQ(run("decrypt", ciphertext, same).error(), "crypto:rsa-private-key");
  auto even = private_key(key);
  Bytes p = payload::decode_base64_url_unpadded(key.p).value();
  p.back() &= 0xFE;
  even.p = payload::encode_base64_url_unpadded(p);
  EXPECT_EQ(run("decrypt", ciphertext, even).error(), "crypto:rsa-private-key");
  auto long_prime = private_key(key);
  // The modulus is 128 bytes, twice the length of a prime of this key.
  long_prime.p = key.n;
  EXPECT_EQ(run("decrypt", ciphertext, long_prime).error(), "crypto:rsa-private-key");
  // The same ciphertext opens with the unchanged key, so each refusal above came from the key.
  EXPECT_EQ(run("decrypt", ciphertext, private_key(key)).value(), "hello");
}

TEST(RsaLegacy, OperationNames) {
  const TestKey& key = test_key(1024);
  for (const char* name : {"Encrypt", "DECRYPT", "", "encrypt "}) {
    // Names match exactly: case counts, and so does a space at the end.
    EXPECT_EQ(run(name, "x", public_key(key)).error(), "crypto:invalid-operation");
  }
}

TEST(RsaLegacy, CiphertextErrors) {
  const TestKey& big = test_key(2048);
  const TestKey& small = test_key(1024);
  const std::string small_ciphertext = run("encrypt", "hi", public_key(small)).value();
  // The ciphertext has to be as long as the modulus: 128 bytes here against 256 for this key.
  EXPECT_EQ(run("decrypt", small_ciphertext, private_key(big)).error(), "crypto:rsa-ciphertext");

  // 256 bytes that open to no PKCS #1 v1.5 block under the key.
  std::mt19937 random(11);
  Bytes noise(256);
  // Random bytes open to a block that begins with 0 and 2 about once in 65536 tries, and the key
  // is new in each process, so a fixed seed cannot rule it out. Such a draw is thrown away and
  // repeated.
  do {
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    // A 2048-bit modulus has its top bit set, so a number with that bit clear is smaller and
    // reaches the padding check.
    noise[0] &= 0x7F;  // below the modulus
  } while ([&] {
    const Bytes raw = rsa_test::openssl_raw_decrypt(big, noise);
    return raw.size() >= 2 && raw[0] == 0 && raw[1] == 2;
  }());
  EXPECT_EQ(run("decrypt", payload::encode_base64_standard(noise), private_key(big)).error(), "crypto:rsa-decrypt");

  const std::string good = run("encrypt", "hi", public_key(big)).value();
  // 256 is 85 * 3 + 1, so one byte is left over and the text ends in two padding signs. Without
  // them it is refused below.
  ASSERT_EQ(good.substr(good.size() - 2), "==");
  EXPECT_EQ(run("decrypt", good.substr(0, good.size() - 2), private_key(big)).error(), "crypto:rsa-ciphertext");
  EXPECT_EQ(run("decrypt", "", private_key(big)).error(), "crypto:rsa-ciphertext");
  // 684 is the Base64 length of 512 bytes, so this is one character over.
  EXPECT_EQ(run("decrypt", std::string(685, 'A'), private_key(big)).error(), "crypto:rsa-ciphertext");
  std::string url_form = good;
  for (auto& c : url_form) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The padding is random, so a ciphertext may hold neither + nor /; the two forms are then equal
  // and there is nothing to refuse.
  if (url_form != good) {
    EXPECT_EQ(run("decrypt", url_form, private_key(big)).error(), "crypto:rsa-ciphertext");
  }
  EXPECT_EQ(run("decrypt", good, private_key(big)).value(), "hi");
}

TEST(RsaLegacy, KeyNumbersAndTextsAreZeroedOnRelease) {
  const TestKey& key = test_key(1024);
  const std::string ciphertext = run("encrypt", "the plaintext", public_key(key)).value();
  // Set up after the encryption, so that call's buffers are not counted as evidence for the
  // decryption.
  test_support::SecretRecorder recorder;
  std::string input = ciphertext;
  EXPECT_EQ(run_rsa_legacy_operation("decrypt", input, private_key(key)).value(), "the plaintext");
  EXPECT_TRUE(input.empty());
  const Bytes p = payload::decode_base64_url_unpadded(key.p).value();
  // Looks for the decoded bytes of p and not its Base64 text; the length is passed because the
  // number may contain zero bytes.
  EXPECT_GE(recorder.released_holding(std::string_view(reinterpret_cast<const char*>(p.data()), p.size())), 1);
  EXPECT_GE(recorder.released_holding("the plaintext"), 1);
  EXPECT_TRUE(recorder.all_zeroed());

  // The record zeroes its own texts when it goes (a short text stays inside
  // the record's own memory, where it can be looked at afterwards).
  alignas(RsaLegacyKeyComponents) unsigned char storage[sizeof(RsaLegacyKeyComponents)];
  auto* short_record = new (storage) RsaLegacyKeyComponents();
  // Ten characters fit the buffer that common std::string implementations keep inside the object,
  // so no heap memory is involved.
  short_record->n = "AQAB-short";
  const char* inside = short_record->n.data();
  // Called by hand because the storage is a plain byte array, which does not destroy the record at
  // the end of the scope.
  short_record->~RsaLegacyKeyComponents();
  EXPECT_EQ(std::string_view(inside, 10), std::string_view("\0\0\0\0\0\0\0\0\0\0", 10));
}

}  // namespace
