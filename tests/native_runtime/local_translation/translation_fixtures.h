#pragma once
// What the translation suites share: the fixture engine the build made (the
// padded stand-in and seven model files at the release sizes, with the
// package settings that pin them), served by the scripted download server;
// the pinned package made from those settings; a recorder of the events an
// install sends; and an installed engine made once per build by the real
// install road, linked into each test's home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/runtime.h"
#include "fixtures/download_server/download_server.h"
#include "native_runtime/local_translation/install/catalogue.h"
#include "native_runtime/local_translation/install/install.h"
#include "native_runtime/local_translation/process/translation_state.h"
#include "payload/json.h"
#include "platform/dependency_download/artifacts.h"
#include "platform/dependency_download/digest.h"
#include "platform/dependency_download/model_packages.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace translation_fixtures {

namespace fs = std::filesystem;
namespace install = native_runtime::local_translation::install;
using native_runtime::local_translation::TranslationState;
using payload::Json;

inline const fs::path kFixtures = TRANSLATION_FIXTURES;
inline const fs::path kServed = kFixtures / "server";
inline const fs::path kEngine = kServed / "translation/4.0.33";
inline const fs::path kSettingsFile = kFixtures / "package-settings.json";

inline const platform::dependency_download::TranslationPackageRows& rows() {
  static const auto settings = [] {
    auto read = platform::dependency_download::read_model_package_settings(test_support::read_text(kSettingsFile));
    if (!read) throw std::runtime_error("fixture settings: " + read.error());
    return read->translation;
  }();
  return settings;
}

inline const install::TranslationPackage& package() {
  static const auto made = install::make_translation_package(rows());
  return *made;
}

// A second name for the file, or a copy where links cannot be made.
inline void link_or_copy(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  std::error_code error;
  fs::create_hard_link(from, to, error);
  if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Every file below `from` linked into the same place below `to`.
inline void link_tree(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      link_or_copy(entry.path(), target);
    }
  }
}

// The fixture engine below the server's root, where the install asks for it.
inline void serve_engine(download_test::DownloadServer& server) { link_tree(kServed, server.root()); }

struct Emitted {
  std::optional<std::string> target;  // none: every window
  std::string name;
  Json payload;
};

// Collects what the install sends.
class EventLog {
 public:
  void record(std::optional<std::string> target, std::string_view event, const std::string& payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({std::move(target), std::string(event), Json::parse(payload)});
  }
  std::vector<Emitted> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Emitted> named(std::string_view name) {
    std::vector<Emitted> out;
    for (auto& each : all()) {
      if (each.name == name) out.push_back(each);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<Emitted> events_;
};

// Install tools over `env` that download from `base_url` and record events.
struct Installer {
  Installer(os::Env& env, const std::string& base_url) : env(env) {
    downloads.server.base_url = base_url;
    downloads.proxy = "";
  }
  install::InstallTools tools() {
    return install::InstallTools{
        env, base::Runtime::global(), package(), downloads,
        [this](std::string_view label, std::string_view event, const std::string& payload) {
          events.record(std::string(label), event, payload);
        },
        [this](std::string_view event, const std::string& payload) { events.record(std::nullopt, event, payload); }};
  }
  os::Env& env;
  platform::dependency_download::DownloadSettings downloads;
  EventLog events;
};

inline std::shared_ptr<TranslationState> make_state(os::Env& env) {
  return std::make_shared<TranslationState>(env, base::Runtime::global());
}

// The engine folder a real install left, made once per build: the first test
// that asks installs it (under a lock shared by the suites' processes), the
// others find it. Its files are linked into homes, never written.
inline fs::path installed_engine() {
  const fs::path cache = fs::path(PLOVARIX_BINARY_DIR) / "translation-installed";
  fs::create_directories(cache);
  const int lock = ::open((cache / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) throw std::runtime_error("cannot lock the installed engine");
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  const std::string key = package().executable_sha256 + package().manifest;
  const fs::path engine = cache / "4.0.33";
  if (test_support::read_text(cache / "complete") == key) return engine;
  fs::remove_all(engine);
  fs::remove(cache / "complete");

  test_support::TempHome home("translation-installed");
  download_test::DownloadServer server;
  serve_engine(server);
  Installer installer(home.env(), server.base_url());
  auto state = make_state(home.env());
  auto tools = installer.tools();
  const fs::path root = home.product_data() / "local-translation";
  if (!install::take_install_flag(*state)) throw std::runtime_error("install flag");
  auto installed = install::install_translation_engine(*state, tools, root, payload::DownloadSource::Auto);
  if (!installed || !installed->ready) {
    throw std::runtime_error("the fixture engine did not install: " + (installed ? std::string("not ready") : installed.error()));
  }
  fs::rename(root / "4.0.33", engine);
  test_support::write_text(cache / "complete", key);
  return engine;
}

// The installed engine as "4.0.33" below `root`.
inline void put_installed_engine(const fs::path& root) { link_tree(installed_engine(), root / "4.0.33"); }

}  // namespace translation_fixtures
