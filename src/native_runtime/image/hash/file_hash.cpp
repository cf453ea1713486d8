/*
 * Validates a hashing request, opens the input and drives the OpenSSL contexts for the requested
 * digests side by side through one read loop. Names, key size and file kind are checked before a
 * context is built, and all contexts must be initialised before the first read, since the file is
 * read only once. The keyed digest runs through the separate EVP_MAC interface but receives the
 * same buffers. A failure or cancellation at any step returns an error code and no partial result,
 * while the unique_ptr deleters free the contexts.
 */
#include "native_runtime/image/hash/file_hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <memory>
#include <set>

#include "base/hex.h"
#include "base/strings.h"
#include "os/env.h"
#include "os/fd.h"
#include "os/files.h"

namespace native_runtime::image {

namespace {

constexpr std::size_t kBufferBytes = 1 << 20;
constexpr std::string_view kHmacName = "hmac-sha256";
constexpr std::string_view kInvalidKey = "file-hash:invalid-hmac-key";
constexpr std::string_view kReadFailed = "file-hash:read-failed";
constexpr std::string_view kInvalidInput = "file-hash:invalid-input";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// The plain digests, in the order they are finished.
struct PlainDigest {
  // The table holds getter functions rather than EVP_MD pointers, so it can be constexpr; each
  // getter is called when its context is set up.
  std::string_view name;
  const EVP_MD* (*md)();
};
constexpr std::array<PlainDigest, 4> kPlainDigests{{
    {"md5", EVP_md5},
    {"sha1", EVP_sha1},
    {"sha256", EVP_sha256},
    {"sha512", EVP_sha512},
}};

struct MdFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MacTypeFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

// Expects a name already in lower case, because the comparison is exact.
bool is_known(std::string_view name) {
  if (name == kHmacName) return true;
  for (const auto& digest : kPlainDigests) {
    if (digest.name == name) return true;
  }
  return false;
}

void emit(const FileHashJob& job, std::string_view phase, double percent, std::uint64_t processed,
          std::uint64_t total) {
  emit_tool_operation_event(job.emit,
                            ToolOperationProgress{job.operation_id, std::string(phase), percent, processed, total});
}

// HMAC-SHA-256 keyed with `key`, which is zeroed whatever the outcome.
std::unique_ptr<EVP_MAC_CTX, MacFree> start_hmac(os::SecretBytes& key) {
  // The context keeps its own reference to the fetched algorithm, so `mac` may be released when
  // this function returns.
  std::unique_ptr<EVP_MAC, MacTypeFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacFree> ctx(mac ? EVP_MAC_CTX_new(mac.get()) : nullptr);
  // OSSL_PARAM takes a non-const pointer, hence the local array. The length 0 below makes OpenSSL
  // measure the string itself, and the array must outlive EVP_MAC_init.
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  const bool ready = ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1;
  key.clear();
  if (!ready) return nullptr;
  return ctx;
}

}  // namespace

base::Result<FileHashResult> compute_file_hashes(FileHashJob job) {
  // The set merges repeats after lower-casing: "SHA256" and "sha256" give one context and one
  // digest.
  std::set<std::string> names;
  for (const auto& name : job.algorithms) names.insert(base::ascii_lower(name));
  if (names.empty()) return fail("file-hash:no-algorithm");
  for (const auto& name : names) {
    if (!is_known(name)) return fail("file-hash:unsupported-algorithm");
  }
  // The limit holds even when no keyed digest was requested; a key of exactly 1048576 bytes still
  // passes.
  if (job.hmac_key && job.hmac_key->size() > kMaxHmacKeyBytes) return fail(kInvalidKey);

  auto info = job.env.file_info(job.input_path);
  if (!info || info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink) {
    return fail(kInvalidInput);
  }
  if (job.cancel && job.cancel->load()) return fail(kOperationCancelled);
  // Regular files only: a FIFO or a device could block or never end.
  auto input = os::open_input_file(job.input_path, os::Follow::No);
  // Kinds that passed the check above, such as a FIFO, surface here as not_regular and count as
  // bad input, not as a read failure.
  if (!input) return fail(input.error().not_regular ? kInvalidInput : kReadFailed);
  const std::uint64_t total = input->size();

  std::vector<std::pair<std::string_view, std::unique_ptr<EVP_MD_CTX, MdFree>>> plain;
  for (const auto& digest : kPlainDigests) {
    if (!names.contains(std::string(digest.name))) continue;
    std::unique_ptr<EVP_MD_CTX, MdFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), digest.md(), nullptr) != 1) return fail(kReadFailed);
    plain.emplace_back(digest.name, std::move(ctx));
  }
  std::unique_ptr<EVP_MAC_CTX, MacFree> hmac;
  if (names.contains(std::string(kHmacName))) {
    // A missing or empty key is refused before start_hmac, which dereferences it and relies on
    // there being key bytes.
    if (!job.hmac_key || job.hmac_key->empty()) return fail(kInvalidKey);
    hmac = start_hmac(*job.hmac_key);
    if (!hmac) return fail(kInvalidKey);
  }
  // Covers a key that was supplied without asking for hmac-sha256; after start_hmac it is already
  // cleared.
  if (job.hmac_key) job.hmac_key->clear();

  std::vector<std::uint8_t> buffer(kBufferBytes, 0);
  std::uint64_t processed = 0;
  double last = 0;
  for (;;) {
    // Checked once per buffer, so a cancel takes effect after at most one more read of up to 1 MiB
    // and its digest updates.
    if (job.cancel && job.cancel->load()) return fail(kOperationCancelled);
    auto read = input->read_some(buffer);
    if (!read) return fail(kReadFailed);
    const std::size_t n = *read;
    if (n == 0) break;
    for (auto& [name, ctx] : plain) {
      if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1) return fail(kReadFailed);
    }
    if (hmac && EVP_MAC_update(hmac.get(), buffer.data(), n) != 1) return fail(kReadFailed);
    processed += n;
    // `total` was taken at opening. A file that was empty then but yields bytes now would
    // otherwise divide by zero.
    const double percent =
        total == 0 ? 100.0 : static_cast<double>(processed) / static_cast<double>(total) * 100.0;
    // Limits events to steps of at least one percent. With 200 MiB and full reads, the first read
    // reaches 0.5 and stays silent, the second reaches 1.0 and emits. The second condition reports
    // the end even when the last step is smaller.
    if (percent - last >= 1.0 || processed == total) {
      emit(job, "hash", percent, processed, total);
      last = percent;
    }
  }

  FileHashResult result;
  for (auto& [name, ctx] : plain) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out, &size) != 1) return fail(kReadFailed);
    result.digests.emplace(name, base::hex_encode(std::span(out, size)));
  }
  if (hmac) {
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t size = 0;
    // EVP_MAC_final needs the capacity of `out` and writes the real length to `size`, so only that
    // many bytes are hex-encoded.
    if (EVP_MAC_final(hmac.get(), out, &size, sizeof out) != 1) return fail(kReadFailed);
    result.digests.emplace(kHmacName, base::hex_encode(std::span(out, size)));
  }
  result.processed_bytes = processed;
  result.total_bytes = total;
  // Sent for an empty file too, which leaves the loop without a single "hash" event.
  emit(job, "complete", 100.0, processed, total);
  return result;
}


}  // namespace native_runtime::image
