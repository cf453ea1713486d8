#pragma once
// The temporary folders of the test suites: a plain one, and the temporary
// home, a fresh folder (canonical, so a linked /tmp changes nothing) laid out
// as a user's home, with a real Env whose
// variables point into it. Nothing process-wide changes; child processes get
// the same variables through environment() or os::apply_to_child.
//
//   <root>                HOME
//   <root>/config         XDG_CONFIG_HOME (with a user-dirs.dirs naming the two below)
//   <root>/Documents      XDG_DOCUMENTS_DIR
//   <root>/Downloads      XDG_DOWNLOAD_DIR
//   <root>/data           XDG_DATA_HOME (roaming application data)
//   <root>/state          XDG_STATE_HOME (local application data)
//   <root>/cache          XDG_CACHE_HOME
//   <root>/runtime        XDG_RUNTIME_DIR (0700)
//   <root>/tmp            TMPDIR
//   <root>/outside        inside none of those folders
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/system_env.h"

namespace test_support {

// A fresh empty folder (canonical), removed with everything in it.
class TempDir {
 public:
  // Who may enter it: its owner, or every user too (for a peer running under
  // another uid; when the temporary folder keeps other users out, the folder
  // is made in /tmp instead).
  enum class Entry { Owner, EveryUser };
  explicit TempDir(std::string_view purpose = "test", Entry entry = Entry::Owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class TempHome {
 public:
  explicit TempHome(std::string_view purpose = "test");
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return dir_.path(); }
  // The root as text, for the suites that build child environments.
  const std::string& path() const { return root_text_; }
  std::filesystem::path home() const { return root_; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path documents() const { return root_ / "Documents"; }
  std::filesystem::path downloads() const { return root_ / "Downloads"; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path state_home() const { return root_ / "state"; }
  std::filesystem::path cache_home() const { return root_ / "cache"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
  std::filesystem::path tmp() const { return root_ / "tmp"; }
  std::filesystem::path outside() const { return root_ / "outside"; }
  // The roaming data folder joined with the product folder "PlovArix".
  std::filesystem::path product_data() const { return data_home() / "PlovArix"; }

  // HOME, the XDG folders, TMPDIR and whatever set() added, for a child process.
  std::vector<std::pair<std::string, std::string>> environment() const;

  // The real Env with those variables on top of the process's own.
  os::SystemEnv& env() { return env_; }
  // The options of a real Env like env(), for one with a clock or an
  // executable of the test's own.
  os::SystemEnv::Options env_options() const;
  // A real Env like env() whose running executable is `executable`.
  std::unique_ptr<os::SystemEnv> env_with_executable(os::OsResult<std::filesystem::path> executable) const;
  // Changes one variable of env() (none unsets it); later reads see it.
  void set(std::string name, std::optional<std::string> value) { env_.set_variable(std::move(name), std::move(value)); }

 private:
  TempDir dir_;
  const std::filesystem::path& root_ = dir_.path();
  std::string root_text_;
  os::SystemEnv env_;
};

}  // namespace test_support
