/*
 * Encrypts or decrypts a short text with RSA and PKCS #1 v1.5 padding, using OpenSSL and a key
 * given as base64url numbers. The entry function settles the operation, then the numbers are
 * decoded and checked, turned into an OpenSSL key and used once; ciphertext travels as standard
 * base64. A private key arrives only as n, e and the two primes, and the remaining values are
 * computed from them. Key material sits in buffers and numbers that are zeroed on release, and the
 * order of declarations matters where OpenSSL keeps references.
 */
#include "native_runtime/core/rsa_legacy/rsa_legacy.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "os/protect.h"
#include "payload/base64.h"

namespace native_runtime::core::rsa_legacy {

namespace {

// The padding is 00 02, at least eight non-zero random bytes and a closing 00, so 11 bytes of
// every block are not available for text.
constexpr std::size_t kPaddingBytes = 11;

// One deleter with an overload for each OpenSSL type, so that every early return releases what was
// made so far. Numbers are zeroed as they are freed.
struct Free {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
  // The block that holds numbers of secure BIGNUMs is zeroed on release.
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bignum = std::unique_ptr<BIGNUM, Free>;
using BignumContext = std::unique_ptr<BN_CTX, Free>;
using ParamBuilder = std::unique_ptr<OSSL_PARAM_BLD, Free>;
using Params = std::unique_ptr<OSSL_PARAM, Free>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;

enum class Operation { Encrypt, Decrypt };

// Zeroes a decoder's vector in full (its spare capacity too) before it goes.
void cleanse_vector(std::vector<std::uint8_t>& bytes) {
  // Growing to the capacity does not reallocate; it only brings the spare bytes into reach of the
  // zeroing.
  bytes.resize(bytes.capacity());
  os::cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Base64url without padding, canonical, of a number with no leading zero byte.
std::optional<os::SecretBytes> decode_key_component(std::string_view text) {
  // The length is bounded before decoding, so an oversized text costs no decoding work.
  if (text.empty() || text.size() > kMaxComponentChars) return std::nullopt;
  auto decoded = payload::decode_base64_url_unpadded(text);
  if (!decoded) return std::nullopt;
  os::SecretBytes bytes(std::span<const std::uint8_t>(decoded->data(), decoded->size()));
  cleanse_vector(*decoded);
  // Refusing a leading zero gives each number a single byte form, and the size checks in
  // decode_key rely on that. "AQAB" decodes to 01 00 01 and passes.
  if (bytes.empty() || bytes.data()[0] == 0) return std::nullopt;
  return bytes;
}

// Big-endian bytes of each number; p and q stay empty for encryption.
struct DecodedKey {
  os::SecretBytes n, e, p, q;
};

// For decryption p and q must hold values, since they are dereferenced unchecked here;
// run_rsa_legacy_operation makes sure of it.
std::optional<DecodedKey> decode_key(const RsaLegacyKeyComponents& key, Operation operation) {
  DecodedKey out;
  auto n = decode_key_component(key.n);
  auto e = decode_key_component(key.e);
  if (!n || !e) return std::nullopt;
  out.n = std::move(*n);
  out.e = std::move(*e);
  if (operation == Operation::Decrypt) {
    auto p = decode_key_component(*key.p);
    auto q = decode_key_component(*key.q);
    if (!p || !q) return std::nullopt;
    out.p = std::move(*p);
    out.q = std::move(*q);
  }

  const std::size_t m = out.n.size();
  // Only moduli of 512, 1024, 2048 and 4096 bits are taken.
  if (m != 64 && m != 128 && m != 256 && m != 512) return std::nullopt;
  // The top bit must be set so that the modulus fills its whole length, and the last bit because a
  // product of two odd primes is odd.
  if ((out.n.data()[0] & 0x80) == 0 || (out.n.data()[m - 1] & 1) == 0) return std::nullopt;

  // Eight bytes are what the 64-bit value below can hold without losing bits.
  if (out.e.size() > 8) return std::nullopt;
  std::uint64_t exponent = 0;
  // For 01 00 01 the value goes 1, 256, 65537.
  for (std::size_t i = 0; i < out.e.size(); ++i) exponent = (exponent << 8) | out.e.data()[i];
  if (exponent < 3 || (exponent & 1) == 0) return std::nullopt;

  if (operation == Operation::Decrypt) {
    for (const auto* prime : {&out.p, &out.q}) {
      // A prime may take at most half the bytes of the modulus: 128 for a 2048-bit key.
      if (prime->size() > m / 2 || (prime->data()[prime->size() - 1] & 1) == 0) return std::nullopt;
    }
    // Without leading zero bytes, equal padded forms mean equal bytes.
    if (out.p.view() == out.q.view()) return std::nullopt;
  }
  return out;
}

// For the public numbers, which need no secure memory. The result is null when OpenSSL cannot
// allocate.
Bignum to_bignum(const os::SecretBytes& bytes) {
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

Bignum secret_bignum() {
  Bignum bn(BN_secure_new());
  // The flag makes OpenSSL choose its constant-time routines where it has them, so that timing
  // tells less about the number.
  if (bn) BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
  return bn;
}

// Secret numbers live in secure BIGNUMs, so that the parameters made from
// them are zeroed when freed.
Bignum to_secret_bignum(const os::SecretBytes& bytes) {
  Bignum bn = secret_bignum();
  // On failure OpenSSL leaves the given number allocated, so it is dropped here and callers need
  // to test only for null.
  if (bn && !BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), bn.get())) bn.reset();
  return bn;
}

// The private exponent and the CRT values, derived from e, p and q.
bool push_private_numbers(OSSL_PARAM_BLD* bld, const BIGNUM* e, const BIGNUM* p, const BIGNUM* q,
                          std::vector<Bignum>& keep) {
  BignumContext ctx(BN_CTX_secure_new());
  Bignum p1 = secret_bignum(), q1 = secret_bignum(), phi = secret_bignum(), d = secret_bignum(),
         dmp1 = secret_bignum(), dmq1 = secret_bignum(), iqmp = secret_bignum();
  if (!ctx || !p1 || !q1 || !phi || !d || !dmp1 || !dmq1 || !iqmp) return false;
  // With p = 11, q = 5 and e = 3: phi is 40, d is 27 (3 * 27 = 81 = 2 * 40 + 1), d mod 10 is 7, d
  // mod 4 is 3, and the inverse of 5 mod 11 is 9. An e that shares a factor with phi has no
  // inverse, and the key is refused.
  if (!BN_sub(p1.get(), p, BN_value_one()) || !BN_sub(q1.get(), q, BN_value_one()) ||
      !BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()) || BN_is_zero(phi.get()) ||
      !BN_mod_inverse(d.get(), e, phi.get(), ctx.get()) || !BN_mod(dmp1.get(), d.get(), p1.get(), ctx.get()) ||
      !BN_mod(dmq1.get(), d.get(), q1.get(), ctx.get()) || !BN_mod_inverse(iqmp.get(), q, p, ctx.get()))
    return false;
  // The coefficient is q inverted modulo p, so the first factor must be p and the second q;
  // swapping them would break the CRT values.
  if (!OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_D, d.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR1, p) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_FACTOR2, q) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, iqmp.get()))
    return false;
  // The builder refers to the numbers until the parameters are made.
  for (auto* bn : {&d, &dmp1, &dmq1, &iqmp}) keep.push_back(std::move(*bn));
  return true;
}

// The key made from its numbers, or the text of the failure.
base::Result<Key> import_key(const DecodedKey& decoded, Operation operation, std::string_view key_error) {
  // Owns the derived private numbers beyond the return of push_private_numbers, until the
  // parameters have been built from them.
  std::vector<Bignum> numbers;
  Bignum n = to_bignum(decoded.n), e = to_bignum(decoded.e);
  if (!n || !e) return base::fail(std::string(key_error));
  Bignum p, q;
  if (operation == Operation::Decrypt) {
    p = to_secret_bignum(decoded.p);
    q = to_secret_bignum(decoded.q);
    if (!p || !q) return base::fail(std::string(key_error));
  }
  ParamBuilder bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()))
    return base::fail(std::string(key_error));
  if (operation == Operation::Decrypt && !push_private_numbers(bld.get(), e.get(), p.get(), q.get(), numbers))
    return base::fail(std::string(key_error));
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  if (!params) return base::fail(std::string(key_error));

  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  // A failure here lies with the library and not with the key, hence the separate text.
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) return base::fail("crypto:rsa-provider");
  EVP_PKEY* made = nullptr;
  // Encryption imports only n and e, decryption the full pair.
  const int selection = operation == Operation::Encrypt ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
  if (EVP_PKEY_fromdata(ctx.get(), &made, selection, params.get()) != 1 || made == nullptr)
    return base::fail(std::string(key_error));
  // Ownership of the raw pointer passes to the result; nothing between its creation and this line
  // may return without freeing it.
  return Key(made);
}

base::Result<std::string> encrypt(EVP_PKEY* key, std::size_t m, std::string_view plaintext) {
  // The subtraction cannot wrap, as m is at least 64. A 2048-bit key takes up to 256 - 11 = 245
  // bytes, a 512-bit key 53.
  if (plaintext.size() > m - kPaddingBytes) return base::fail("crypto:rsa-encrypt");
  KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return base::fail("crypto:rsa-encrypt");
  std::vector<std::uint8_t> out(m);
  std::size_t length = out.size();
  // An empty text may have a null data pointer, so OpenSSL gets the address of a real byte
  // together with length 0.
  static const std::uint8_t kNothing = 0;
  const auto* in = plaintext.empty() ? &kNothing : reinterpret_cast<const std::uint8_t*>(plaintext.data());
  // An RSA ciphertext is always as long as the modulus, so another length counts as a failure.
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &length, in, plaintext.size()) != 1 || length != m)
    return base::fail("crypto:rsa-encrypt");
  return payload::encode_base64_standard(out);
}

base::Result<std::string> decrypt(EVP_PKEY* key, std::size_t m, std::string_view ciphertext_text) {
  if (ciphertext_text.empty() || ciphertext_text.size() > kMaxCiphertextChars)
    return base::fail("crypto:rsa-ciphertext");
  auto ciphertext = payload::decode_base64_standard(ciphertext_text);
  // The decoded block must be exactly one modulus long; longer texts are not split into blocks.
  if (!ciphertext || ciphertext->size() != m) return base::fail("crypto:rsa-ciphertext");
  KeyContext ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    return base::fail("crypto:rsa-decrypt");
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
  // Later libraries answer bad padding with random bytes; this operation
  // reports it instead.
  unsigned int implicit_rejection = 0;
  // Set after the decrypt init, since the parameter belongs to a started operation. Where the
  // header does not define the name, this step is left out.
  OSSL_PARAM reject[] = {OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicit_rejection),
                         OSSL_PARAM_construct_end()};
  if (EVP_PKEY_CTX_set_params(ctx.get(), reject) != 1) return base::fail("crypto:rsa-decrypt");
#endif
  // The buffer has the size of the whole modulus; the true length is known only after decryption
  // and is cut to below.
  os::SecretBytes plaintext(m);
  std::size_t length = plaintext.size();
  if (EVP_PKEY_decrypt(ctx.get(), plaintext.data(), &length, ciphertext->data(), ciphertext->size()) != 1)
    return base::fail("crypto:rsa-decrypt");
  plaintext.resize(length);
  // The text is checked while still in the zeroed-on-release buffer. The returned copy is an
  // ordinary string, so wiping it is up to the caller.
  if (!base::is_valid_utf8(plaintext.view())) return base::fail("crypto:rsa-utf8");
  return std::string(plaintext.view());
}

}  // namespace

// The primes are optional and are wiped only when present.
RsaLegacyKeyComponents::~RsaLegacyKeyComponents() {
  os::cleanse(n);
  os::cleanse(e);
  if (p) os::cleanse(*p);
  if (q) os::cleanse(*q);
}

base::Result<std::string> run_rsa_legacy_operation(std::string_view operation_name, std::string& input,
                                                   const RsaLegacyKeyComponents& key) {
  // Wipes the input on every return, the refusals included. The result is computed before this
  // destructor runs, so encrypt and decrypt still read the full input.
  struct Wipe {
    std::string& text;
    ~Wipe() {
      os::cleanse(text);
      ERR_clear_error();  // nothing of this call stays in the thread's error queue
    }
  } wipe{input};

  Operation operation;
  if (operation_name == "encrypt")
    operation = Operation::Encrypt;
  else if (operation_name == "decrypt")
    operation = Operation::Decrypt;
  else
    return base::fail("crypto:invalid-operation");
  const std::string_view key_error = operation == Operation::Encrypt ? "crypto:rsa-public-key" : "crypto:rsa-private-key";

  const bool has_primes = operation == Operation::Decrypt;
  // Both primes must be there for decryption and both absent for encryption; a public operation
  // that is handed a private key is refused.
  if (key.p.has_value() != has_primes || key.q.has_value() != has_primes) return base::fail(std::string(key_error));
  auto decoded = decode_key(key, operation);
  if (!decoded) return base::fail(std::string(key_error));
  auto imported = import_key(*decoded, operation, key_error);
  if (!imported) return base::fail(imported.error());
  // Since n has no leading zero byte, its byte count is the block size for both operations.
  const std::size_t m = decoded->n.size();
  return operation == Operation::Encrypt ? encrypt(imported->get(), m, input) : decrypt(imported->get(), m, input);
}

}  // namespace native_runtime::core::rsa_legacy
