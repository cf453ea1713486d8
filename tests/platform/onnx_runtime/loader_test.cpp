/*
 * Checks how the ONNX Runtime library is found, opened and announced to child processes. The
 * fixture lays out a temporary home with an installed place and a development place, links the
 * real library into one or both, and builds a loader over that environment. The tests then compare
 * the error text, the chosen path, the number of opens and the variables set for children. The
 * last test swaps in an environment that records file accesses, to show that a loaded library is
 * answered for from memory.
 */
#include "platform/onnx_runtime/loader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "platform/onnx_runtime/runtime.h"
#include "support/fake_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using platform::onnx_runtime::OnnxRuntimeLoader;

const fs::path kLibrary = ONNX_RUNTIME_LIBRARY;

// An installed program in <home>/app with a development tree in <home>/dev.
class Loader : public ::testing::Test {
 protected:
  Loader() : env_(home_.env_with_executable(home_.root() / "app" / "plovarix-desktop")) {
    fs::create_directories(home_.root() / "app");
  }

  fs::path installed() const { return home_.root() / "app" / platform::onnx_runtime::kLibraryLocation; }
  fs::path development() const { return home_.root() / "dev" / platform::onnx_runtime::kLibraryLocation; }

  // Links instead of copying, so the real library is what gets opened. The link call fails if the
  // name is already taken, so a test that replaces a file has to remove it first.
  static void place_library(const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(kLibrary, at);
  }

  OnnxRuntimeLoader make_loader() {
    // The callback captures the fixture and writes into env_, so a loader made here must not
    // outlive the test.
    return OnnxRuntimeLoader(*env_, {home_.root() / "dev", [this](std::string name, std::string value) {
                                       env_->set_variable(std::move(name), std::move(value));
                                     }});
  }

  std::optional<std::string> child_variable(std::string_view name) const {
    for (const auto& [key, value] : env_->variable_overrides()) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  // Declared before env_, which the constructor builds from it; the reverse order would use an
  // unbuilt home.
  test_support::TempHome home_{"onnx-loader"};
  std::unique_ptr<os::SystemEnv> env_;
};

TEST_F(Loader, NoLibraryAtEitherPlaceIsMissingAndNothingIsLoaded) {
  OnnxRuntimeLoader loader = make_loader();
  EXPECT_EQ(loader.load().error(), "onnxruntime-dll-missing");
  // Zero opens shows that the error came from the search and not from a failed attempt to open.
  EXPECT_EQ(loader.library_opens(), 0u);
  EXPECT_FALSE(loader.library_path());
  EXPECT_FALSE(child_variable("ORT_DYLIB_PATH"));
  EXPECT_EQ(loader.runtime().error(), "onnxruntime-dll-missing");
}

TEST_F(Loader, WithoutADevelopmentRootOnlyTheInstalledCopyCounts) {
  place_library(development());
  // The library does lie in the development place, so this error shows that an empty root switches
  // that place off.
  OnnxRuntimeLoader loader(*env_, {fs::path(), {}});
  EXPECT_EQ(loader.load().error(), "onnxruntime-dll-missing");
}

TEST_F(Loader, AFolderNamedLikeTheLibraryIsPassedOverForTheDevelopmentCopy) {
  // Creates a folder at the full library path, file name included, so a check for mere existence
  // would wrongly settle on it.
  fs::create_directories(installed());
  place_library(development());
  OnnxRuntimeLoader loader = make_loader();
  ASSERT_TRUE(loader.load()) << loader.load().error();
  EXPECT_EQ(loader.library_path(), development());
  // Published for child processes only; the process's own environment is untouched.
  EXPECT_EQ(child_variable("ORT_DYLIB_PATH"), development().string());
  EXPECT_EQ(std::getenv("ORT_DYLIB_PATH"), nullptr);
  auto runtime = loader.runtime();
  ASSERT_TRUE(runtime);
  EXPECT_EQ((*runtime)->version(), "1.31.1");
}

TEST_F(Loader, TheInstalledCopyComesFirst) {
  place_library(installed());
  place_library(development());
  OnnxRuntimeLoader loader = make_loader();
  ASSERT_TRUE(loader.load());
  EXPECT_EQ(loader.library_path(), installed());
}

TEST_F(Loader, AFileThatDoesNotLoadFailsAndIsTriedAgainOnceReplaced) {
  fs::create_directories(installed().parent_path());
  test_support::write_text(installed(), "not a library\n");
  OnnxRuntimeLoader loader = make_loader();
  EXPECT_EQ(loader.load().error(), "onnxruntime-load-failed:LoadLibraryExW failed");
  EXPECT_FALSE(loader.library_path());
  EXPECT_FALSE(child_variable("ORT_DYLIB_PATH"));

  fs::remove(installed());
  place_library(installed());
  ASSERT_TRUE(loader.load());
  EXPECT_EQ(loader.library_path(), installed());
  // The failed attempt counts too: one open for the text file and one for the real library.
  EXPECT_EQ(loader.library_opens(), 2u);
}

TEST_F(Loader, EightThreadsLoadingAtOnceOpenTheLibraryOnce) {
  place_library(installed());
  OnnxRuntimeLoader loader = make_loader();
  std::latch start(8);
  std::vector<std::jthread> threads;
  // Ints, because neighbouring elements of a vector<bool> share storage and could not be written
  // from several threads.
  std::vector<int> loaded(8, 0);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      loaded[i] = loader.load() ? 1 : 0;
    });
  }
  // Destroying the jthreads joins them, which must happen before their results are read.
  threads.clear();
  EXPECT_EQ(loaded, std::vector<int>(8, 1));
  EXPECT_EQ(loader.library_opens(), 1u);
}

TEST(LoaderOnceLoaded, ALaterCallTouchesNoFileEvenWhenTheLibraryIsGone) {
  // The check goes through the Env; the library itself is the real one.
  test_support::FakeEnv env;
  const fs::path development_root = kLibrary.parent_path().parent_path().parent_path();
  env.write(development_root / platform::onnx_runtime::kLibraryLocation, "library");
  OnnxRuntimeLoader loader(env, {development_root, {}});
  ASSERT_TRUE(loader.load());
  EXPECT_FALSE(env.accesses().empty());

  env.remove(development_root / platform::onnx_runtime::kLibraryLocation).value();
  // Cleared after the removal, so the list holds just what the later calls touch.
  env.clear_accesses();
  EXPECT_TRUE(loader.load());
  EXPECT_TRUE(loader.runtime());
  EXPECT_EQ(env.accesses(), std::vector<std::string>{});
  EXPECT_EQ(loader.library_opens(), 1u);
}

}  // namespace
