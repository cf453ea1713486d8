/*
 * Seals record texts with AES-GCM under a 32-byte key, then checks what opens them again and which
 * failure is reported otherwise. A sealed value is a 12-byte nonce, the ciphertext and a 16-byte
 * tag, and opening it takes the same key and associated data. Outside tools repeat the decryption
 * and the fingerprint, so a mistake shared by sealing and opening would show.
 */
#include "clipboard_history/sealed_value.h"

#include <gtest/gtest.h>

#include "clipboard_history/record_readers.h"
#include "store_support.h"
#include "support/secret_release.h"

namespace {

using namespace clipboard_history;
using clipboard_test::Bytes;
using clipboard_test::bytes_of;

const Bytes kKey = [] {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  return key;
}();

SealedValue seal(std::string_view text, std::string_view data, const Bytes& key = kKey) {
  auto sealed = seal_value(key, os::SecretBytes(text), data);
  EXPECT_TRUE(sealed);
  return sealed ? *sealed : SealedValue{};
}

TEST(SealedValue, LayoutAndFreshNonces) {
  for (std::string_view text : {std::string_view(""), std::string_view("{\"source\":null}")}) {
    const SealedValue first = seal(text, "source");
    const SealedValue second = seal(text, "source");
    // 28 is the nonce plus the tag, so the 15-byte text gives 43 bytes and an empty text exactly
    // 28.
    EXPECT_EQ(first.size(), text.size() + 28);
    // AES-GCM must not use a nonce twice under one key, so even the same text has to seal
    // differently each time.
    EXPECT_NE(Bytes(first.begin(), first.begin() + 12), Bytes(second.begin(), second.begin() + 12));
    EXPECT_NE(Bytes(first.end() - 16, first.end()), Bytes(second.end() - 16, second.end()));
    auto opened = open_sealed_value(kKey, first, "source");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->view(), text);
  }
}

TEST(SealedValue, WhatDoesNotOpen) {
  const SealedValue sealed = seal("{\"a\":1}", "note:5");
  Bytes other_key = kKey;
  other_key[0] ^= 1;
  SealedValue changed = sealed;
  changed[14] ^= 0x40;
  // An empty text gives the shortest value that is not refused as Short, so this one gets as far
  // as the tag check.
  SealedValue wrong_tag = seal("", "note:5");
  wrong_tag.back() ^= 1;
  struct Case {
    const char* name;
    Bytes key;
    SealedValue value;
    std::string data;
    OpenFailure failure;
  };
  // Associated data ties a value to its place: one sealed for note:5 does not open as note:6. A
  // wrong key of the right length is a Mismatch, since GCM cannot tell it from damage, while a key
  // of 16 bytes is a Cipher failure.
  const Case cases[] = {
      {"27 bytes", kKey, SealedValue(27, 0), "note:5", OpenFailure::Short},
      {"28 bytes, wrong tag", kKey, wrong_tag, "note:5", OpenFailure::Mismatch},
      {"another event id", kKey, sealed, "note:6", OpenFailure::Mismatch},
      {"another column", kKey, sealed, "settings", OpenFailure::Mismatch},
      {"another key", other_key, sealed, "note:5", OpenFailure::Mismatch},
      {"a changed byte", kKey, changed, "note:5", OpenFailure::Mismatch},
      {"a 16-byte key", Bytes(16, 1), sealed, "note:5", OpenFailure::Cipher},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_sealed_value(c.key, c.value, c.data);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.failure);
  }
  // For stored values Short and Mismatch become the same error, while a key of the wrong length
  // gives key-failed.
  EXPECT_EQ(open_stored_value(kKey, SealedValue(27, 0), "x").error(), "clipboard:record-damaged");
  EXPECT_EQ(open_stored_value(kKey, sealed, "note:6").error(), "clipboard:record-damaged");
  EXPECT_EQ(open_stored_value(Bytes(31, 0), sealed, "note:5").error(), "clipboard:key-failed");
  EXPECT_EQ(seal_value(Bytes(31, 0), os::SecretBytes(std::string_view("x")), "x").error(), "clipboard:key-failed");
}

TEST(SealedValue, RecordSealsAndTheirData) {
  const Summary summary{"p", 1, std::nullopt, std::nullopt, 1, false, std::nullopt};
  auto sealed_summary = seal_summary(kKey, summary, "ab");
  ASSERT_TRUE(sealed_summary);
  EXPECT_EQ(read_summary_text(open_sealed_value(kKey, *sealed_summary, "ab")->view()), summary);
  auto note = seal_note(kKey, "remember", note_associated_data(12));
  ASSERT_TRUE(note);
  // The note is sealed as a JSON string, quotes included: 10 + 28 = 38 bytes. Opening it with the
  // literal note:12 pins the form of the associated data; if that form changed, values already
  // stored would no longer open.
  EXPECT_EQ(note->size(), std::string_view("\"remember\"").size() + 28);
  EXPECT_EQ(read_note_text(open_sealed_value(kKey, *note, "note:12")->view()), "remember");
  const Phrase phrase{7, "t", "x", "", 1, 2};
  auto sealed_phrase = seal_phrase(kKey, phrase, phrase_associated_data(7));
  ASSERT_TRUE(sealed_phrase);
  EXPECT_FALSE(open_sealed_value(kKey, *sealed_phrase, "phrase:8"));
  EXPECT_EQ(read_phrase_text(open_sealed_value(kKey, *sealed_phrase, "phrase:7")->view()), phrase);
}

TEST(SealedValue, PlaintextIsZeroedWhenReleased) {
  test_support::SecretRecorder recorder;
  const std::string_view text = "{\"kind\":\"text\",\"text\":\"secret words\",\"rich\":false}";
  {
    const SealedValue sealed = seal(text, "h");
    auto opened = open_sealed_value(kKey, sealed, "h");
    ASSERT_TRUE(opened);
  }
  // The input made in seal() and the opened text are separate buffers, and both are released by
  // now because the block has ended.
  EXPECT_GE(recorder.released_holding("secret words"), 2);
  EXPECT_TRUE(recorder.all_zeroed());
}

TEST(SealedValue, OpensInAnIndependentAesGcm) {
  const std::string_view text = "{\"preview\":\"caf\xc3\xa9\"}";
  const SealedValue sealed = seal(text, "3f2a");
  const std::string script =
      "import sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "key, value, aad = (bytes.fromhex(a) for a in sys.argv[1:4])\n"
      "sys.stdout.buffer.write(AESGCM(key).decrypt(value[:12], value[12:], aad))\n";
  // The script's decrypt() raises if the tag does not fit, which gives a non-zero exit code. The
  // associated data is passed as its characters, so 3f2a arrives as 33663261.
  const auto ran = clipboard_test::run_tool(
      "/usr/bin/python3", {"-c", script, clipboard_test::hex(kKey), clipboard_test::hex(sealed), clipboard_test::hex(bytes_of("3f2a"))});
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out, text);
}

TEST(SealedValue, FingerprintIsHmacSha256InLowerHex) {
  auto fingerprint = keyed_fingerprint(kKey, bytes_of("abc"));
  ASSERT_TRUE(fingerprint);
  const auto ran = clipboard_test::run_tool(
      "openssl", {"dgst", "-sha256", "-mac", "HMAC", "-macopt", "hexkey:" + clipboard_test::hex(kKey)}, "abc");
  ASSERT_EQ(ran.code, 0) << ran.err;
  // The digest follows the last space of the tool's output and ends with a line break, hence the
  // one added here.
  EXPECT_EQ(ran.out.substr(ran.out.rfind(' ') + 1), *fingerprint + "\n");
  EXPECT_EQ(fingerprint->size(), 64u);
}

}  // namespace
