#include "native_runtime/file_search/index/index_database.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/channel.h"
#include "base/utf8.h"
#include "native_runtime/file_search/index/index_state.h"
#include "native_runtime/file_search/index/storage_folder.h"
#include "native_runtime/file_search/query/query_records.h"
#include "os/env.h"
#include "os/path_codec.h"
#include "payload/json.h"
#include "payload/read.h"
#include "payload/write.h"
#include "storage/transaction.h"

namespace native_runtime::file_search {
namespace {

constexpr std::string_view kReadMetadata = "SELECT value FROM metadata WHERE key=?1";
constexpr std::string_view kReadSchema = "SELECT value FROM metadata WHERE key='schema'";
constexpr std::string_view kWriteMetadata =
    "INSERT INTO metadata(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view kWriteRow = kWriteRowStatement;
constexpr std::string_view kDeleteByPath = "DELETE FROM files WHERE path=?1";
constexpr std::string_view kDeleteById = "DELETE FROM files WHERE id=?1";
constexpr std::string_view kSweepPage = "SELECT id,path FROM files WHERE id>?1 ORDER BY id LIMIT 1024";
// 5,000,001 rows, or one past a larger limit the caller set: the limit
// itself counts only the rows the load keeps.
constexpr std::string_view kLoad = "SELECT id,path,size,modified FROM files ORDER BY id LIMIT ?1";
// Two subqueries: each reads one end of the table, where min() and max()
// together would scan all of it.
constexpr std::string_view kIdRange = "SELECT (SELECT min(id) FROM files),(SELECT max(id) FROM files)";

constexpr std::string_view kFingerprintKey = "scope-policy-fingerprint";
constexpr std::string_view kVolumeIdentitiesKey = "volume-identities";

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::unexpected<std::string> storage_error() { return base::fail("file-search:storage"); }
std::unexpected<std::string> cache_error() { return base::fail("file-search:cache"); }

// A statement that returns no rows, run through the cache.
base::Status run(SqlConnection& connection, std::string_view sql, std::span<const SqlValue> values = {}) {
  return bind_sql_params(connection, sql, values);
}

SqlValue optional_integer(const std::optional<std::uint64_t>& value) {
  if (!value || *value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return nullptr;
  return static_cast<std::int64_t>(*value);
}

// A stored size or time: none for NULL or a negative value; a value of another
// type is damaged.
base::Result<std::optional<std::uint64_t>> read_optional_integer(const SqlStatement& row, int column) {
  if (row.column_is_null(column)) return std::optional<std::uint64_t>{};
  if (!row.column_is_integer(column)) return cache_error();
  const std::int64_t value = row.column_int64(column);
  if (value < 0) return std::optional<std::uint64_t>{};
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
}

base::Result<std::string> read_path_blob(const SqlStatement& row, int column) {
  const std::string_view bytes = row.column_bytes(column);
  if (bytes.size() > kMaxPathBlobBytes) return cache_error();
  return os::decode_path_bytes(bytes);
}

base::Result<std::optional<std::string>> read_metadata(SqlConnection& connection, std::string_view key) {
  auto statement = connection.statement(kReadMetadata);
  if (!statement) return cache_error();
  if (!statement->bind(1, std::string(key))) return cache_error();
  auto row = statement->step();
  if (!row) return cache_error();
  if (!*row) return std::optional<std::string>{};
  const std::string_view value = statement->column_bytes(0);
  if (value.size() > kMaxMetadataValueBytes) return cache_error();
  return std::optional<std::string>(std::string(value));
}

base::Status write_metadata(SqlConnection& connection, std::string_view key, std::string value) {
  const SqlValue values[] = {std::string(key), std::move(value)};
  if (!run(connection, kWriteMetadata, values)) return cache_error();
  return {};
}

struct VolumeIdentity {
  std::string path_bytes;
  std::string key;
  bool operator==(const VolumeIdentity&) const = default;
};

// [[[bytes...],"key"], ...]: every element exactly such a pair, every byte an
// integer 0..255.
base::Result<std::vector<VolumeIdentity>> decode_volume_identities(std::string_view text) {
  auto value = payload::parse_json(text);
  if (!value || !value->is_array()) return cache_error();
  std::vector<VolumeIdentity> identities;
  identities.reserve(value->size());
  for (const auto& pair : *value) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_array() || !pair[1].is_string()) return cache_error();
    VolumeIdentity identity;
    identity.path_bytes.reserve(pair[0].size());
    for (const auto& byte : pair[0]) {
      if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255) return cache_error();
      identity.path_bytes += static_cast<char>(byte.get<std::uint64_t>());
    }
    identity.key = pair[1].get<std::string>();
    identities.push_back(std::move(identity));
  }
  return identities;
}

std::string encode_volume_identities(std::span<const VolumeIdentity> identities) {
  std::string out = "[";
  for (std::size_t i = 0; i < identities.size(); ++i) {
    if (i) out += ',';
    out += '[';
    const auto& bytes = identities[i].path_bytes;
    payload::write_bytes(out, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    out += ',';
    payload::write_string(out, identities[i].key);
    out += ']';
  }
  out += ']';
  return out;
}

// One row written; its id, which an update of an existing path keeps. The
// statement is the batch's one lent statement, `blob` the room the path's
// bytes are encoded into.
std::optional<std::int64_t> write_row(SqlStatement& statement, const IndexEntry& entry, std::int64_t seen,
                                      std::span<const std::uint8_t> blob) {
  if (!statement.bind_blob(1, blob) || !statement.bind(2, optional_integer(entry.size)) ||
      !statement.bind(3, optional_integer(entry.modified)) || !statement.bind(4, seen))
    return std::nullopt;
  auto row = statement.step();
  std::optional<std::int64_t> id;
  if (row && *row && statement.column_is_integer(0)) id = statement.column_int64(0);
  // RETURNING runs the statement to its end at the first step; the reset
  // finishes it before the next row.
  if (!statement.reset()) return std::nullopt;
  return id;
}

bool lies_under_any(std::string_view path, std::span<const std::string> folders) {
  for (const auto& folder : folders)
    if (os::path_lies_under(path, folder)) return true;
  return false;
}

// BEGIN IMMEDIATE, the steps, COMMIT. A failed step is rolled back and its
// error returned; a failed BEGIN or COMMIT is "file-search:storage", and a
// COMMIT that failed with the transaction still open is rolled back too.
base::Status write_transaction(SqlConnection& connection, const std::function<base::Status()>& steps) {
  auto transaction = storage::Transaction::begin(connection, storage::Begin::Immediate);
  if (!transaction) return storage_error();
  if (auto done = steps(); !done) return done;
  if (!transaction->commit()) return storage_error();
  return {};
}

// Deletes one sweep page's marked rows in one transaction.
base::Status delete_marked_rows(SqlConnection& connection, std::span<const std::int64_t> ids) {
  return write_transaction(connection, [&]() -> base::Status {
    for (const std::int64_t id : ids) {
      const SqlValue values[] = {id};
      if (!run(connection, kDeleteById, values)) return cache_error();
    }
    return {};
  });
}

base::Status sweep(IndexStorage& storage, const std::atomic<bool>& cancel, const std::string& fingerprint,
                   std::span<const std::string> changed_roots) {
  SqlConnection& connection = storage.connection();
  std::int64_t cursor = 0;
  while (true) {
    if (cancel.load(std::memory_order_relaxed)) return base::fail("file-search:cancelled");
    std::vector<std::int64_t> marked;
    bool empty = true;
    {
      auto page = connection.statement(kSweepPage);
      if (!page || !page->bind(1, cursor)) return cache_error();
      while (true) {
        auto row = page->step();
        if (!row) return cache_error();
        if (!*row) break;
        empty = false;
        const std::int64_t id = page->column_int64(0);
        cursor = id;
        auto path = read_path_blob(*page, 1);
        if (!path) return base::fail(std::move(path.error()));
        if (os::path_lies_under(*path, storage.folder()) || scope_excludes(storage.policy(), *path) ||
            lies_under_any(*path, changed_roots))
          marked.push_back(id);
      }
    }
    if (empty) {
      std::string value;
      payload::write_string(value, fingerprint);
      return write_metadata(connection, kFingerprintKey, std::move(value));
    }
    if (!marked.empty())
      if (auto deleted = delete_marked_rows(connection, marked); !deleted) return deleted;
  }
}

bool loadable(std::string_view path, std::span<const std::string> roots, const IndexStorage& storage) {
  return os::path_is_absolute(path) && !os::path_has_parent_component(path) && lies_under_any(path, roots) &&
         !os::path_lies_under(path, storage.folder()) && !scope_excludes(storage.policy(), path);
}

struct DecodedPath {
  bool paired = true;  // no unpaired surrogate: no other blob gives this path
  bool valid = true;   // valid UTF-8: the path is its own display text
};

// UTF-16LE bytes of even length, appended to `out` as the path they stand
// for, as decode_path_bytes gives it.
DecodedPath append_decoded_path(std::string_view bytes, std::string& out) {
  const std::size_t units = bytes.size() / 2;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t start = out.size();
  bool paired = true;
  // A unit takes at most three bytes (a pair of two units four).
  out.resize_and_overwrite(start + units * 3, [&](char* base, std::size_t) {
    auto* p = reinterpret_cast<unsigned char*>(base + start);
    std::size_t i = 0;
    const auto unit = [&](std::size_t k) { return static_cast<char32_t>(in[2 * k] | (in[2 * k + 1] << 8)); };
    while (i < units) {
      const char32_t u = unit(i++);
      char32_t c = u;
      if (u < 0x80) {
        *p++ = static_cast<unsigned char>(u);
        continue;
      }
      if (u >= 0xD800 && u <= 0xDFFF) {
        if (u <= 0xDBFF && i < units && unit(i) >= 0xDC00 && unit(i) <= 0xDFFF) {
          c = 0x10000 + ((u - 0xD800) << 10) + (unit(i++) - 0xDC00);
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
          // A byte that was not UTF-8 travels as U+DC00 + the byte.
          *p++ = static_cast<unsigned char>(u - 0xDC00);
          paired = false;
          continue;
        } else {
          paired = false;  // any other unpaired surrogate: its three-byte form
        }
      }
      if (c < 0x800) {
        *p++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      } else if (c < 0x10000) {
        *p++ = static_cast<unsigned char>(0xE0 | (c >> 12));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      } else {
        *p++ = static_cast<unsigned char>(0xF0 | (c >> 18));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      }
      *p++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
    return static_cast<std::size_t>(reinterpret_cast<char*>(p) - base);
  });
  return {paired, paired || base::is_valid_utf8(std::string_view(out).substr(start))};
}

// A stored row as the reader hands it over: its decoded path sits in the
// chunk's arena. A row whose id, size or time has an unreadable type is
// marked, not refused: only a row that is loaded fails on it.
struct StoredRow {
  std::int64_t id = 0;
  std::size_t path_offset = 0;
  std::size_t path_length = 0;
  DecodedPath decoded;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  bool damaged_numbers = false;
};

// Rows in id order, a few thousand at a time; a chunk that carries an error
// ends the load after its rows.
struct RowChunk {
  std::string bytes;
  std::vector<StoredRow> rows;
  std::optional<std::string> error;
  // The error is the next row's own (a damaged path), which the entry limit
  // comes before.
  bool error_is_row = false;
};

constexpr std::size_t kRowsPerChunk = 4096;
constexpr std::size_t kChunksAhead = 8;

// Reads the load statement into chunks. It runs on the thread that owns the
// connection; the cache is filled beside it by `fill_cache`.
// A chunk's room for path bytes: most paths are far shorter.
constexpr std::size_t kChunkBytes = kRowsPerChunk * 384;

// The chunks go round: the filler hands each one back once its rows are in
// the cache, so the reader writes into memory that is already there.
RowChunk fresh_chunk(base::Receiver<RowChunk>& returned) {
  if (auto chunk = returned.try_recv()) {
    chunk->bytes.clear();
    chunk->rows.clear();
    return std::move(*chunk);
  }
  RowChunk chunk;
  chunk.bytes.reserve(kChunkBytes);
  chunk.rows.reserve(kRowsPerChunk);
  return chunk;
}

void read_rows(SqlStatement& rows, const std::atomic<bool>& cancel, base::Sender<RowChunk>& out,
               base::Receiver<RowChunk>& returned) {
  RowChunk chunk = fresh_chunk(returned);
  const auto hand_over = [&] {
    const bool taken = out.send(std::move(chunk)).status == base::SendStatus::Accepted;
    chunk = fresh_chunk(returned);
    return taken;
  };
  const auto end_with = [&](std::string error, bool for_row) {
    chunk.error = std::move(error);
    chunk.error_is_row = for_row;
    hand_over();
  };
  while (true) {
    auto row = rows.step();
    if (!row) return end_with("file-search:cache", false);
    if (!*row) break;
    if (cancel.load(std::memory_order_relaxed)) return end_with("file-search:cancelled", false);
    const std::string_view blob = rows.column_bytes(1);
    if (blob.size() > kMaxPathBlobBytes || blob.size() % 2 != 0) return end_with("file-search:cache", true);
    StoredRow stored;
    stored.path_offset = chunk.bytes.size();
    stored.decoded = append_decoded_path(blob, chunk.bytes);
    stored.path_length = chunk.bytes.size() - stored.path_offset;
    if (rows.column_is_integer(0))
      stored.id = rows.column_int64(0);
    else
      stored.damaged_numbers = true;
    auto size = read_optional_integer(rows, 2);
    auto modified = read_optional_integer(rows, 3);
    if (size && modified) {
      stored.size = *size;
      stored.modified = *modified;
    } else {
      stored.damaged_numbers = true;
    }
    chunk.rows.push_back(stored);
    if (chunk.rows.size() == kRowsPerChunk && !hand_over()) return;
  }
  if (!chunk.rows.empty()) base::ignore_result(hand_over(), "a filler that has stopped has its answer");
}

// Decodes, checks and inserts the reader's rows in id order. The cache is
// the load's own until the load returns.
base::Result<std::uint64_t> fill_cache(const IndexStorage& storage, std::span<const std::string> roots,
                                       const std::atomic<bool>& cancel, EntryCache& cache, base::Receiver<RowChunk>& in,
                                       base::Sender<RowChunk>& done) {
  std::uint64_t inserted = 0;
  std::string name_text;
  std::string parent_text;
  // Rows of one folder come together: a folder that passed the root, storage
  // and component checks passes them for every plain name in it, unless the
  // name is the storage folder's own.
  std::string accepted_parent;
  bool parent_accepted = false;
  const auto storage_leaf = os::path_file_name(storage.folder());
  const auto plain_name = [&](std::string_view name) {
    return name != "." && name != ".." && (!storage_leaf || *storage_leaf != name);
  };
  // Distinct blobs of valid UTF-16 are distinct paths and the ids rise, so
  // an empty cache takes them without lookups; a path with an unpaired
  // surrogate may equal another's, and from then on every row is looked up.
  // However the load ends, what it inserted is indexed.
  cache.begin_bulk_load();
  struct EndBulk {
    EntryCache& cache;
    ~EndBulk() { cache.end_bulk_load(); }
  } end_bulk{cache};
  std::int64_t last_id = std::numeric_limits<std::int64_t>::min();
  while (auto chunk = in.recv()) {
    for (const StoredRow& row : chunk->rows) {
      if (cancel.load(std::memory_order_relaxed)) return base::fail("file-search:cancelled");
      if (inserted >= storage.config().max_cached_entries) return base::fail("file-search:index-limit");
      const DecodedPath& decoded = row.decoded;
      const std::string_view path = std::string_view(chunk->bytes).substr(row.path_offset, row.path_length);
      const auto name = os::path_file_name(path);
      const auto parent = os::path_parent(path);
      if (parent_accepted && name && parent && *parent == accepted_parent && plain_name(*name)) {
        if (scope_excludes(storage.policy(), path)) continue;
      } else {
        if (!loadable(path, roots, storage)) continue;
        parent_accepted = false;
        if (name && parent && plain_name(*name) && os::path_is_absolute(*parent) &&
            !os::path_has_parent_component(*parent) && lies_under_any(*parent, roots) &&
            !os::path_lies_under(*parent, storage.folder())) {
          accepted_parent.assign(*parent);
          parent_accepted = true;
        }
      }
      if (row.damaged_numbers) return cache_error();
      if (!name || !parent) continue;
      if (cache.bulk_loading() && (!decoded.paired || row.id <= last_id)) cache.end_bulk_load();
      last_id = row.id;
      EntryFields fields{path, *name, *parent, {}, row.size, row.modified, row.id, false};
      if (!decoded.valid) {
        name_text = os::path_display_text(*name);
        parent_text = os::path_display_text(*parent);
        fields.name = name_text;
        fields.parent = parent_text;
      }
      const std::string extension = file_extension_lower(fields.name);
      fields.extension = extension;
      cache_upsert(cache, fields);
      ++inserted;
    }
    if (chunk->error) {
      if (chunk->error_is_row && inserted >= storage.config().max_cached_entries)
        return base::fail("file-search:index-limit");
      return base::fail(std::move(*chunk->error));
    }
    base::ignore_result(done.try_send(std::move(*chunk)), "a full return queue: the reader makes a new chunk");
  }
  return inserted;
}

base::Result<std::uint64_t> load_rows(IndexStorage& storage, std::span<const std::string> roots,
                                      const std::atomic<bool>& cancel, EntryCache& cache) {
  // One ordered scan reads each page once: a page cache larger than the
  // default would only add to the process's memory. The id range bounds the
  // row count, so the columns are sized once.
  SqlConnection& connection = storage.connection();
  {
    auto range = connection.statement(kIdRange);
    if (!range) return cache_error();
    if (auto row = range->step(); row && *row && range->column_is_integer(0) && range->column_is_integer(1)) {
      const std::int64_t span = range->column_int64(1) - range->column_int64(0) + 1;
      if (span > 0) cache.reserve(static_cast<std::size_t>(std::min<std::int64_t>(
                        span, static_cast<std::int64_t>(storage.config().max_cached_entries))));
    }
  }
  auto rows = connection.statement(kLoad);
  const std::size_t row_cap = std::max(kMaxCachedEntries, storage.config().max_cached_entries) + 1;
  if (!rows || !rows->bind(1, static_cast<std::int64_t>(row_cap))) return cache_error();
  // SQLite's reading and the cache's filling take about as long as each
  // other: the connection's thread reads while another fills.
  auto [sender, receiver] = base::bounded_channel<RowChunk>(kChunksAhead);
  auto [done_sender, returned] = base::bounded_channel<RowChunk>(kChunksAhead + 2);
  base::Result<std::uint64_t> filled = std::uint64_t{0};
  std::exception_ptr failure;
  std::thread filler([&, in = std::move(receiver), done = std::move(done_sender)]() mutable {
    try {
      filled = fill_cache(storage, roots, cancel, cache, in, done);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  {
    auto out = std::move(sender);
    read_rows(*rows, cancel, out, returned);
  }  // the reader's end: the filler sees it once every chunk is taken
  filler.join();
  if (failure) std::rethrow_exception(failure);
  if (!filled) return filled;
  cache.shrink_to_fit();
  // The chunks and the load's scratch tables are gone; what the allocator
  // keeps of them would stay with the process for as long as it runs.
  ::malloc_trim(0);
  return filled;
}

}  // namespace

base::Result<IndexStorage> open_index_storage(os::Env& env, const std::filesystem::path& path, ScopePolicy policy,
                                              IndexConfig config) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    if (auto info = env.file_info(folder); info && info->kind == os::FileKind::Symlink) return storage_error();
    if (!env.create_directories(folder)) return storage_error();
    if (auto secured = secure_index_folder(folder, path.filename().native()); !secured)
      return base::fail(std::move(secured.error()));
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    auto info = env.file_info(path.native() + suffix);
    if (info && (info->kind == os::FileKind::Directory || info->kind == os::FileKind::Symlink)) return storage_error();
  }
  auto connection = SqlConnection::open(
      path, {.flags = kOpenFlags, .busy_timeout_millis = kBusyTimeoutMillis, .setup = kOpenBatch});
  if (!connection) return cache_error();
  {
    auto schema = connection->statement(kReadSchema);
    if (!schema) return cache_error();
    auto row = schema->step();
    if (!row || !*row) return cache_error();
    if (schema->column_bytes(0) != "1") return base::fail("file-search:cache-version");
  }
  std::error_code error;
  const std::filesystem::path canonical = std::filesystem::canonical(folder.empty() ? path : folder, error);
  if (error) return storage_error();
  return IndexStorage(canonical.native(), std::move(policy), config, std::move(*connection));
}

base::Result<std::uint64_t> load_entry_cache(IndexStorage& storage, std::span<const std::string> roots,
                                             const std::atomic<bool>& cancel, EntryCache& cache) {
  SqlConnection& connection = storage.connection();
  const std::string fingerprint = policy_fingerprint(storage.policy());
  auto stored_fingerprint_text = read_metadata(connection, kFingerprintKey);
  if (!stored_fingerprint_text) return base::fail(std::move(stored_fingerprint_text.error()));
  std::optional<std::string> stored_fingerprint;
  if (*stored_fingerprint_text) {
    auto decoded = payload::from_text<std::string>(**stored_fingerprint_text);
    if (!decoded) return cache_error();
    stored_fingerprint = std::move(*decoded);
  }
  auto stored_identities_text = read_metadata(connection, kVolumeIdentitiesKey);
  if (!stored_identities_text) return base::fail(std::move(stored_identities_text.error()));
  std::vector<VolumeIdentity> stored_identities;
  if (*stored_identities_text) {
    auto decoded = decode_volume_identities(**stored_identities_text);
    if (!decoded) return base::fail(std::move(decoded.error()));
    stored_identities = std::move(*decoded);
  }

  std::vector<VolumeIdentity> identities;
  std::vector<std::string> changed_roots;
  for (const auto& root : storage.policy().roots) {
    VolumeIdentity identity{os::encode_path_blob(root.path), root.key};
    if (std::find(stored_identities.begin(), stored_identities.end(), identity) == stored_identities.end())
      changed_roots.push_back(root.path);
    identities.push_back(std::move(identity));
  }
  if (!stored_fingerprint || *stored_fingerprint != fingerprint || !changed_roots.empty())
    if (auto swept = sweep(storage, cancel, fingerprint, changed_roots); !swept)
      return base::fail(std::move(swept.error()));
  if (!identities.empty())
    if (auto written = write_metadata(connection, kVolumeIdentitiesKey, encode_volume_identities(identities));
        !written)
      return base::fail(std::move(written.error()));
  return load_rows(storage, roots, cancel, cache);
}

base::Result<std::optional<Checkpoint>> read_checkpoint(IndexStorage& storage, std::string_view key) {
  auto value = read_metadata(storage.connection(), key);
  if (!value) return base::fail(std::move(value.error()));
  if (!*value) return std::optional<Checkpoint>{};
  auto checkpoint = read_checkpoint_text(**value);
  if (!checkpoint) return cache_error();
  return std::optional<Checkpoint>(*checkpoint);
}

base::Status write_checkpoint(IndexStorage& storage, std::string_view key, const Checkpoint& checkpoint) {
  return write_metadata(storage.connection(), key, serialize_checkpoint(checkpoint));
}

namespace {

// One transaction of row statements; `blob_of(i)` gives the path blob of
// entry i.
template <class BlobOf>
base::Status write_rows(std::vector<IndexEntry>& entries, IndexStorage& storage, std::int64_t seen,
                        BlobOf&& blob_of) {
  if (entries.empty()) return {};
  SqlConnection& connection = storage.connection();
  return write_transaction(connection, [&]() -> base::Status {
    auto statement = connection.statement(kWriteRow);
    if (!statement) return storage_error();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto id = write_row(*statement, entries[i], seen, blob_of(i));
      if (!id) return storage_error();
      entries[i].id = *id;
    }
    return {};
  });
}

}  // namespace

base::Status write_index_rows(std::vector<IndexEntry>& entries, IndexStorage& storage, std::int64_t seen) {
  std::vector<std::uint8_t> blob;
  return write_rows(entries, storage, seen, [&](std::size_t i) -> std::span<const std::uint8_t> {
    os::encode_path_bytes_into(*entries[i].path, blob);
    return blob;
  });
}

base::Status write_index_rows(std::vector<IndexEntry>& entries, const PathBlobs& blobs, IndexStorage& storage,
                              std::int64_t seen) {
  return write_rows(entries, storage, seen, [&](std::size_t i) { return blobs[i]; });
}

base::Status move_into_cache(std::vector<IndexEntry>& entries, const IndexStorage& storage, IndexState& state) {
  std::unique_lock lock(state.cache_mutex);
  for (auto& entry : entries) {
    if (state.cache.size() >= storage.config().max_cached_entries && !state.cache.find_path(*entry.path))
      return base::fail("file-search:index-limit");
    cache_upsert(state.cache, std::move(entry));
  }
  return {};
}

base::Status index_transaction(std::vector<IndexEntry>& batch, IndexStorage& storage, IndexState& state,
                               std::int64_t seen) {
  if (batch.empty()) return {};
  std::vector<IndexEntry> entries = std::move(batch);
  batch.clear();
  if (auto written = write_index_rows(entries, storage, seen); !written) return written;
  return move_into_cache(entries, storage, state);
}

base::Status delete_paths(IndexStorage& storage, std::span<const SharedPath> paths) {
  if (paths.empty()) return {};
  SqlConnection& connection = storage.connection();
  return write_transaction(connection, [&]() -> base::Status {
    for (const auto& path : paths) {
      const SqlValue values[] = {SqlBlob{os::encode_path_blob(*path)}};
      if (!run(connection, kDeleteByPath, values)) return storage_error();
    }
    return {};
  });
}

base::Status checkpoint_wal(IndexStorage& storage) {
  // A reader that keeps the log from being truncated is no failure: the next
  // checkpoint tries again.
  if (!storage.connection().checkpoint(storage::CheckpointMode::Truncate)) return storage_error();
  return {};
}

}  // namespace native_runtime::file_search
