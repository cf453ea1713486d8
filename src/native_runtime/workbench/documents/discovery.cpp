/*
 * Finds the files that may be indexed and describes each by path, name, size and last-write time.
 * A folder scan walks down from a root with an explicit stack, tolerates entries it cannot read by
 * counting them, and stops at fixed limits. A selection check instead takes given paths and fails
 * as a whole on the first bad one. Both use the same extension test, size limit and descriptor, so
 * their results have the same shape.
 */
#include "native_runtime/workbench/documents/discovery.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "native_runtime/workbench/database.h"
#include "os/dir_handle.h"

namespace native_runtime::workbench::documents {
namespace {

// Entries must be lower case and without the dot, since the extension is lower-cased before the
// lookup.
constexpr std::array<std::string_view, 10> kDocumentExtensions = {"md",  "markdown", "txt",  "csv", "tsv",
                                                                  "json", "htm",     "html", "pdf", "docx"};

// Folders and files a walk never enters or lists, compared exactly.
constexpr std::array<std::string_view, 5> kSkippedNames = {"target", "Windows", "node_modules", "$RECYCLE.BIN",
                                                           "System Volume Information"};

struct Found {
  std::string path;
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t modified = 0;
};

// Adds a slash only where the folder lacks one, so joining "/" and "a.md" gives "/a.md", not
// "//a.md".
std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

payload::Json descriptor(const Found& file) {
  return payload::Json{{"path", file.path}, {"name", file.name}, {"bytes", file.bytes}, {"modified", file.modified}};
}

}  // namespace

bool is_indexable_document(std::string_view path) {
  const std::string_view name = file_name_of(path);
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".md" is refused, while "Notes.MD" gives "md" and
  // passes. A name ending in a dot gives an empty extension, which is not in the list.
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (!base::is_valid_utf8(extension)) return false;
  std::string lower(extension);
  for (auto& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return std::find(kDocumentExtensions.begin(), kDocumentExtensions.end(), lower) != kDocumentExtensions.end();
}

payload::Json scan_document_folder(const std::string& root) {
  // Each stack item pairs a folder with its depth, the root being 0. A stack in place of recursion
  // keeps the number of open folders to the one being read.
  std::vector<std::pair<std::string, std::size_t>> stack{{root, 0}};
  std::vector<Found> files;
  std::size_t entries = 0;
  std::uint64_t skipped = 0;
  bool limited = false;
  os::EntryReader reader;
  while (!stack.empty() && !limited) {
    auto [folder_path, depth] = std::move(stack.back());
    stack.pop_back();
    if (entries >= kMaxScanEntries || files.size() >= kMaxScanFiles) {
      limited = true;
      break;
    }
    // Every folder on the stack was seen as a folder, not a link; opening it
    // without links keeps a link swapped in since then from leading elsewhere.
    auto folder = os::DirHandle::open_path(folder_path);
    // A folder that cannot be opened or listed costs one skipped count, and the walk goes on with
    // the rest.
    if (!folder || !reader.start(*folder)) {
      ++skipped;
      continue;
    }
    while (true) {
      auto entry = reader.next();
      // A successful read holding no entry is the end of the listing. It is tested before the
      // budget, so the end itself uses up no entry.
      if (entry && !*entry) break;
      // Each entry counts against the budget, including hidden names, links and unsuitable files,
      // so the walk stays bounded even in a tree with no documents.
      if (++entries > kMaxScanEntries || files.size() >= kMaxScanFiles) {
        limited = true;
        break;
      }
      if (!entry) {
        // The listing cannot go on past a failed read.
        ++skipped;
        break;
      }
      const std::string name((*entry)->name);
      if (name.front() == '.' ||
          std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end())
        continue;
      // The entry is looked up through the open folder rather than by its full path, so a renamed
      // parent cannot redirect the lookup.
      auto info = folder->stat_entry(name);
      if (!info) {
        ++skipped;
        continue;
      }
      if (info->kind == os::FileKind::Symlink) continue;
      if (info->kind == os::FileKind::Directory) {
        // Folders at depth 16 are still read, but their subfolders are not. Meeting one sets the
        // flag, which also ends the walk once the current listing is done.
        if (depth < kMaxScanDepth)
          stack.emplace_back(join(folder_path, name), depth + 1);
        else
          limited = true;
        continue;
      }
      if (info->kind != os::FileKind::Regular || !is_indexable_document(name)) continue;
      // A file of exactly kMaxDocumentBytes is still taken. Larger ones count as skipped, unlike
      // hidden names, links and other file types, which are passed over uncounted.
      if (info->size > kMaxDocumentBytes) {
        ++skipped;
        continue;
      }
      files.push_back(Found{base::utf8_lossy(join(folder_path, name)), base::utf8_lossy(name), info->size,
                            modified_millis(*info)});
    }
  }
  // Folders list their entries in no fixed order, so sorting gives the files found a repeatable
  // order.
  std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.path < b.path; });
  payload::Json list = payload::Json::array();
  for (const auto& file : files) list.push_back(descriptor(file));
  return payload::Json{{"root", base::utf8_lossy(root)}, {"files", std::move(list)}, {"skipped", skipped},
                       {"limited", limited}};
}

base::Result<payload::Json> inspect_document_selection(os::Env& env, const payload::Json* paths) {
  if (paths == nullptr || !paths->is_array()) return base::fail(std::string(kInvalidFileSelection));
  if (paths->size() > kMaxSelection) return base::fail(std::string(kMaximumDocuments));
  payload::Json out = payload::Json::array();
  for (const auto& element : *paths) {
    if (!element.is_string()) return base::fail(std::string(kInvalidDocumentPath));
    // Links are resolved here, unlike in the scan, so a selected link is described by the path and
    // name of its target. The extension test also sees the target's name.
    auto canonical = os::canonical_path(element.get_ref<const std::string&>());
    if (!canonical) return base::fail(canonical.error().text());
    auto info = env.file_info(*canonical, os::Follow::Yes);
    if (!info) return base::fail(info.error().text());
    if (info->kind != os::FileKind::Regular || info->size > kMaxDocumentBytes || !is_indexable_document(*canonical))
      return base::fail(std::string(kUnsupportedDocument));
    const auto slash = canonical->rfind('/');
    if (slash == std::string::npos || canonical->size() == 1) return base::fail(std::string(kInvalidDocumentParent));
    // A file directly under the root keeps "/" as its parent, where the plain substring would be
    // empty; "/a/b.md" gives "/a".
    const std::string parent = slash == 0 ? std::string("/") : canonical->substr(0, slash);
    auto item = descriptor(Found{base::utf8_lossy(*canonical), base::utf8_lossy(file_name_of(*canonical)), info->size,
                                 modified_millis(*info)});
    item["root"] = base::utf8_lossy(parent);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace native_runtime::workbench::documents
