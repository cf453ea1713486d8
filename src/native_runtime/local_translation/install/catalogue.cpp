/*
 * Lays out the model manifest by joining a fixed table with the release rows, reads that text back
 * into records, and uses the records for unpacking and for the installed test.
 * make_translation_package does the joining and the reading and keeps both results, so the
 * manifest an install writes and the paths and sizes tested later come from one text.
 * unpack_model_file decodes into a temporary sibling and touches the target only after size and
 * digest agree. is_translation_installed relies on that earlier proof and compares the marker,
 * file sizes and manifest lines without hashing. The functions share no mutable state; what they
 * need arrives as arguments.
 */
#include "native_runtime/local_translation/install/catalogue.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "base/runtime.h"
#include "base/utf8.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/files.h"
#include "payload/read.h"
#include "payload/write.h"
#include "platform/dependency_download/digest.h"

namespace native_runtime::local_translation::install {

namespace {

namespace fs = std::filesystem;
namespace dd = platform::dependency_download;

constexpr std::string_view kLogTarget = "native_runtime::local_translation::install";
constexpr std::string_view kLocationPrefix = "main-workspace/translations-models-v2/";
// The manifest needs far less: 5812 bytes with LF line ends, or 5963 when each of its 151 lines
// has gained a CR.
constexpr std::size_t kMaxManifestReadBytes = 64 * 1024;

// The release's seven records, in manifest order.
struct PinnedRecord {
  // The name has no ".zst"; record_lines adds it. `size` counts the compressed file and
  // `decompressed_size` the unpacked one, while hashes, id and location come from the release row
  // at the same index.
  std::string_view name;
  std::string_view file_type;
  std::string_view version;
  std::string_view source_language;
  std::string_view target_language;
  std::uint64_t size;
  std::uint64_t decompressed_size;
  std::string_view filter_expression;
  std::uint64_t schema;
  std::uint64_t last_modified;
};

constexpr std::string_view kAndroid = "env.appinfo.OS == 'Android'";
// Entry i is joined with rows.models[i], so the two orders must change together. The manifest's
// size and line checks would not notice two swapped rows whose texts have equal lengths. The seven
// compressed sizes add up to 72,351,955; with the executable's 129,295,360 bytes that is
// kDownloadTotalBytes, 201,647,315.
constexpr PinnedRecord kPinnedRecords[dd::kTranslationModelCount] = {
    {"lex.50.50.enzh.s2t.bin", "lex", "3.0", "en", "zh-Hans", 2'499'275, 6'506'248, "", 1758911459908, 1758911497169},
    {"model.enzh.intgemm.alphas.bin", "model", "3.0", "en", "zh-Hans", 32'923'790, 43'849'787, "", 1758911446598,
     1758911497143},
    {"srcvocab.enzh.spm", "srcvocab", "3.0", "en", "zh-Hans", 348'078, 806'952, "", 1758911434397, 1758911497165},
    {"trgvocab.enzh.spm", "trgvocab", "3.0", "en", "zh-Hans", 354'994, 772'004, "", 1758911406262, 1758911497157},
    {"lex.50.50.zhen.s2t.bin", "lex", "3.1", "zh-Hans", "en", 3'427'789, 9'219'192, kAndroid, 1758911380254,
     1758911497154},
    {"model.zhen.intgemm.alphas.bin", "model", "3.1", "zh-Hans", "en", 32'186'434, 43'977'787, kAndroid,
     1758911388735, 1758911497150},
    {"vocab.zhen.spm", "vocab", "3.1", "zh-Hans", "en", 611'595, 1'359'697, kAndroid, 1758911397431,
     1758911497161},
};

std::string json_text(std::string_view text) {
  std::string out;
  payload::write_string(out, text);
  return out;
}

// One object's members, each on its own line at `indent` spaces, the braces
// one level out; the closing brace has no line end of its own.
using Members = std::vector<std::pair<std::string_view, std::string>>;

// Values go in unchanged, so each must already be JSON text: strings pass through json_text,
// numbers through std::to_string, and a nested object through this function. `indent` must be at
// least 2, because `indent - 2` is unsigned and would wrap to a huge count.
std::string object_lines(const Members& members, std::size_t indent) {
  const std::string inner(indent, ' ');
  std::string out = "{\n";
  for (std::size_t i = 0; i < members.size(); ++i) {
    out += inner;
    out += json_text(members[i].first);
    out += ": ";
    out += members[i].second;
    out += i + 1 < members.size() ? ",\n" : "\n";
  }
  out.append(indent - 2, ' ');
  out += '}';
  return out;
}

std::string record_lines(const PinnedRecord& pinned, const dd::TranslationModelRow& row) {
  // Both the file name and the location carry the compressed form's extension: srcvocab.enzh.spm
  // becomes srcvocab.enzh.spm.zst.
  const std::string filename = std::string(pinned.name) + ".zst";
  const std::string location = std::string(kLocationPrefix) + row.location + ".zst";
  // Members at 8 spaces put the closing brace at 6, in line with the record's own keys; the record
  // in turn closes at 4, where pinned_model_manifest places its array elements. A record takes 21
  // lines: two braces, twelve plain members and seven lines of attachment.
  const std::string attachment = object_lines(Members{{"hash", json_text(row.hash)},
                                               {"size", std::to_string(pinned.size)},
                                               {"filename", json_text(filename)},
                                               {"location", json_text(location)},
                                               {"mimetype", json_text("application/zstd")}},
                                              8);
  return object_lines(Members{{"name", json_text(pinned.name)},
                       {"schema", std::to_string(pinned.schema)},
                       {"version", json_text(pinned.version)},
                       {"fileType", json_text(pinned.file_type)},
                       {"attachment", attachment},
                       {"architecture", json_text("base-memory")},
                       {"sourceLanguage", json_text(pinned.source_language)},
                       {"targetLanguage", json_text(pinned.target_language)},
                       {"decompressedHash", json_text(row.decompressed_hash)},
                       {"decompressedSize", std::to_string(pinned.decompressed_size)},
                       {"filter_expression", json_text(pinned.filter_expression)},
                       {"id", json_text(row.id)},
                       {"last_modified", std::to_string(pinned.last_modified)}},
                      6);
}

// Lines split at LF, a CR before it dropped, no line after a final LF:
// "a\r\nb\n" and "a\nb" both give {"a", "b"}.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive the result.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A CR counts as part of a line end only before an LF: an unfinished last line "a\r" keeps its
    // CR and so differs from "a".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

// A link is judged as itself and so fails the Regular test. An entry that cannot be examined gives
// false, the same as a missing one.
bool is_plain_file_of(os::Env& env, const fs::path& path, std::uint64_t size) {
  auto info = env.file_info(path, os::Follow::No);
  return info && info->kind == os::FileKind::Regular && info->size == size;
}

std::unexpected<std::string> fail_with(std::string_view code) { return base::fail(std::string(code)); }

// Frees the decoder on each of unpack_model_file's early returns.
struct DecoderDeleter {
  void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// The last extension replaced by "unpacked": srcvocab.enzh.spm gives
// srcvocab.enzh.unpacked.
std::string unpacked_name(const fs::path& target) { return fs::path(target.filename()).replace_extension("unpacked"); }

// The digest of the file as written, read back in 1 MiB blocks, with the
// texts of the model files' digest.
base::Result<std::string> written_file_sha256(os::Folder& folder, const std::string& name) {
  // Opened anew by name, so the digest covers what the folder holds after the writer has closed,
  // not the buffers that were written.
  auto file = folder.open_file(name);
  if (!file) return base::fail("Cannot open model file: " + file.error().text());
  os::Sha256 digest;
  if (auto read = digest.update_from(**file, 1 << 20); !read) {
    return base::fail("Cannot read model file: " + read.error().text());
  }
  auto hex = digest.finish_hex();
  if (!hex) return base::fail("Cannot read model file: SHA-256 is unavailable");
  return std::move(*hex);
}

}  // namespace

base::Result<std::string> pinned_model_manifest(const dd::TranslationPackageRows& rows) {
  std::string records;
  for (std::size_t i = 0; i < dd::kTranslationModelCount; ++i) {
    if (i > 0) records += ",\n    ";
    records += record_lines(kPinnedRecords[i], rows.models[i]);
  }
  std::string text = "{\n  \"data\": [\n    " + records + "\n  ]\n}\n";
  // Seven records of 21 lines make 147; the outer braces and the two lines of the "data" array
  // bring it to 151. A changed layout or a row of another length is caught here, before the text
  // can be installed.
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.size() != kManifestBytes || lines != kManifestLines) {
    return base::fail("the model manifest is " + std::to_string(text.size()) + " bytes in " + std::to_string(lines) +
                      " lines, not " + std::to_string(kManifestBytes) + " in " + std::to_string(kManifestLines));
  }
  return text;
}

std::shared_ptr<const TranslationPackage> make_translation_package(const dd::TranslationPackageRows& rows) {
  auto manifest = pinned_model_manifest(rows);
  // A manifest error is carried over into `catalogue`, so the one test below covers both steps and
  // `*manifest` may be moved from afterwards.
  auto catalogue = manifest ? read_catalogue(*manifest) : base::Result<Catalogue>(base::fail(manifest.error()));
  if (!catalogue) {
    base::log::error(kLogTarget, "pinned model manifest: " + catalogue.error());
    std::abort();
  }
  auto package = std::make_shared<TranslationPackage>();
  package->rows = rows;
  package->executable_sha256 = rows.executable_sha256;
  package->manifest = std::move(*manifest);
  package->catalogue = std::move(*catalogue);
  return package;
}

base::Result<Catalogue> read_catalogue(std::string_view json) { return payload::from_text<Catalogue>(json); }

const Catalogue& pinned_catalogue(const TranslationPackage& package) { return package.catalogue; }

fs::path model_file_path(const fs::path& folder, const Record& record) {
  // Takes off each trailing ".zst", not just one: srcvocab.enzh.spm.zst from en to zh-Hans lands
  // in models/en_zh-Hans/srcvocab.enzh.spm.
  std::string_view name = record.attachment.filename;
  while (name.ends_with(".zst")) name.remove_suffix(4);
  return folder / "models" / (record.source_language + "_" + record.target_language) / std::string(name);
}

base::Status unpack_model_file(os::Env& env, const fs::path& source, const fs::path& target,
                               std::string_view expected_hash, std::uint64_t expected_size) {
  auto source_folder = env.open_folder(source.parent_path(), {.follow = os::Follow::Yes});
  if (!source_folder) return fail_with(kStorageError);
  auto input = (*source_folder)->open_file(source.filename().native());
  if (!input) return fail_with(kStorageError);

  // A decoder that cannot be created is reported with the checksum code, like a stream that cannot
  // be decoded.
  std::unique_ptr<ZSTD_DStream, DecoderDeleter> decoder(ZSTD_createDStream());
  if (!decoder || ZSTD_isError(ZSTD_initDStream(decoder.get()))) return fail_with(kChecksumError);
  std::vector<char> in_buffer(ZSTD_DStreamInSize());
  std::vector<char> out_buffer(ZSTD_DStreamOutSize());

  if (!target.has_filename()) return fail_with(kStorageError);
  auto target_folder = env.open_folder(target.parent_path(), {.follow = os::Follow::Yes});
  if (!target_folder) return fail_with(kStorageError);
  const std::string temporary = unpacked_name(target);
  auto output = (*target_folder)->open_for_writing(temporary, 0644, true);
  if (!output) return fail_with(kStorageError);

  // Copies at most expected_size + 1 bytes: an over-long stream is known by
  // that one byte, without writing the rest of it.
  const std::uint64_t limit = expected_size + 1;
  // Counts the bytes written. It stops at `limit`, so the only totals possible are those up to the
  // expected size and that size plus one.
  std::uint64_t copied = 0;
  bool decoded = true;
  for (bool input_ended = false; decoded && !input_ended && copied < limit;) {
    auto read = (*input)->read_some(std::span<char>(in_buffer));
    if (!read) {
      decoded = false;
      break;
    }
    // An empty read ends the input, yet the decoder still gets one more round with nothing to
    // read, so that output it holds back is written.
    input_ended = *read == 0;
    ZSTD_inBuffer in{in_buffer.data(), *read, 0};
    // Drains the decoder: at the end of the input it may still hold output.
    while (copied < limit) {
      ZSTD_outBuffer out{out_buffer.data(), out_buffer.size(), 0};
      const std::size_t status = ZSTD_decompressStream(decoder.get(), &out, &in);
      if (ZSTD_isError(status)) {
        decoded = false;
        break;
      }
      // Cuts the last block at the limit. For an expected size of 806,952 with 786,432 bytes
      // copied, a full block of 131,072 is cut to 20,521; the total of 806,953 then fails the size
      // test.
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(out.pos, limit - copied));
      if (take > 0 && !os::write_all(**output, std::string_view(out_buffer.data(), take))) {
        decoded = false;
        break;
      }
      copied += take;
      // With the input used up, a part-filled output buffer means the decoder has nothing more to
      // give. A completely filled one may hide further output, so the loop goes round again.
      if (in.pos == in.size && out.pos < out.size) break;
    }
  }
  // The file is synced and closed before it is hashed and renamed. A failure here has the same
  // code as a decoding failure.
  const bool written = (*output)->sync() && (*output)->close();
  if (!decoded || !written) return fail_with(kChecksumError);
  // This also catches a stream that stops early: the decoder reports no error for it, but the
  // count falls short.
  if (copied != expected_size) return fail_with(kChecksumError);

  auto digest = written_file_sha256(**target_folder, temporary);
  if (!digest) return base::fail(digest.error());
  if (*digest != expected_hash) return fail_with(kChecksumError);

  const std::string target_name = target.filename().native();
  // The old target is removed only now that its replacement is proven. A missing target is the
  // normal first install; any other lookup error stops the unpack with the temporary file still in
  // place.
  if (auto there = (*target_folder)->file_info(target_name, os::Follow::No); there) {
    if (!(*target_folder)->remove(target_name)) return fail_with(kStorageError);
  } else if (there.error().code != ENOENT) {
    return fail_with(kStorageError);
  }
  if (!(*target_folder)->rename(temporary, **target_folder, target_name)) return fail_with(kStorageError);
  return base::ok();
}

base::Result<std::string> hash_file_in_background(base::Runtime& runtime, const fs::path& path) {
  // The path is copied into the job, but the caller still waits in join() until the hash is done.
  // Two failures are possible: the job itself, mapped below, and the digest's own result inside
  // `*outcome`, returned as it is.
  auto outcome = runtime.spawn_blocking([path] { return dd::sha256_file_hex(path); }).join();
  if (!outcome) return fail_with(kChecksumError);
  return std::move(*outcome);
}

bool is_translation_installed(os::Env& env, const TranslationPackage& package, const fs::path& folder) {
  // The marker is tested first because an install writes it last: without it the folder is not
  // finished and the other tests are pointless.
  auto ready = env.read_file(folder / kReadyFile, package.executable_sha256.size(), os::Follow::No);
  if (!ready || *ready != package.executable_sha256) return false;
  if (!is_plain_file_of(env, folder / kServerExecutable, kServerExecutableBytes)) return false;
  // The paths come from the same model_file_path that the install unpacks to, so a change of
  // layout there makes existing installations count as not installed.
  for (const Record& record : pinned_catalogue(package).data) {
    if (!is_plain_file_of(env, model_file_path(folder, record), record.decompressed_size)) return false;
  }
  auto manifest = env.read_file(folder / kManifestFile, kMaxManifestReadBytes, os::Follow::No);
  if (!manifest || !base::is_valid_utf8(*manifest)) return false;
  // Comparing lines instead of bytes lets a manifest pass whose line ends were converted; a
  // difference within a line still fails it.
  return lines_of(*manifest) == lines_of(package.manifest);
}

}  // namespace native_runtime::local_translation::install
