// The runtime installs, failed at each of their disk steps in turn: no space,
// an I/O error, a short write, or a name taken by another file just before
// the call. Each run ends with either the runtime that was there before or
// the complete new one, leaves nothing under a hidden name, and a failure
// answers one of the install's own texts.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libreoffice_support.h"
#include "native_runtime/dependencies/ffmpeg_install.h"
#include "native_runtime/dependencies/libreoffice_archive.h"
#include "platform/dependency_download/cancel_flags.h"
#include "support/fault_env.h"

namespace {

namespace fs = std::filesystem;
namespace nd = native_runtime::dependencies;
using test_support::FaultEnv;
using Op = FaultEnv::Op;
using Fault = FaultEnv::Fault;

struct Step {
  Op op;
  int nth;
  Fault fault;
  std::string name() const { return FaultEnv::name(op) + " #" + std::to_string(nth) + ", " + FaultEnv::name(fault); }
};

// Every step a clean run made (the first four calls of each operation and its
// last one) with each fault that step can meet.
std::vector<Step> steps_of(const FaultEnv& clean) {
  std::vector<Step> steps;
  for (Op op : {Op::Create, Op::Write, Op::Sync, Op::Close, Op::Rename, Op::RenameNoReplace, Op::Remove,
                Op::OpenFolder, Op::Read}) {
    const int count = clean.calls(op);
    std::set<int> nths;
    for (int nth = 1; nth <= std::min(count, 4); ++nth) nths.insert(nth);
    if (count > 0) nths.insert(count);
    std::vector<Fault> faults{Fault::NoSpace, Fault::Io};
    if (op == Op::Write) faults.push_back(Fault::ShortWrite);
    if (op == Op::Create || op == Op::RenameNoReplace) faults.push_back(Fault::Taken);
    for (int nth : nths) {
      for (Fault fault : faults) steps.push_back({op, nth, fault});
    }
  }
  return steps;
}

// Runs `install` once for each step of `clean`, on a fresh start each time,
// and hands every run that met its fault to `check`: how many did.
int run_each_fault(const FaultEnv& clean, os::Env& real, const std::function<void()>& fresh,
                   const std::function<base::Status(os::Env&)>& install,
                   const std::function<void(const Step&, const base::Status&)>& check) {
  int runs = 0;
  for (const Step& step : steps_of(clean)) {
    SCOPED_TRACE(step.name());
    fresh();
    FaultEnv env(real);
    env.inject(step.op, step.nth, step.fault);
    const base::Status done = install(env);
    if (!env.fired()) continue;
    ++runs;
    check(step, done);
  }
  return runs;
}

bool answers_one_of(const std::vector<std::string>& texts, const std::string& text) {
  return std::ranges::any_of(texts, [&](const std::string& known) {
    return text == known || (known.ends_with("=") && text.starts_with(known)) ||
           (known.ends_with(": ") && text.starts_with(known));
  });
}

// The regular files below `folder` (relative names) with their bytes; a
// folder with nothing in it shows as "name/".
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), folder).string();
    if (it->is_regular_file()) {
      out[name] = deps_test::read_file(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path())) {
      out[name + "/"] = "";
    }
  }
  return out;
}

std::vector<std::string> hidden_names(const std::map<std::string, std::string>& tree) {
  std::vector<std::string> hidden;
  for (const auto& [name, bytes] : tree) {
    for (const auto& part : fs::path(name)) {
      if (part.string().starts_with('.')) hidden.push_back(name);
    }
  }
  return hidden;
}

// ---- ffmpeg ----------------------------------------------------------------

class FfmpegInstallFaults : public deps_test::HomeTest {
 protected:
  void fresh() {
    fs::remove_all(managed_dir());
    fs::create_directories(managed_dir());
    deps_test::write_executable(managed_, old_);
    deps_test::write_executable(managed_dir() / "ffmpeg.previous", older_);
    deps_test::write_file(archive_, deps_test::gzip(new_));
  }
  // The folder as it is, without the downloaded archive (the caller's to remove).
  std::map<std::string, std::string> now() {
    auto tree = tree_of(managed_dir());
    EXPECT_EQ(tree.at("ffmpeg-download.gz.part"), deps_test::gzip(new_));
    tree.erase("ffmpeg-download.gz.part");
    return tree;
  }

  const fs::path managed_ = managed_dir() / "ffmpeg";
  const fs::path archive_ = managed_dir() / "ffmpeg-download.gz.part";
  const std::string old_ = deps_test::ffmpeg_stub("ffmpeg version old");
  const std::string older_ = deps_test::ffmpeg_stub("ffmpeg version older");
  const std::string new_ = deps_test::ffmpeg_stub("ffmpeg version new");
};

TEST_F(FfmpegInstallFaults, EndInTheOldRuntimeOrTheWholeNewOne) {
  const std::vector<std::string> errors = {"Cannot open FFmpeg archive: ", "dependency-download:storage",
                                           "dependency-download:verify",   "FFmpeg executable validation failed",
                                           "Cannot clear FFmpeg backup",   "Cannot back up FFmpeg runtime",
                                           "Cannot install FFmpeg runtime: "};
  // Where the swap stopped, the finished part stays for the next try.
  const std::vector<std::string> part_kept = {"Cannot clear FFmpeg backup", "Cannot back up FFmpeg runtime",
                                              "Cannot install FFmpeg runtime: "};
  const std::map<std::string, std::string> installed = {{"ffmpeg", new_}, {"ffmpeg.previous", old_}};

  fresh();
  FaultEnv clean(env_);
  ASSERT_TRUE(nd::install_ffmpeg_archive(clean, archive_, managed_));
  ASSERT_EQ(now(), installed);

  const int runs = run_each_fault(
      clean, env_, [&] { fresh(); },
      [&](os::Env& env) { return nd::install_ffmpeg_archive(env, archive_, managed_); },
      [&](const Step&, const base::Status& done) {
        auto tree = now();
        EXPECT_EQ(hidden_names(tree), std::vector<std::string>{});
        if (done) {
          EXPECT_EQ(tree, installed);
          return;
        }
        EXPECT_TRUE(answers_one_of(errors, done.error())) << done.error();
        if (tree.contains("ffmpeg.part")) {
          EXPECT_TRUE(answers_one_of(part_kept, done.error())) << done.error();
          EXPECT_EQ(tree["ffmpeg.part"], new_);
          tree.erase("ffmpeg.part");
        }
        if (tree["ffmpeg"] == FaultEnv::kTakenContent) {
          // The newcomer keeps the name; the old runtime waits under the backup name.
          EXPECT_EQ(done.error(), "Cannot install FFmpeg runtime: File exists (os error 17)");
          EXPECT_EQ(tree, (std::map<std::string, std::string>{{"ffmpeg", "taken"}, {"ffmpeg.previous", old_}}));
          return;
        }
        EXPECT_EQ(tree["ffmpeg"], old_);
        tree.erase("ffmpeg");
        if (tree.contains("ffmpeg.previous")) {
          const std::string& previous = tree["ffmpeg.previous"];
          EXPECT_TRUE(previous == older_ || previous == FaultEnv::kTakenContent);
          tree.erase("ffmpeg.previous");
        }
        EXPECT_EQ(tree, (std::map<std::string, std::string>{}));
      });
  EXPECT_GT(runs, 10);
}

TEST_F(FfmpegInstallFaults, TheExactTextOfEachSwapStep) {
  struct Case {
    Op op;
    int nth;
    Fault fault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {Op::Read, 1, Fault::Io, "Cannot open FFmpeg archive: Input/output error (os error 5)"},
      {Op::Create, 1, Fault::NoSpace, "dependency-download:storage"},
      {Op::Write, 1, Fault::NoSpace, "dependency-download:storage"},
      {Op::Sync, 1, Fault::Io, "dependency-download:storage"},
      {Op::Remove, 1, Fault::Io, "Cannot clear FFmpeg backup"},
      {Op::RenameNoReplace, 1, Fault::NoSpace, "Cannot back up FFmpeg runtime"},
      {Op::RenameNoReplace, 2, Fault::Io, "Cannot install FFmpeg runtime: Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    fresh();
    FaultEnv env(env_);
    env.inject(c.op, c.nth, c.fault);
    auto done = nd::install_ffmpeg_archive(env, archive_, managed_);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    EXPECT_EQ(deps_test::read_file(managed_), old_);
  }
}

// ---- LibreOffice -------------------------------------------------------------

class LibreOfficeInstallFaults : public lo_test::LibreOfficeHome {
 protected:
  void SetUp() override {
    LibreOfficeHome::SetUp();
    platform::dependency_download::libreoffice_download_cancel().store(false);
    expect_kernel(new_.manifest);
    archive_ = home() / "archive.zip";
    deps_test::write_file(archive_, lo_test::zip_bytes(lo_test::kernel_entries(new_)));
    for (const auto& [name, content] : new_.files) installed_[name] = content;
  }
  void fresh() {
    fs::remove_all(libreoffice_dir());
    lo_test::write_kernel(runtime_dir(), old_);
    old_tree_ = tree_of(runtime_dir());
  }
  base::Status install(os::Env& env) {
    return nd::install_libreoffice_archive(env, archive_, runtime_dir(), nullptr, 100, locator().kernel_manifest());
  }
  std::string runtime_name() const { return runtime_dir().filename().string(); }

  const lo_test::Kernel old_ = lo_test::make_kernel("LibreOffice 26.2.5.1 older");
  const lo_test::Kernel new_ = lo_test::make_kernel();
  fs::path archive_;
  std::map<std::string, std::string> installed_;
  std::map<std::string, std::string> old_tree_;
};

TEST_F(LibreOfficeInstallFaults, EndInTheOldRuntimeOrTheWholeNewOne) {
  const std::vector<std::string> errors = {"libreoffice-runtime:extract:os=", "libreoffice-runtime:publish:os=",
                                           "libreoffice-runtime:kernel-integrity", "libreoffice-runtime:profile:os="};
  fresh();
  FaultEnv clean(env_);
  ASSERT_TRUE(install(clean));
  ASSERT_EQ(tree_of(runtime_dir()), installed_);
  ASSERT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{runtime_name()});

  const int runs = run_each_fault(
      clean, env_, [&] { fresh(); }, [&](os::Env& env) { return install(env); },
      [&](const Step&, const base::Status& done) {
        EXPECT_EQ(hidden_names(tree_of(libreoffice_dir())), std::vector<std::string>{});
        std::vector<std::string> names = names_in(libreoffice_dir());
        std::erase(names, runtime_name());
        if (done) {
          EXPECT_EQ(tree_of(runtime_dir()), installed_);
          // Only a backup that could not be removed stays, for the next install to clear.
          if (!names.empty()) {
            for (const auto& name : names) EXPECT_TRUE(name.starts_with("plovarix-lo-26.2.5.2-cjk.previous-")) << name;
            nd::remove_interrupted_installs(env_, runtime_dir());
          }
          EXPECT_EQ(names_in(libreoffice_dir()), std::vector<std::string>{runtime_name()});
          return;
        }
        EXPECT_TRUE(answers_one_of(errors, done.error())) << done.error();
        if (fs::is_regular_file(runtime_dir())) {
          // Taken between the two moves: the newcomer keeps the name, the old
          // runtime waits under the backup name.
          EXPECT_EQ(done.error(), "libreoffice-runtime:publish:os=17");
          ASSERT_EQ(names.size(), 1u);
          EXPECT_EQ(tree_of(libreoffice_dir() / names.front()), old_tree_);
          return;
        }
        EXPECT_EQ(tree_of(runtime_dir()), old_tree_);
        // Someone else's file under the backup name is theirs to keep.
        for (const auto& name : names) {
          EXPECT_EQ(deps_test::read_file(libreoffice_dir() / name), FaultEnv::kTakenContent) << name;
        }
      });
  EXPECT_GT(runs, 20);
}

}  // namespace
