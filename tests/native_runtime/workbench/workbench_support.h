#pragma once
// The workbench suites' fixture: a temporary home whose application data
// folder is "<data>/com.plovarix.desktop", a folder of documents made by the
// test, and small file and SQL helpers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "native_runtime/workbench/database.h"
#include "payload/json.h"
#include "payload/read.h"
#include "storage/queries.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace workbench_test {

namespace fs = std::filesystem;
using payload::Json;

inline std::string error_text(const base::Status& status) { return status ? "(no error)" : status.error(); }
template <class T>
std::string error_text(const base::Result<T>& result) {
  return result ? "(no error)" : result.error();
}

class WorkbenchTest : public ::testing::Test {
 protected:
  os::SystemEnv& env() { return home_.env(); }
  fs::path app_data() const { return home_.data_home() / "com.plovarix.desktop"; }
  fs::path docs() const { return home_.documents(); }
  fs::path outside() const { return home_.outside(); }
  const test_support::TempHome& home() const { return home_; }
  test_support::TempHome& home() { return home_; }

  // A file with `text`, its folders made.
  static fs::path write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
    return path;
  }
  // A sparse file of `size` bytes.
  static fs::path sparse(const fs::path& path, std::uint64_t size) {
    fs::create_directories(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    return path;
  }
  static std::uint64_t mtime_millis(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
  }
  // The database of the application data folder, opened as the workbench does.
  storage::Connection database() {
    EXPECT_TRUE(native_runtime::workbench::ensure_app_data_dir(app_data()));
    auto db = native_runtime::workbench::open_workbench_database(env(), app_data());
    EXPECT_TRUE(db) << error_text(db);
    return std::move(*db);
  }
  static std::int64_t count(storage::Connection& db, std::string_view sql) {
    auto value = storage::query_int64(db, sql);
    EXPECT_TRUE(value) << error_text(value);
    return value && *value ? **value : -1;
  }
  static Json parse(std::string_view text) {
    auto value = payload::parse_json(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
  }

 private:
  test_support::TempHome home_{"workbench-test"};
};

}  // namespace workbench_test
