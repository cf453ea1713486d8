#pragma once
// Trees for the disk-space suites, made on the build folder's file system (a
// fixed disk by the platform layer's classes, where /tmp may be a RAM disk),
// in a folder every user may make folders in, so the unprivileged rerun
// works in it too.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_text.h"

namespace disk_test {

namespace fs = std::filesystem;

class BuildTree {
 public:
  BuildTree() {
    const fs::path base = fs::path(PLOVARIX_BINARY_DIR) / "disk-space-tests";
    std::error_code ignored;
    fs::create_directories(base, ignored);
    ::chmod(base.c_str(), 01777);
    std::string pattern = (base / "tree-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
    root_ = path_ / "root";
    fs::create_directories(root_);
  }
  ~BuildTree() {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  BuildTree(const BuildTree&) = delete;
  BuildTree& operator=(const BuildTree&) = delete;

  // The folder to scan, and one beside it that the scan does not reach.
  const fs::path& root() const { return root_; }
  fs::path outside() const { return path_ / "outside"; }

  void file(const fs::path& relative, std::string_view content) const {
    fs::create_directories((root_ / relative).parent_path());
    test_support::write_text(root_ / relative, content);
  }
  void folder(const fs::path& relative) const { fs::create_directories(root_ / relative); }

 private:
  fs::path path_;
  fs::path root_;
};

}  // namespace disk_test
