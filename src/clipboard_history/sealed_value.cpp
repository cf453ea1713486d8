/*
 * Encrypts and decrypts stored values with OpenSSL and computes the keyed fingerprint. The record
 * helpers turn a record into text and pass it to seal_value, which lays out nonce, ciphertext and
 * tag in one buffer; open_sealed_value takes that layout apart again and returns plaintext only
 * once the tag has matched. The associated data is not stored in the value, so the caller must
 * supply the same string for opening as for sealing. Both directions share the cipher setup, and
 * the context is freed on every return path.
 */
#include "clipboard_history/sealed_value.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/hex.h"
#include "clipboard_history/errors.h"
#include "clipboard_history/record_writers.h"
#include "os/random.h"

namespace clipboard_history {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// A context set up for AES-256-GCM with the key and nonce; none when the key
// is not 32 bytes or OpenSSL refuses.
Cipher gcm_cipher(KeyBytes key, const std::uint8_t* nonce, bool encrypt) {
  if (key.size() != kHistoryKeyBytes) return nullptr;
  Cipher ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce)
                         : EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  if (ok != 1) return nullptr;
  return ctx;
}

// Must run after the key and nonce are set and before any text is processed, as GCM requires. The
// null output pointer marks the bytes as authenticated only, not encrypted. Empty data adds
// nothing and counts as success.
bool add_associated_data(EVP_CIPHER_CTX* ctx, std::string_view data, bool encrypt) {
  int length = 0;
  if (data.empty()) return true;
  return (encrypt ? EVP_EncryptUpdate(ctx, nullptr, &length, bytes_of(data), static_cast<int>(data.size()))
                  : EVP_DecryptUpdate(ctx, nullptr, &length, bytes_of(data), static_cast<int>(data.size()))) == 1;
}

// OpenSSL takes lengths as int. Leaving room for the 28 bytes of overhead keeps the whole sealed
// size within INT_MAX too, so the casts cannot overflow.
bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX) - kSealOverhead; }

}  // namespace

std::string note_associated_data(std::int64_t event_id) { return "note:" + std::to_string(event_id); }

std::string phrase_associated_data(std::int64_t phrase_id) { return "phrase:" + std::to_string(phrase_id); }

base::Result<SealedValue> seal_value(KeyBytes key, os::SecretBytes plaintext, std::string_view associated_data) {
  const auto failed = [] { return base::fail(std::string(kKeyFailed)); };
  if (!fits_int(plaintext.size()) || !fits_int(associated_data.size())) return failed();
  // Five bytes of plaintext give 33 bytes: the nonce at 0 to 11, the ciphertext at 12 to 16 and
  // the tag at 17 to 32.
  SealedValue sealed(plaintext.size() + kSealOverhead);
  // A fresh nonce for each call matters because GCM loses its protection when a nonce repeats
  // under one key. It also makes equal plaintexts seal to different bytes.
  if (!os::fill_random(std::span(sealed.data(), kNonceBytes))) return failed();
  Cipher ctx = gcm_cipher(key, sealed.data(), true);
  if (!ctx || !add_associated_data(ctx.get(), associated_data, true)) return failed();
  int length = 0;
  std::uint8_t* ciphertext = sealed.data() + kNonceBytes;
  // Empty plaintext skips this step; the tag still covers the associated data.
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), ciphertext, &length, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
    return failed();
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), ciphertext + length, &tail) != 1) return failed();
  std::uint8_t* tag = sealed.data() + kNonceBytes + plaintext.size();
  // The tag exists only after the final step, so this order is fixed.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) != 1) return failed();
  return sealed;
}

std::expected<os::SecretBytes, OpenFailure> open_sealed_value(KeyBytes key, std::span<const std::uint8_t> sealed,
                                                              std::string_view associated_data) {
  // Guards both the nonce read and the subtraction below, which would wrap for a shorter value.
  // Exactly 28 bytes is a sealed empty text.
  if (sealed.size() < kSealOverhead) return std::unexpected(OpenFailure::Short);
  Cipher ctx = gcm_cipher(key, sealed.data(), false);
  if (!ctx) return std::unexpected(OpenFailure::Cipher);
  const std::size_t size = sealed.size() - kSealOverhead;
  if (!fits_int(size) || !fits_int(associated_data.size()) ||
      !add_associated_data(ctx.get(), associated_data, false))
    return std::unexpected(OpenFailure::Mismatch);
  os::SecretBytes plaintext(size);
  int length = 0;
  // These bytes are not yet authenticated; they must not leave the function before the final step
  // succeeds.
  if (size != 0 && EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, sealed.data() + kNonceBytes,
                                     static_cast<int>(size)) != 1)
    return std::unexpected(OpenFailure::Mismatch);
  // OpenSSL compares the tag in constant time in the final step.
  std::uint8_t tag[kTagBytes];
  std::copy_n(sealed.data() + kNonceBytes + size, kTagBytes, tag);
  // GCM's final step writes no bytes.
  std::uint8_t sink[kTagBytes];
  int tail = 0;
  // The expected tag has to be set before the final step, and the short circuit keeps that order.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), sink, &tail) != 1)
    return std::unexpected(OpenFailure::Mismatch);
  return plaintext;
}

base::Result<os::SecretBytes> open_stored_value(KeyBytes key, std::span<const std::uint8_t> sealed,
                                                std::string_view associated_data) {
  auto opened = open_sealed_value(key, sealed, associated_data);
  if (opened) return std::move(*opened);
  // A value that is too short and one whose tag does not match share the same error word.
  return base::fail(std::string(opened.error() == OpenFailure::Cipher ? kKeyFailed : kRecordDamaged));
}

base::Result<SealedValue> seal_summary(KeyBytes key, const Summary& summary, std::string_view associated_data) {
  return seal_value(key, write_summary_text(summary), associated_data);
}

base::Result<SealedValue> seal_phrase(KeyBytes key, const Phrase& phrase, std::string_view associated_data) {
  return seal_value(key, write_phrase_text(phrase), associated_data);
}

base::Result<SealedValue> seal_note(KeyBytes key, std::string_view note, std::string_view associated_data) {
  return seal_value(key, write_note_text(note), associated_data);
}

// Unlike sealing, this uses no random input: the same text and key give the same 64 characters, so
// equal texts can be recognized without decrypting them.
base::Result<std::string> keyed_fingerprint(KeyBytes key, std::span<const std::uint8_t> text) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (key.size() != kHistoryKeyBytes ||
      HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), text.data(), text.size(), digest, &length) ==
          nullptr)
    return base::fail(std::string(kKeyFailed));
  return base::hex_encode(std::span(digest, length));
}

}  // namespace clipboard_history
