#pragma once
// The legacy RSA operation of the front end: PKCS #1 v1.5 encryption and
// decryption of short texts with a key given as its separate numbers
// (Base64url without padding, as in a JSON Web Key). No key is kept and
// nothing is shared between calls; every buffer that held key numbers or
// plaintext is zeroed before it is released.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "payload/record.h"

namespace native_runtime::core::rsa_legacy {

inline constexpr std::size_t kMaxComponentChars = 684;
inline constexpr std::size_t kMaxCiphertextChars = 684;

// The "key" argument: modulus, public exponent and, for decryption, the two
// primes. Its texts are zeroed when it is released.
struct RsaLegacyKeyComponents {
  std::string n;
  std::string e;
  std::optional<std::string> p;
  std::optional<std::string> q;

  RsaLegacyKeyComponents() = default;
  RsaLegacyKeyComponents(const RsaLegacyKeyComponents&) = default;
  RsaLegacyKeyComponents(RsaLegacyKeyComponents&&) = default;
  RsaLegacyKeyComponents& operator=(const RsaLegacyKeyComponents&) = default;
  RsaLegacyKeyComponents& operator=(RsaLegacyKeyComponents&&) = default;
  ~RsaLegacyKeyComponents();
};

// "encrypt": the UTF-8 bytes of `input` (at most m - 11 of them for an m-byte
// modulus) to standard padded Base64 of m bytes. "decrypt": that Base64 back
// to the text. `input` is zeroed on every path. Errors: "crypto:invalid-operation",
// "crypto:rsa-public-key", "crypto:rsa-private-key", "crypto:rsa-provider",
// "crypto:rsa-encrypt", "crypto:rsa-ciphertext", "crypto:rsa-decrypt",
// "crypto:rsa-utf8".
base::Result<std::string> run_rsa_legacy_operation(std::string_view operation, std::string& input,
                                                   const RsaLegacyKeyComponents& key);

}  // namespace native_runtime::core::rsa_legacy

template <>
struct payload::RecordTraits<native_runtime::core::rsa_legacy::RsaLegacyKeyComponents> {
  using Key = native_runtime::core::rsa_legacy::RsaLegacyKeyComponents;
  static constexpr std::string_view name = "RsaLegacyKeyComponents";
  static constexpr auto fields = std::tuple{payload::field("n", &Key::n), payload::field("e", &Key::e),
                                            payload::field("p", &Key::p), payload::field("q", &Key::q)};
};
