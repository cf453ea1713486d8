#pragma once
// Small list routines the tools run over their own data: scope-policy root
// keys, path-list filters, worker-row filters, query matchers, the matting
// model listing, the choice of texts to translate and prefixed folder
// candidates.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "payload/path_rules.h"
#include "payload/record.h"

namespace payload {

// Each entry holds UTF-16LE path bytes; the keys come back in entry order, or
// the first failure: "file-search:scope-policy" (length outside 1-65534, a
// relative path, a ".." part) or "file-search:cache" (odd length).
base::Result<std::vector<std::string>> decode_scope_root_entries(std::span<const std::string> entries,
                                                                 PathStyle style = kNativePathStyle);

// In place: drops every path equal to one of `listed`; the rest keep their order.
void retain_paths_not_listed(std::vector<std::string>& paths, std::span<const std::string> listed,
                             PathStyle style = kNativePathStyle);
void retain_paths_not_equal(std::vector<std::string>& paths, std::string_view path,
                            PathStyle style = kNativePathStyle);

// A set of paths tested by path equality.
class ExcludedPaths {
 public:
  explicit ExcludedPaths(PathStyle style = kNativePathStyle) : style_(style) {}
  void insert(std::string_view path) { keys_.insert(path_equality_key(path, style_)); }
  bool empty() const { return keys_.empty(); }
  bool contains(std::string_view path) const { return keys_.contains(path_equality_key(path, style_)); }

 private:
  PathStyle style_;
  std::unordered_set<std::string> keys_;
};

struct WorkerRowFilter {
  std::string scan_root;
  std::vector<std::string> configured_roots;
  const ExcludedPaths* excluded = nullptr;
  PathStyle style = kNativePathStyle;
};

// Below the scan root, governed by the same configured root as the scan root
// (or both by none), and not excluded.
bool worker_row_in_root(std::string_view row_path, const WorkerRowFilter& filter);
// Below the scan root and not excluded.
bool worker_row_under_root(std::string_view row_path, const WorkerRowFilter& filter);

// One matcher per term, or "file-search:query" with every matcher made so far
// destroyed. `create` gives null for a term it refuses.
template <class Matcher>
base::Result<std::vector<Matcher*>> collect_query_matchers(std::span<const std::string> terms,
                                                          const std::function<Matcher*(std::string_view)>& create,
                                                          const std::function<void(Matcher*)>& destroy) {
  std::vector<Matcher*> matchers;
  matchers.reserve(terms.size());
  for (const auto& term : terms) {
    Matcher* matcher = create(term);
    if (!matcher) {
      for (Matcher* made : matchers) destroy(made);
      return base::fail("file-search:query");
    }
    matchers.push_back(matcher);
  }
  return matchers;
}

struct MattingCatalogueEntry {
  std::string id;
  std::string file_name;
  std::string display_name;
  std::string sha256;
  std::string note;
  std::uint64_t bytes = 0;
};

struct MattingModelListing {
  std::string id;
  std::string display_name;
  std::string note;
  std::uint64_t bytes = 0;
  bool installed = false;
  bool current = false;
};

template <>
struct RecordTraits<MattingModelListing> {
  static constexpr std::string_view name = "MattingModel";
  static constexpr auto fields = std::tuple{
      field("id", &MattingModelListing::id),         field("display_name", &MattingModelListing::display_name),
      field("note", &MattingModelListing::note),     field("bytes", &MattingModelListing::bytes),
      field("installed", &MattingModelListing::installed), field("current", &MattingModelListing::current)};
};

// Installed: the file itself (links not followed) exists, is neither a folder
// nor a link, and has the expected size. A missing models folder, or a file
// that cannot be inspected for another reason than its absence, fails the
// whole listing.
base::Result<std::vector<MattingModelListing>> list_matting_model_entries(
    std::span<const MattingCatalogueEntry> catalogue, const base::Result<std::filesystem::path>& models_folder,
    const std::optional<std::string>& current_model);

// Han characters: U+3400-U+9FFF and U+20000-U+3134F.
bool text_in_target_language(std::string_view text, std::string_view target);
std::vector<std::size_t> select_texts_to_translate(std::span<const std::string> texts, std::string_view target);

// Up to `max_count` paths `folder/<entry>/<tail>` for the entries whose
// lower-cased name starts with `prefix` (given in lower case), in listing order.
std::vector<std::filesystem::path> prefixed_folder_candidates(const std::filesystem::path& folder,
                                                              std::string_view prefix,
                                                              const std::filesystem::path& tail,
                                                              std::size_t max_count);

}  // namespace payload
