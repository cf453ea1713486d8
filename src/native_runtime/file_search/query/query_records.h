#pragma once
// What a query passes through on its way in and out: normalisation of the
// `Query` record (read by payload/file_search_query.h), the split of its text
// into terms, the lower-case extension of a name, the natural order of names,
// and the JSON values of the query, its rows and its pages (object members in
// ascending byte order, as every JSON value keeps them).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "payload/file_search_query.h"
#include "payload/json_fwd.h"

namespace native_runtime::file_search {

using payload::file_search::Query;
using payload::file_search::Sort;

inline constexpr std::size_t kMaxQueryTextChars = 256;
inline constexpr std::size_t kMaxQueryExtensionBytes = 1024;

struct QueryRow {
  std::string id;
  std::string name;
  std::string parent;
  std::string extension;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> modified;
  bool stale = false;
};

struct QueryPage {
  std::vector<QueryRow> rows;
  std::uint64_t total = 0;
  std::vector<std::string> extensions;
  bool more = false;
  std::string fingerprint;
};

// The text trimmed, the extension trimmed, without leading dots and with
// ASCII letters lowered; "file-search:query" for a text of more than 256
// characters or with a control character, or an extension of more than 1024
// bytes (both counted as received) or holding a control character or one of
// " * / : < > ? \ |.
base::Result<Query> normalize_query(const Query& query);

// Terms split at white space outside double quotes; the quotes vanish, an open
// quote runs to the end, no term is empty, case is kept.
std::vector<std::string> split_query_terms(std::string_view text);

// The text after the last dot, ASCII letters lowered; empty without a dot or
// when the dot is first or last.
std::string file_extension_lower(std::string_view name);

// Bytes with A-Z folded to a-z, digit runs by value (then the longer run,
// with more leading zeros, after).
std::strong_ordering natural_compare(std::string_view a, std::string_view b);
// A key of a name's first bytes in that order: where the keys of two names
// differ, the names compare as their keys do; equal keys tell nothing.
std::uint32_t natural_order_key(std::string_view name);

std::string_view sort_name(Sort sort);

payload::Json query_to_json(const Query& query);
payload::Json query_row_to_json(const QueryRow& row);
payload::Json query_page_to_json(const QueryPage& page);

}  // namespace native_runtime::file_search
