#include "tools/asset-table/builder.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <sstream>

#include "base/utf8.h"
#include "payload/base64.h"

namespace asset_table {
namespace {

using base::Displacement;
using base::KeyHashes;

constexpr std::size_t kNoKey = std::numeric_limits<std::size_t>::max();

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// One attempt with a given hash key; false when some bucket cannot be placed.
bool try_layout(std::span<const std::string> keys, std::uint64_t hash_key, PerfectHashLayout& layout) {
  const std::size_t n = keys.size();
  const std::size_t buckets = base::bucket_count_for(n);
  std::vector<KeyHashes> hashes(n);
  std::vector<std::vector<std::size_t>> members(buckets);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = base::hash_key_bytes(hash_key, keys[i]);
    members[base::bucket_of(hashes[i], buckets)].push_back(i);
  }
  std::vector<std::size_t> order(buckets);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return members[a].size() > members[b].size(); });

  layout.hash_key = hash_key;
  layout.displacements.assign(buckets, Displacement{0, 0});
  layout.slot_keys.assign(n, kNoKey);
  std::vector<std::uint64_t> trial_mark(n, 0);
  std::uint64_t trial = 0;
  const auto slots = static_cast<std::uint32_t>(n);

  for (const std::size_t bucket : order) {
    const auto& keys_here = members[bucket];
    if (keys_here.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < slots && !placed; ++d2) {
        ++trial;
        const Displacement d{d1, d2};
        bool fits = true;
        for (const std::size_t k : keys_here) {
          const std::uint32_t s = base::displaced_slot(hashes[k], d, slots);
          if (layout.slot_keys[s] != kNoKey || trial_mark[s] == trial) {
            fits = false;
            break;
          }
          trial_mark[s] = trial;
        }
        if (!fits) continue;
        for (const std::size_t k : keys_here) layout.slot_keys[base::displaced_slot(hashes[k], d, slots)] = k;
        layout.displacements[bucket] = d;
        placed = true;
      }
    }
    if (!placed) return false;
  }
  return true;
}

bool is_tag_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return true;
  const char c = text[at];
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/' || c == '>';
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool tag_at(std::string_view html, std::size_t at, std::string_view tag) {
  return html.size() - at >= tag.size() && equals_ascii_ci(html.substr(at, tag.size()), tag) &&
         is_tag_boundary(html, at + tag.size());
}

void append_literal(std::string& out, std::string_view bytes, std::string_view indent) {
  constexpr std::size_t kBytesPerLine = 96;
  if (bytes.empty()) {
    out += "\"\"";
    return;
  }
  for (std::size_t start = 0; start < bytes.size(); start += kBytesPerLine) {
    if (start != 0) {
      out += '\n';
      out += indent;
    }
    out += '"';
    for (const char ch : bytes.substr(start, kBytesPerLine)) {
      const auto c = static_cast<unsigned char>(ch);
      // "?" is escaped too: "??" followed by certain characters reads as a trigraph.
      if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
        out += static_cast<char>(c);
      } else {
        // Octal escapes stop after three digits, so a following digit is safe.
        out += fmt::format("\\{:03o}", c);
      }
    }
    out += '"';
  }
}

std::string view_of(std::string_view bytes, std::string_view indent) {
  std::string out = "std::string_view(";
  append_literal(out, bytes, indent);
  out += fmt::format(", {})", bytes.size());
  return out;
}

void append_displacements(std::string& out, std::string_view name, const PerfectHashLayout& layout) {
  if (layout.displacements.empty()) return;
  out += fmt::format("constexpr Displacement {}[] = {{\n", name);
  for (const auto& d : layout.displacements) out += fmt::format("    {{{}u, {}u}},\n", d.d1, d.d2);
  out += "};\n\n";
}

void append_hashes(std::string& out, std::string_view name, const std::vector<std::string>& hashes) {
  out += fmt::format("constexpr CspHashEntry {}[] = {{\n", name);
  for (const auto& h : hashes) {
    out += "    {CspHashKind::Script, ";
    out += view_of(h, "");
    out += "},\n";
  }
  out += "};\n\n";
}

std::string span_or_empty(bool empty, std::string_view type, std::string_view name) {
  return empty ? fmt::format("std::span<const {}>{{}}", type) : std::string(name);
}

}  // namespace

base::Result<PerfectHashLayout> build_perfect_hash(std::span<const std::string> keys,
                                                   std::optional<std::uint64_t> preferred_key) {
  std::vector<std::string_view> sorted(keys.begin(), keys.end());
  std::sort(sorted.begin(), sorted.end());
  if (auto dup = std::adjacent_find(sorted.begin(), sorted.end()); dup != sorted.end()) {
    return base::fail(fmt::format("duplicate key {}", *dup));
  }
  PerfectHashLayout layout;
  if (keys.empty()) return layout;
  if (preferred_key && try_layout(keys, *preferred_key, layout)) return layout;
  std::uint64_t state = 0x706c6f7661726978ULL;  // fixed start: the same keys give the same table
  for (int attempt = 0; attempt < 4096; ++attempt) {
    if (try_layout(keys, splitmix64(state), layout)) return layout;
  }
  return base::fail(fmt::format("no perfect-hash layout found for {} keys", keys.size()));
}

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t i = 0;
  while (i < html.size()) {
    if (html.compare(i, 4, "<!--") == 0) {
      const std::size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    if (html[i] != '<' || !tag_at(html, i + 1, "script")) {
      ++i;
      continue;
    }
    // Opening tag: attributes, with quoted values that may hold '>'.
    std::size_t j = i + 7;
    bool has_src = false;
    bool closed = false;
    while (j < html.size()) {
      while (j < html.size() && (is_html_space(html[j]) || html[j] == '/')) ++j;
      if (j >= html.size()) break;
      if (html[j] == '>') {
        ++j;
        closed = true;
        break;
      }
      const std::size_t name_start = j;
      while (j < html.size() && !is_html_space(html[j]) && html[j] != '/' && html[j] != '>' && html[j] != '=') ++j;
      if (equals_ascii_ci(html.substr(name_start, j - name_start), "src")) has_src = true;
      while (j < html.size() && is_html_space(html[j])) ++j;
      if (j < html.size() && html[j] == '=') {
        ++j;
        while (j < html.size() && is_html_space(html[j])) ++j;
        if (j < html.size() && (html[j] == '"' || html[j] == '\'')) {
          const std::size_t close = html.find(html[j], j + 1);
          j = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (j < html.size() && !is_html_space(html[j]) && html[j] != '>') ++j;
        }
      }
    }
    if (!closed) break;
    std::size_t end = j;
    while (end < html.size() && !(html[end] == '<' && end + 1 < html.size() && html[end + 1] == '/' &&
                                   tag_at(html, end + 2, "script"))) {
      ++end;
    }
    if (!has_src) scripts.push_back(html.substr(j, end - j));
    if (end >= html.size()) break;
    const std::size_t tag_close = html.find('>', end);
    i = tag_close == std::string_view::npos ? html.size() : tag_close + 1;
  }
  return scripts;
}

std::string csp_sha256_source(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return "'sha256-" + payload::encode_base64_standard(std::span<const std::uint8_t>(digest, length)) + "'";
}

base::Result<std::string> brotli_compress(std::string_view bytes, int quality, int window_bits) {
  BrotliEncoderState* state = BrotliEncoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return base::fail("cannot create the brotli encoder");
  BrotliEncoderSetParameter(state, BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_LGWIN, static_cast<std::uint32_t>(window_bits));
  BrotliEncoderSetParameter(state, BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
  std::string out;
  std::size_t available_in = bytes.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  bool ok = true;
  while (true) {
    std::size_t available_out = 0;
    if (!BrotliEncoderCompressStream(state, BROTLI_OPERATION_FINISH, &available_in, &next_in, &available_out,
                                     nullptr, nullptr)) {
      ok = false;
      break;
    }
    std::size_t produced = 0;
    const std::uint8_t* chunk = BrotliEncoderTakeOutput(state, &produced);
    out.append(reinterpret_cast<const char*>(chunk), produced);
    if (BrotliEncoderIsFinished(state)) break;
  }
  BrotliEncoderDestroyInstance(state);
  if (!ok) return base::fail("brotli compression failed");
  return out;
}

base::Result<std::vector<SourceFile>> read_front_end_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return base::fail(fmt::format("{} is not a folder", folder.string()));
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(folder, ec), end;
  if (ec) return base::fail(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return base::fail(fmt::format("cannot list {}: {}", folder.string(), ec.message()));
    if (!it->is_regular_file(ec)) continue;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    if (!base::is_valid_utf8(relative)) return base::fail(fmt::format("file name is not UTF-8: {}", relative));
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) return base::fail(fmt::format("cannot read {}", it->path().string()));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return base::fail(fmt::format("cannot read {}", it->path().string()));
    files.push_back({"/" + relative, std::move(bytes)});
  }
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

base::Result<FrontEndModel> build_model(std::vector<SourceFile> files, int quality) {
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  FrontEndModel model;
  for (auto& file : files) {
    auto compressed = brotli_compress(file.bytes, quality);
    if (!compressed) return base::fail(fmt::format("{}: {}", file.key, compressed.error()));
    const std::string_view key = file.key;
    if (key.ends_with(".js") || key.ends_with(".mjs")) model.global_script_hashes.push_back(csp_sha256_source(file.bytes));
    if (key.ends_with(".html")) {
      PageHashes page{file.key, {}};
      for (const auto script : inline_scripts(file.bytes)) page.hashes.push_back(csp_sha256_source(script));
      model.pages.push_back(std::move(page));
    }
    model.keys.push_back(std::move(file.key));
    model.compressed.push_back(std::move(*compressed));
  }
  std::sort(model.global_script_hashes.begin(), model.global_script_hashes.end());
  model.global_script_hashes.erase(std::unique(model.global_script_hashes.begin(), model.global_script_hashes.end()),
                                   model.global_script_hashes.end());

  auto assets = build_perfect_hash(model.keys);
  if (!assets) return base::fail(assets.error());
  model.asset_layout = std::move(*assets);
  std::vector<std::string> page_keys;
  for (const auto& page : model.pages) page_keys.push_back(page.key);
  auto pages = build_perfect_hash(page_keys, model.asset_layout.hash_key);
  if (!pages) return base::fail(pages.error());
  model.page_layout = std::move(*pages);
  return model;
}

std::string write_cpp_source(const FrontEndModel& model, std::string_view function_name) {
  std::string out;
  out += "// Generated by plovarix-asset-table; do not edit.\n";
  out += "#include <span>\n#include <string_view>\n\n#include \"app/context/embedded_front_end.h\"\n\n";
  out += "namespace {\n\n";
  out += "using app::context::AssetEntry;\nusing app::context::CspHashEntry;\nusing app::context::CspHashKind;\n";
  out += "using base::Displacement;\nusing app::context::PageScriptHashesEntry;\n\n";

  if (!model.keys.empty()) {
    out += "constexpr AssetEntry kAssetSlots[] = {\n";
    for (const std::size_t k : model.asset_layout.slot_keys) {
      out += "    {";
      out += view_of(model.keys[k], "     ");
      out += ",\n     ";
      out += view_of(model.compressed[k], "     ");
      out += "},\n";
    }
    out += "};\n\n";
  }
  append_displacements(out, "kAssetDisplacements", model.asset_layout);
  if (!model.global_script_hashes.empty()) append_hashes(out, "kGlobalScriptHashes", model.global_script_hashes);
  for (std::size_t p = 0; p < model.pages.size(); ++p) {
    if (!model.pages[p].hashes.empty()) append_hashes(out, fmt::format("kPageHashes{}", p), model.pages[p].hashes);
  }
  if (!model.pages.empty()) {
    out += "constexpr PageScriptHashesEntry kPageSlots[] = {\n";
    for (const std::size_t p : model.page_layout.slot_keys) {
      out += "    {";
      out += view_of(model.pages[p].key, "     ");
      out += ", ";
      out += span_or_empty(model.pages[p].hashes.empty(), "CspHashEntry", fmt::format("kPageHashes{}", p));
      out += "},\n";
    }
    out += "};\n\n";
  }
  append_displacements(out, "kPageDisplacements", model.page_layout);
  out += "}  // namespace\n\n";

  std::string_view name = function_name;
  std::string_view space;
  if (const auto cut = function_name.rfind("::"); cut != std::string_view::npos) {
    space = function_name.substr(0, cut);
    name = function_name.substr(cut + 2);
  }
  if (!space.empty()) out += fmt::format("namespace {} {{\n\n", space);
  out += fmt::format("app::context::EmbeddedFrontEnd {}() {{\n", name);
  out += "  return {\n";
  out += fmt::format("      {{0x{:016x}ULL, {}, {}}},\n", model.asset_layout.hash_key,
                     span_or_empty(model.keys.empty(), "Displacement", "kAssetDisplacements"),
                     span_or_empty(model.keys.empty(), "AssetEntry", "kAssetSlots"));
  out += fmt::format("      {},\n",
                     span_or_empty(model.global_script_hashes.empty(), "CspHashEntry", "kGlobalScriptHashes"));
  out += fmt::format("      {{0x{:016x}ULL, {}, {}}}}};\n", model.page_layout.hash_key,
                     span_or_empty(model.pages.empty(), "Displacement", "kPageDisplacements"),
                     span_or_empty(model.pages.empty(), "PageScriptHashesEntry", "kPageSlots"));
  out += "}\n";
  if (!space.empty()) out += fmt::format("\n}}  // namespace {}\n", space);
  return out;
}

}  // namespace asset_table
