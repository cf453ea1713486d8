/*
 * Encrypts a file into a password container and decrypts it again, one chunk at a time, so that
 * neither direction holds the whole file in memory. Both derive an AES-256-GCM key from the
 * password with Argon2id, using the salt and costs of the header. Each chunk is stored as a 4-byte
 * length, the ciphertext and a tag; its nonce and additional data depend on its index, which ties
 * it to its place. Output goes to a temporary file that is published only after the last check, so
 * a job that fails or is cancelled before then publishes nothing.
 */
#include "native_runtime/image/container/pvaes_container.h"

#include <argon2.h>
#include <openssl/evp.h>

#include <cstring>
#include <optional>
#include <vector>

#include "native_runtime/image/outputs/output_files.h"
#include "native_runtime/image/outputs/output_folder.h"
#include "os/env.h"
#include "os/files.h"
#include "os/random.h"

namespace native_runtime::image {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInvalidContainer = "pvaes:invalid-container";
constexpr std::string_view kReadFailed = "pvaes:read-failed";
constexpr std::string_view kWriteFailed = "pvaes:write-failed";
constexpr std::string_view kRandomFailed = "pvaes:random-failed";
constexpr std::uint32_t kPlaintextMode = 0600;
constexpr std::string_view kInvalidInput = "pvaes:invalid-input";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// Lowest byte first whatever the machine's own order: 0x01020304 is stored as 04 03 02 01. The
// stored format depends on this order.
void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int k = 0; k < 8; ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}
std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  // Starts at the highest byte, so the bytes written by put_u32 come back as the same value.
  for (int k = 3; k >= 0; --k) v = (v << 8) | at[k];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | at[k];
  return v;
}

// Exactly `size` bytes, else "pvaes:invalid-container".
base::Status read_exact(os::InputFile& input, std::uint8_t* buffer, std::size_t size) {
  auto got = input.read_full({buffer, size});
  // A failed read and an early end of file are reported alike, so a container cut short counts as
  // invalid.
  if (!got || *got != size) return fail(kInvalidContainer);
  return base::ok();
}

base::Result<std::uint32_t> read_container_u32(os::InputFile& input) {
  std::uint8_t bytes[4];
  if (auto read = read_exact(input, bytes, 4); !read) return std::unexpected(read.error());
  return get_u32(bytes);
}

// A job without a flag cannot be cancelled.
bool cancelled(const CancelFlag& flag) { return flag && flag->load(); }

// The input of either direction, a regular file only: "pvaes:invalid-input"
// for anything else, "pvaes:read-failed" when it cannot be opened. The
// cancel flag is looked at first, as the open is the last step before reading.
base::Result<os::InputFile> open_container_input(const ContainerJob& job, os::Follow follow) {
  if (cancelled(job.cancel)) return fail(kOperationCancelled);
  auto input = os::open_input_file(job.input_path, follow);
  if (!input) return fail(input.error().not_regular ? kInvalidInput : kReadFailed);
  return std::move(*input);
}

// The temporary file of a job: removed when the job ends without publishing.
class TemporaryOutput {
 public:
  TemporaryOutput(os::StagedFile staged, std::unique_ptr<os::WritableFile> file, fs::path shown)
      : staged_(std::move(staged)), file_(std::move(file)), shown_(std::move(shown)) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  // The file is still open here only when the job stopped before finish. Closing comes before the
  // members go, and thus before the staged file does.
  ~TemporaryOutput() {
    if (file_) base::ignore_result(file_->close(), "cleanup; the failure is returned");
  }

  // Where the file is, for the test hooks.
  const fs::path& path() const { return shown_; }

  base::Status write(std::string_view bytes) {
    if (!os::write_all(*file_, bytes)) return fail(kWriteFailed);
    return base::ok();
  }
  // To stable storage, then closed.
  base::Status finish() {
    // Both steps run even when the first fails, so the file is closed in every case.
    const bool synced = file_->sync().has_value();
    const bool closed = file_->close().has_value();
    // Keeps the destructor from closing the file a second time.
    file_.reset();
    if (!synced || !closed) return fail(kWriteFailed);
    return base::ok();
  }
  // To be called after finish has succeeded, so that the published file is complete and closed.
  base::Result<ContainerFileResult> publish(os::Env& env, const OutputFolder& folder, std::string_view stem,
                                            std::string_view extension) {
    return publish_container_output(env, folder, staged_, stem, extension);
  }

 private:
  // Declared before file_ and therefore destroyed after it.
  os::StagedFile staged_;
  std::unique_ptr<os::WritableFile> file_;
  fs::path shown_;
};

// A decrypted file holds what the user protected: only its owner may read
// it, whatever the umask allows. A container is safe to share.
base::Result<std::unique_ptr<TemporaryOutput>> create_temporary(const OutputFolder& folder, std::string_view tool,
                                                                std::uint32_t mode) {
  auto name = random_container_temp_name(tool);
  if (!name) return std::unexpected(name.error());
  os::StagedFile staged(folder.folder, *name);
  auto file = staged.create(mode);
  if (!file) return fail("pvaes:temp-failed");
  return std::make_unique<TemporaryOutput>(std::move(staged), std::move(*file), folder.path / *name);
}

// The divisor is separate from the total so that a caller can avoid dividing by zero while still
// reporting a total of 0. For 256 of 1024 bytes the percentage is 25.
void emit_progress(const ContainerJob& job, std::string_view phase, std::uint64_t processed, std::uint64_t total,
                   double divisor) {
  emit_tool_operation_event(job.emit, ToolOperationProgress{job.operation_id, std::string(phase),
                                                            static_cast<double>(processed) / divisor * 100.0,
                                                            processed, total});
}

void after_chunk(const ContainerJob& job, const fs::path& temporary, std::uint64_t index) {
  if (job.hooks && job.hooks->after_chunk) job.hooks->after_chunk(temporary, index);
}

// Clears the password whether or not the derivation worked. Later steps need only the cipher,
// which is keyed by then.
base::Result<PvaesCipher> derive_and_forget(ContainerJob& job, const PvaesSalt& salt, std::uint32_t memory,
                                            std::uint32_t iterations, std::uint32_t lanes) {
  auto cipher = derive_pvaes_key(job.password.span(), salt, memory, iterations, lanes);
  job.password.clear();
  return cipher;
}

}  // namespace

// The byte layout is fixed: magic at 0, version at 4, chunk size at 5, plaintext size at 9, the
// three costs at 17, 21 and 25, salt at 29 and base nonce at 45. read_pvaes_header reads the same
// order, and from version 3 these bytes also enter each chunk's additional data, so a change here
// would stop existing containers from opening.
std::array<std::uint8_t, kPvaesHeaderBytes> write_pvaes_header(const PvaesHeader& header) {
  std::array<std::uint8_t, kPvaesHeaderBytes> out{};
  std::memcpy(out.data(), kPvaesMagic.data(), 4);
  out[4] = header.version;
  put_u32(&out[5], header.chunk_size);
  put_u64(&out[9], header.plaintext_size);
  put_u32(&out[17], header.memory_kib);
  put_u32(&out[21], header.iterations);
  put_u32(&out[25], header.lanes);
  std::memcpy(&out[29], header.salt.data(), kPvaesSaltBytes);
  std::memcpy(&out[45], header.base_nonce.data(), kPvaesNonceBytes);
  return out;
}

base::Result<PvaesHeader> read_pvaes_header(os::InputFile& input) {
  PvaesHeader header;
  std::uint8_t magic[4];
  if (auto read = read_exact(input, magic, 4); !read || std::memcmp(magic, kPvaesMagic.data(), 4) != 0) {
    return fail(kInvalidContainer);
  }
  if (auto read = read_exact(input, &header.version, 1); !read) return std::unexpected(read.error());
  // Checked before anything else is read, because the layout of the later fields depends on the
  // version.
  if (header.version < kPvaesOldestVersion || header.version > kPvaesVersion) return fail("pvaes:unsupported-version");
  auto chunk_size = read_container_u32(input);
  if (!chunk_size) return std::unexpected(chunk_size.error());
  // This limit later caps each chunk's length, and with it the buffers that open_pvaes_chunks
  // allocates.
  if (*chunk_size == 0 || *chunk_size > kPvaesMaxChunkSize) return fail(kInvalidContainer);
  header.chunk_size = *chunk_size;
  std::uint8_t size[8];
  if (auto read = read_exact(input, size, 8); !read) return std::unexpected(read.error());
  header.plaintext_size = get_u64(size);
  // Version 1 stores no costs, so the defaults of PvaesHeader stay in place and the salt follows
  // directly at byte 17.
  if (header.version >= 2) {
    // Same order as in write_pvaes_header. The ranges of the values are checked later, in
    // derive_pvaes_key.
    for (std::uint32_t* field : {&header.memory_kib, &header.iterations, &header.lanes}) {
      auto value = read_container_u32(input);
      if (!value) return std::unexpected(value.error());
      *field = *value;
    }
  }
  if (auto read = read_exact(input, header.salt.data(), kPvaesSaltBytes); !read) return std::unexpected(read.error());
  if (auto read = read_exact(input, header.base_nonce.data(), kPvaesNonceBytes); !read) {
    return std::unexpected(read.error());
  }
  return header;
}

// The form used before version 3: 4 bytes of magic, 8 of index and 4 of length.
std::array<std::uint8_t, 16> pvaes_chunk_aad(std::uint64_t index, std::uint32_t length) {
  std::array<std::uint8_t, 16> aad{};
  std::memcpy(aad.data(), kPvaesMagic.data(), 4);
  put_u64(&aad[4], index);
  put_u32(&aad[12], length);
  return aad;
}

std::vector<std::uint8_t> pvaes_chunk_additional_data(const PvaesHeader& header, std::uint64_t index,
                                                      std::uint32_t length, bool final) {
  if (header.version < 3) {
    const auto aad = pvaes_chunk_aad(index, length);
    return {aad.begin(), aad.end()};
  }
  // Putting the whole header in here makes the tag of each chunk cover it, so a changed size or
  // cost makes the chunks fail to open. The header must therefore have its final values before the
  // first chunk is sealed.
  const auto head = write_pvaes_header(header);
  std::vector<std::uint8_t> aad(head.begin(), head.end());
  // 13 is 8 bytes of index, 4 of length and 1 for the final flag.
  aad.resize(kPvaesHeaderBytes + 13);
  put_u64(&aad[kPvaesHeaderBytes], index);
  put_u32(&aad[kPvaesHeaderBytes + 8], length);
  // A chunk sealed as a middle one does not open as the last, nor the other way round.
  aad[kPvaesHeaderBytes + 12] = final ? 1 : 0;
  return aad;
}

// Mixes the index into the bytes from 4 on, lowest byte first, and leaves the first four as they
// are. Index 0 gives the base itself; index 258 changes byte 4 by 2 and byte 5 by 1. Different
// indices give different nonces, which GCM requires of messages under one key.
PvaesNonce pvaes_chunk_nonce(const PvaesNonce& base, std::uint64_t index) {
  PvaesNonce nonce = base;
  for (int k = 0; k < 8; ++k) nonce[4 + k] ^= static_cast<std::uint8_t>(index >> (8 * k));
  return nonce;
}

// One context for each direction, as OpenSSL sets a context up either to encrypt or to decrypt.
// Both get the key once and then only a new nonce per chunk. Freeing a null context does nothing,
// so a half-built pair can be destroyed too.
struct PvaesCipher::Context {
  EVP_CIPHER_CTX* seal = nullptr;
  EVP_CIPHER_CTX* open = nullptr;
  ~Context() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(open);
  }
};

PvaesCipher::PvaesCipher(std::unique_ptr<Context> context) : context_(std::move(context)) {}
PvaesCipher::PvaesCipher(PvaesCipher&&) noexcept = default;
PvaesCipher& PvaesCipher::operator=(PvaesCipher&&) noexcept = default;
// Defined here and not in the class, because destroying the unique_ptr needs the complete Context.
PvaesCipher::~PvaesCipher() = default;

// Takes the key as a writable span so that the caller's own bytes are wiped, whether or not the
// setup worked. The contexts keep what they need of the key.
base::Result<PvaesCipher> pvaes_cipher_from_key(std::span<std::uint8_t, 32> key) {
  auto context = std::make_unique<PvaesCipher::Context>();
  context->seal = EVP_CIPHER_CTX_new();
  context->open = EVP_CIPHER_CTX_new();
  const bool ready = context->seal && context->open &&
                     EVP_EncryptInit_ex(context->seal, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) == 1 &&
                     EVP_DecryptInit_ex(context->open, EVP_aes_256_gcm(), nullptr, key.data(), nullptr) == 1;
  os::cleanse(key.data(), key.size());
  if (!ready) return fail("pvaes:key-failed");
  return PvaesCipher(std::move(context));
}

// Appends ciphertext and tag to what out already holds, so the caller can put the chunk's length
// in front. After a prefix of 4 bytes, 1000 bytes of plaintext give ciphertext from 4 and the tag
// from 1004.
base::Status PvaesCipher::seal(std::uint64_t index, std::span<const std::uint8_t> plaintext, const PvaesNonce& base,
                               std::span<const std::uint8_t> aad, std::string& out) {
  EVP_CIPHER_CTX* ctx = context_->seal;
  const auto nonce = pvaes_chunk_nonce(base, index);
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kPvaesTagBytes);
  // Taken after the resize, which may move the string's storage.
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + start);
  int len = 0;
  int final_len = 0;
  // The null cipher and key keep those set at creation. The order is fixed: nonce, additional
  // data, plaintext, final step, and only then the tag. GCM adds no padding, so the ciphertext is
  // as long as the plaintext.
  const bool sealed =
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(ctx, cipher, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, cipher + len, &final_len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kPvaesTagBytes, cipher + plaintext.size()) == 1;
  if (!sealed) return fail("pvaes:encrypt-failed");
  return base::ok();
}

// Needs room in out for the sealed size less the tag. The plaintext is written there before the
// tag is verified, so after a false result its content must not be used.
bool PvaesCipher::open(std::uint64_t index, std::span<const std::uint8_t> sealed, const PvaesNonce& base,
                       std::span<const std::uint8_t> aad, std::uint8_t* out) {
  // Keeps the unsigned subtraction below from wrapping.
  if (sealed.size() < kPvaesTagBytes) return false;
  EVP_CIPHER_CTX* ctx = context_->open;
  const std::size_t n = sealed.size() - kPvaesTagBytes;
  const auto nonce = pvaes_chunk_nonce(base, index);
  std::array<std::uint8_t, kPvaesTagBytes> tag{};
  std::memcpy(tag.data(), sealed.data() + n, kPvaesTagBytes);
  int len = 0;
  int final_len = 0;
  // The expected tag has to be set before the final step, as that is where it is compared and a
  // mismatch turns the result false.
  return EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1 &&
         EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
         EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(n)) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kPvaesTagBytes, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(ctx, out + len, &final_len) == 1;
}

base::Result<PvaesCipher> derive_pvaes_key(std::span<const std::uint8_t> password, const PvaesSalt& salt,
                                           std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t lanes) {
  // When decrypting, the costs come from the container, so they are bounded before Argon2
  // allocates memory or spends time on them: from 8192 to 262144 KiB, which is 8 to 256 MiB.
  if (memory_kib < 8192 || memory_kib > 262144 || iterations < 1 || iterations > 10 || lanes < 1 || lanes > 8) {
    return fail("pvaes:kdf-params");
  }
  std::array<std::uint8_t, 32> key{};
  const int rc = argon2id_hash_raw(iterations, memory_kib, lanes, password.data(), password.size(), salt.data(),
                                   salt.size(), key.data(), key.size());
  if (rc != ARGON2_OK) {
    // The other path wipes the key inside pvaes_cipher_from_key; this one never gets there.
    os::cleanse(key.data(), key.size());
    return fail("pvaes:kdf-failed");
  }
  return pvaes_cipher_from_key(key);
}

base::Result<ContainerFileResult> encrypt_pvaes_container(ContainerJob job) {
  // Looked at before the folder is prepared and the slow key derivation runs, so that an unusable
  // input is refused early. open_container_input checks the kind again on the file it opens.
  auto info = job.env.file_info(job.input_path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular) return fail(kInvalidInput);

  auto folder = ensure_image_output_dir(job.env, job.output_dir);
  if (!folder) return fail("pvaes:output-dir");

  PvaesHeader header;
  // The hook replaces the random source. Without it each container gets a fresh salt and nonce, so
  // the same password leads to a different key each time.
  if (job.hooks && job.hooks->choose_salt_and_nonce) {
    job.hooks->choose_salt_and_nonce(header.salt, header.base_nonce);
  } else if (!os::fill_random(header.salt) || !os::fill_random(header.base_nonce)) {
    return fail(kRandomFailed);
  }
  auto cipher = derive_and_forget(job, header.salt, header.memory_kib, header.iterations, header.lanes);
  if (!cipher) return std::unexpected(cipher.error());

  auto input = open_container_input(job, os::Follow::Yes);
  if (!input) return std::unexpected(input.error());
  // The size of what is read, which is also where reading stops.
  const std::uint64_t plaintext_size = input->size();
  // Set before the header is written and the first chunk sealed, since both use it.
  header.plaintext_size = plaintext_size;
  const std::string stem = encrypted_output_stem(job.input_path);
  auto temporary = create_temporary(*folder, "encrypt", kOutputMode);
  if (!temporary) return std::unexpected(temporary.error());

  const auto head = write_pvaes_header(header);
  if (auto wrote = (*temporary)->write({reinterpret_cast<const char*>(head.data()), head.size()}); !wrote) {
    return std::unexpected(wrote.error());
  }

  std::vector<std::uint8_t> buffer(kPvaesChunkSize, 0);
  std::string chunk;
  // Room for the length, a full chunk and its tag, so that the string need not grow inside the
  // loop.
  chunk.reserve(4 + kPvaesChunkSize + kPvaesTagBytes);
  std::uint64_t processed = 0;
  // Runs until a read returns nothing. An empty input thus gives a container of the header alone,
  // which open_pvaes_chunks accepts as one without chunks.
  for (std::uint64_t i = 0;; ++i) {
    if (cancelled(job.cancel)) return fail(kOperationCancelled);
    if (job.hooks && job.hooks->before_read) job.hooks->before_read(i);
    auto read = input->read_some(buffer);
    if (!read) return fail(kReadFailed);
    // Whatever length the read returns becomes one chunk, so chunks may be shorter than the buffer
    // even in the middle of the file.
    const std::size_t n = *read;
    if (n == 0) break;
    chunk.assign(4, '\0');
    const auto length = static_cast<std::uint32_t>(n);
    put_u32(reinterpret_cast<std::uint8_t*>(chunk.data()), length);
    // Marks the chunk that brings the sum up to the recorded size. If 2500 bytes arrive as 1000,
    // 1000 and 500, only the third is final.
    const auto aad = pvaes_chunk_additional_data(header, i, length, processed + length == plaintext_size);
    if (auto sealed = cipher->seal(i, {buffer.data(), n}, header.base_nonce, aad, chunk); !sealed) {
      return std::unexpected(sealed.error());
    }
    if (auto wrote = (*temporary)->write(chunk); !wrote) return std::unexpected(wrote.error());
    processed += n;
    emit_progress(job, "encrypt", processed, plaintext_size,
                  static_cast<double>(plaintext_size > 0 ? plaintext_size : 1));
    after_chunk(job, (*temporary)->path(), i);
  }
  // A file that grew or shrank while it was read would give a container
  // whose chunks disagree with its recorded size, or one of a file that
  // never was: neither is published.
  const auto size_now = input->current_size();
  if (processed != plaintext_size || !size_now || *size_now != plaintext_size) return fail(kReadFailed);

  if (auto finished = (*temporary)->finish(); !finished) return std::unexpected(finished.error());
  return (*temporary)->publish(job.env, *folder, stem, kContainerExtension);
}

// Hands each chunk to the sink only after its tag has been verified. The plaintext buffer is
// reused for the next chunk, so the sink must be done with it when it returns. An error from the
// sink ends the run and is passed on.
base::Status open_pvaes_chunks(os::InputFile& input, const PvaesHeader& header, PvaesCipher& cipher,
                               const CancelFlag& cancel, const ChunkSink& sink) {
  const std::uint64_t total = header.plaintext_size;
  std::vector<std::uint8_t> sealed;
  std::vector<std::uint8_t> plain;
  std::uint64_t written = 0;
  // Stops at the recorded size, not at the end of the file; with a size of 0 no chunk is read.
  for (std::uint64_t i = 0; written < total; ++i) {
    if (cancelled(cancel)) return fail(kOperationCancelled);
    auto n = read_container_u32(input);
    if (!n) return std::unexpected(n.error());
    // A zero length would never advance written. The subtraction cannot wrap, as written never
    // exceeds total: with 2000 of 2500 bytes done, a length of 600 is refused even if the chunk
    // size allows it. All this is checked before the buffers are sized.
    if (*n == 0 || *n > header.chunk_size || *n > total - written) return fail(kInvalidContainer);
    sealed.resize(*n + kPvaesTagBytes);
    if (auto read = read_exact(input, sealed.data(), sealed.size()); !read) return read;
    plain.resize(*n);
    const auto aad = pvaes_chunk_additional_data(header, i, *n, written + *n == total);
    if (!cipher.open(i, sealed, header.base_nonce, aad, plain.data())) return fail("pvaes:authentication-failed");
    written += *n;
    if (auto taken = sink(plain, i, written); !taken) return taken;
  }
  // One more byte is asked for after the last chunk; getting none proves that the container ends
  // there.
  std::uint8_t extra = 0;
  auto probe = input.read_full({&extra, 1});
  if (!probe) return fail(kReadFailed);
  if (*probe != 0) return fail("pvaes:trailing-data");
  return base::ok();
}

base::Result<ContainerFileResult> decrypt_pvaes_container(ContainerJob job) {
  auto folder = ensure_image_output_dir(job.env, job.output_dir);
  if (!folder) return fail("pvaes:output-dir");
  auto input = open_container_input(job, os::Follow::No);
  if (!input) return std::unexpected(input.error());
  auto header = read_pvaes_header(*input);
  if (!header) return std::unexpected(header.error());
  // A wrong password still yields a key here and shows only when a chunk fails to authenticate.
  auto cipher = derive_and_forget(job, header->salt, header->memory_kib, header->iterations, header->lanes);
  if (!cipher) return std::unexpected(cipher.error());

  const std::string stem = decrypted_output_name(job.input_path);
  auto temporary = create_temporary(*folder, "decrypt", kPlaintextMode);
  if (!temporary) return std::unexpected(temporary.error());

  const std::uint64_t total = header->plaintext_size;
  auto opened = open_pvaes_chunks(
      *input, *header, *cipher, job.cancel,
      [&](std::span<const std::uint8_t> plain, std::uint64_t index, std::uint64_t written) -> base::Status {
        if (auto wrote = (*temporary)->write({reinterpret_cast<const char*>(plain.data()), plain.size()}); !wrote) {
          return wrote;
        }
        // The total cannot be 0 here, because the sink is called only when there was something to
        // decrypt.
        emit_progress(job, "decrypt", written, total, static_cast<double>(total));
        after_chunk(job, (*temporary)->path(), index);
        return base::ok();
      });
  // Earlier chunks may already be in the temporary file. Returning here leaves it unpublished, so
  // a container that fails partway gives no partial result.
  if (!opened) return std::unexpected(opened.error());

  if (auto finished = (*temporary)->finish(); !finished) return std::unexpected(finished.error());
  // The stem is already a complete file name, so no extension is added.
  return (*temporary)->publish(job.env, *folder, stem, "");
}

}  // namespace native_runtime::image
