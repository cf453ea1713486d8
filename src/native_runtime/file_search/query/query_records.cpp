#include "native_runtime/file_search/query/query_records.h"

#include "base/strings.h"
#include "base/text_checks.h"
#include "base/utf8.h"
#include "payload/json.h"

namespace native_runtime::file_search {
namespace {

bool is_forbidden_in_extension(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
      return true;
    default:
      return base::is_control_character(c);
  }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::strong_ordering compare_bytes(unsigned char a, unsigned char b) { return a <=> b; }

payload::Json optional_number(const std::optional<std::uint64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

base::Result<Query> normalize_query(const Query& query) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < query.text.size();) {
    if (base::is_control_character(base::next_code_point(query.text, i))) return base::fail("file-search:query");
    ++chars;
  }
  if (chars > kMaxQueryTextChars || query.extension.size() > kMaxQueryExtensionBytes)
    return base::fail("file-search:query");
  std::string_view extension = base::trim_unicode(query.extension);
  while (extension.starts_with('.')) extension.remove_prefix(1);
  Query out{std::string(base::trim_unicode(query.text)), base::ascii_lower(extension), query.sort};
  for (std::size_t i = 0; i < out.extension.size();)
    if (is_forbidden_in_extension(base::next_code_point(out.extension, i))) return base::fail("file-search:query");
  return out;
}

std::vector<std::string> split_query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = base::next_code_point(text, i);
    if (c == U'"') {
      quoted = !quoted;
      continue;
    }
    if (base::is_unicode_whitespace(c) && !quoted) {
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
      continue;
    }
    current.append(text.substr(start, i - start));
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

std::string file_extension_lower(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return base::ascii_lower(name.substr(dot + 1));
}

std::strong_ordering natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei])) ++ei;
      while (ej < b.size() && is_digit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (auto c = (ei - si) <=> (ej - sj); c != 0) return c;
      for (std::size_t k = 0; k < ei - si; ++k)
        if (auto c = compare_bytes(a[si + k], b[sj + k]); c != 0) return c;
      if (auto c = (ei - i) <=> (ej - j); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    if (auto c = compare_bytes(fold(a[i]), fold(b[j])); c != 0) return c;
    ++i;
    ++j;
  }
  return (a.size() - i) <=> (b.size() - j);
}

std::uint32_t natural_order_key(std::string_view name) {
  // The name as a byte string that compares as the names do: a byte other
  // than a digit as itself folded; a digit run as one byte 0x31 + (digits
  // without leading zeros - 1) for up to 8 such digits, else 0x39 and that
  // count, then those digits, then the run's whole length. A digit run meets
  // a byte other than a digit only at its first byte, which lies among the
  // digits as the run's own first digit does, so both compare alike. A count
  // or length of 255 or more ends the key there, the rest left zero, as does
  // the end of the name: a key that ends sorts first, as a name that ends
  // does. The key is the string's first four bytes.
  std::uint32_t key = 0;
  unsigned filled = 0;
  bool ended = false;
  const auto put = [&](unsigned byte) {
    if (filled == 4 || ended) return;
    key |= static_cast<std::uint32_t>(byte & 0xFFu) << (8 * (3 - filled));
    ++filled;
  };
  std::size_t i = 0;
  while (i < name.size() && filled < 4 && !ended) {
    if (!is_digit(name[i])) {
      put(static_cast<unsigned char>(fold(name[i])));
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && is_digit(name[end])) ++end;
    std::size_t first = i;
    while (first + 1 < end && name[first] == '0') ++first;
    const std::size_t digits = end - first;
    if (digits <= 8) {
      put(0x30 + static_cast<unsigned>(digits));
    } else {
      put(0x39);
      if (digits >= 255) {
        put(0xFF);
        ended = true;
        break;
      }
      put(static_cast<unsigned>(digits));
    }
    for (std::size_t k = first; k < end; ++k) put(static_cast<unsigned char>(name[k]));
    if (end - i >= 255) {
      put(0xFF);
      ended = true;
      break;
    }
    put(static_cast<unsigned>(end - i));
    i = end;
  }
  return key;
}

std::string_view sort_name(Sort sort) {
  using Traits = payload::EnumTraits<Sort>;
  for (std::size_t i = 0; i < Traits::values.size(); ++i)
    if (Traits::values[i] == sort) return Traits::names[i];
  return Traits::names[0];
}

payload::Json query_to_json(const Query& query) {
  return payload::Json{{"text", query.text}, {"extension", query.extension}, {"sort", sort_name(query.sort)}};
}

payload::Json query_row_to_json(const QueryRow& row) {
  return payload::Json{{"id", row.id},
                       {"name", row.name},
                       {"parent", row.parent},
                       {"extension", row.extension},
                       {"size", optional_number(row.size)},
                       {"modified", optional_number(row.modified)},
                       {"stale", row.stale}};
}

payload::Json query_page_to_json(const QueryPage& page) {
  payload::Json rows = payload::Json::array();
  for (const auto& row : page.rows) rows.push_back(query_row_to_json(row));
  return payload::Json{{"rows", std::move(rows)},
                       {"total", page.total},
                       {"extensions", page.extensions},
                       {"more", page.more},
                       {"fingerprint", page.fingerprint}};
}

}  // namespace native_runtime::file_search
