// A racing attacker swaps the output folder, again and again, for a link into
// the session's autostart folder while an output road writes into it. Every
// road judges the folder once and then writes through the folder it opened:
// nothing may land in the autostart folder, no answer may name it, and no
// hidden temporary may be left behind anywhere.
//
// PLOVARIX_SWAP_ITERATIONS sets the calls per road (100 by default, 20 for
// the password container, whose key derivation is slow on purpose).
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "native_runtime/core/file_commands/file_commands.h"
#include "native_runtime/core/file_commands/markdown_bundle.h"
#include "native_runtime/core/file_commands/output_sessions.h"
#include "native_runtime/core/file_commands/unique_output.h"
#include "native_runtime/image/color_replace.h"
#include "native_runtime/image/icon_archive.h"
#include "native_runtime/image/image_compression.h"
#include "native_runtime/image/image_conversion.h"
#include "native_runtime/image/image_crop.h"
#include "native_runtime/image/image_fixtures.h"
#include "native_runtime/image/image_stitch.h"
#include "native_runtime/image/output_road_jobs.h"
#include "native_runtime/image/page_session_fixtures.h"
#include "native_runtime/image/pdf_pages/pdf_image_export.h"
#include "native_runtime/image/pdf_pages/pdf_to_image_session.h"
#include "native_runtime/image/container/pvaes_container.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;
namespace fc = native_runtime::core::file_commands;
using Bytes = std::vector<std::uint8_t>;

// The variable holds for fast and slow roads alike and replaces the fallback. Text atoi can't read
// counts as 0, and std::max lifts that or a negative number to 1, so a race makes at least one
// call: "abc" and "-5" both give 1, "250" gives 250.
int iterations(int fallback) {
  const char* set = std::getenv("PLOVARIX_SWAP_ITERATIONS");
  return set ? std::max(1, std::atoi(set)) : fallback;
}

class OutputSwap : public ::testing::Test {
 protected:
  // The out folder must exist before a race, or the swapper's first rename has nothing to move;
  // the autostart folder must exist for the link to lead somewhere. The aside path is left
  // uncreated, as it is only the name the real folder bears while the link stands in for it.
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(autostart);
    fs::create_directories(inputs);
    image_test::make_png(inputs / "a.png");
    image_test::make_png(inputs / "b.png");
  }

  // Runs `road` `n` times while the folder is swapped, then looks for escapes.
  void race(int n, const std::function<std::optional<std::string>(int)>& road) {
    // Both values cross threads, hence the atomics: the test thread sets stop and the swapper
    // polls it, while the swapper counts swaps and the test thread reads them.
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    // One cycle moves the real folder aside, puts the link in its place, removes the link and
    // moves the folder back. The stop flag is read only between cycles, so the thread ends with
    // the real folder at its own name again.
    std::thread swapper([&] {
      int strays = 0;
      while (!stop.load()) {
        // A failed rename changes nothing, so the cycle starts over without being counted and the
        // stop flag is looked at again.
        if (::rename(out.c_str(), aside.c_str()) != 0) continue;
        // This fails when a road has already created something under the name in the gap. No link
        // exists then, so the unlink is skipped and the loop below clears the name.
        if (::symlink(autostart.c_str(), out.c_str()) == 0) {
          // Gives the road's thread a chance to run while the link is in place.
          std::this_thread::yield();
          ::unlink(out.c_str());
        }
        // A road may have made a fresh folder in the gap and written there:
        // it is moved out of the way so the real folder comes back.
        while (::rename(aside.c_str(), out.c_str()) != 0) {
          ::rename(out.c_str(), (home.documents() / ("stray-" + std::to_string(strays++))).c_str());
        }
        // Counted once the real folder is back, including cycles in which the link could not be
        // made.
        ++swaps;
      }
    });
    std::vector<std::string> answers;
    for (int i = 0; i < n; ++i) {
      // An empty answer is no failure: a road may refuse while the folder is being swapped. Only
      // the paths it does return are judged later.
      if (auto answer = road(i)) answers.push_back(*answer);
    }
    // Stop and join come before the checks, so that the last cycle is finished and nothing moves
    // while the folders are read.
    stop = true;
    swapper.join();
    // With no swap at all the checks below would pass without having tested anything.
    EXPECT_GT(swaps.load(), 0);
    std::printf("%d calls, %zu answered, %d swaps\n", n, answers.size(), swaps.load());

    EXPECT_EQ(test_support::folder_names(autostart), std::vector<std::string>{}) << "written into the autostart folder";
    for (const auto& answer : answers) {
      // Both checks compare text only, so a file whose folder was later moved to a stray name
      // still passes: its answer lies under the documents folder even if the path no longer
      // exists.
      EXPECT_FALSE(answer.starts_with(autostart.string())) << answer;
      EXPECT_TRUE(answer.starts_with(home.documents().string())) << answer;
    }
    // The walk covers the whole home, stray folders included. Only a name that starts with a dot
    // and also contains the program's name counts as a leftover; other dot names pass.
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".") && name.find("plovarix") != std::string::npos)
          << "left behind: " << entry.path();
    }
  }

  // Turns a road's result into what race expects: a failure becomes an empty answer, a string is
  // the path itself, and other results must have an output_path. The branch is picked at compile
  // time, so a string needs no such member.
  template <class R>
  static std::optional<std::string> path_of(const base::Result<R>& result) {
    if (!result) return std::nullopt;
    if constexpr (std::is_same_v<R, std::string>) {
      return *result;
    } else {
      return result->output_path;
    }
  }

  // Must stay the first member: the paths below are initialised from it, in order of declaration.
  test_support::TempHome home{"output-swap"};
  fs::path out = home.documents() / "out";
  // A sibling of the out folder, so moving it there and back is a plain rename within one parent.
  fs::path aside = home.documents() / "out.real";
  fs::path autostart = home.config_home() / "autostart";
  fs::path inputs = home.documents() / "inputs";
  // A well-formed launcher entry, the kind of file an autostart folder acts on.
  const Bytes desktop_entry = [] {
    const std::string text = "[Desktop Entry]\nType=Application\nExec=/bin/true\n";
    return Bytes(text.begin(), text.end());
  }();
};

TEST_F(OutputSwap, UniqueFileWrites) {
  // The number in the name gives each call its own file, and the second race uses another letter,
  // so the two don't collide in the folder they share.
  race(iterations(100), [&](int i) {
    return path_of(fc::write_unique_file_bytes(home.env(), out.string(), "x" + std::to_string(i) + ".desktop",
                                               desktop_entry));
  });
  race(iterations(100), [&](int i) -> std::optional<std::string> {
    const std::string stem = "y" + std::to_string(i);
    auto pair =
        fc::write_unique_file_pair(home.env(), out.string(), stem + ".desktop", desktop_entry, stem + ".txt", desktop_entry);
    if (!pair) return std::nullopt;
    // Only the first path is reported; where the second file went is covered by race's look at the
    // folders.
    return pair->first_path;
  });
}

TEST_F(OutputSwap, GenericWrites) {
  race(iterations(100), [&](int i) -> std::optional<std::string> {
    // Here the swapped folder is part of the file path rather than an argument of its own. No
    // answer is returned, so the autostart and leftover checks alone decide.
    base::ignore_result(
        fc::write_file_bytes(home.env(), (out / ("w" + std::to_string(i) + ".desktop")).string(), desktop_entry),
        "the race is the point; any outcome but an escape is allowed");
    base::ignore_result(
        fc::write_file_chunk(home.env(), (out / ("c" + std::to_string(i) + ".desktop")).string(), 0, desktop_entry),
        "the race is the point; any outcome but an escape is allowed");
    return std::nullopt;
  });
}

TEST_F(OutputSwap, ImageBatches) {
  const image::ImageBatchHost host{home.env(), nullptr};
  // The batch results are dropped, so these races too rest on what is found in the folders
  // afterwards.
  race(iterations(100), [&](int) {
    base::ignore_result(image::compress_images(host, {(inputs / "a.png").string()}, out.string(), "low"),
                        "the race is the point; any outcome but an escape is allowed");
    return std::optional<std::string>();
  });
  race(iterations(100), [&](int) {
    base::ignore_result(image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP"),
                        "the race is the point; any outcome but an escape is allowed");
    return std::optional<std::string>();
  });
}

TEST_F(OutputSwap, CropColourAndStitch) {
  // The inputs lie in a folder the swapper doesn't touch, so in all three races only the output
  // side moves.
  race(iterations(100), [&](int) {
    return path_of(image::crop_image_file(image_test::crop_job(home.env(), inputs / "a.png", out)));
  });
  race(iterations(100), [&](int) {
    return path_of(image::replace_image_color(image_test::colour_job(home.env(), inputs / "a.png", out)));
  });
  const image::StitchHost host{home.env(), nullptr, nullptr};
  race(iterations(100), [&](int) {
    return path_of(image::run_image_stitch(host, image_test::stitch_request(inputs / "a.png", inputs / "b.png", out)));
  });
}

TEST_F(OutputSwap, PdfToImageExport) {
  // The session and its single page are made before the race starts and serve all of its calls.
  auto session = image::create_pdf_to_image_session(home.env());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(image::write_pdf_to_image_page(home.env(), session->session_id, "page_00001.png", image_test::small_png()));
  const image::PdfToImageExportHost host{home.env(), nullptr, [] { return std::uint64_t{60'000'000}; }};
  race(iterations(100), [&](int) -> std::optional<std::string> {
    auto result =
        image::run_pdf_to_image_export(host, image_test::page_export_request(session->session_id, out), nullptr, "job");
    // A successful export may still list no outputs, and front() on an empty list is undefined, so
    // that counts as no answer.
    if (!result || result->outputs.empty()) return std::nullopt;
    return result->outputs.front().output_path;
  });
}

TEST_F(OutputSwap, PasswordContainers) {
  test_support::write_text(inputs / "secret.desktop", "[Desktop Entry]\nExec=/bin/true\n");
  // Both directions share one password, so the decrypt race can open what the first call sealed.
  auto job = [&](const fs::path& input) {
    return image::ContainerJob{home.env(), nullptr, input.string(), out.string(), os::SecretBytes("pw"), "op", nullptr,
                               nullptr};
  };
  auto sealed = image::encrypt_pvaes_container(job(inputs / "secret.desktop"));
  ASSERT_TRUE(sealed) << sealed.error();
  const fs::path container = inputs / "secret.desktop.pvaes";
  // The container is sealed before any swapping and then moved out of the output folder; left
  // there, the decrypt race would lose its input whenever the folder is moved aside.
  fs::rename(sealed->output_path, container);
  race(iterations(20), [&](int) { return path_of(image::encrypt_pvaes_container(job(inputs / "secret.desktop"))); });
  race(iterations(20), [&](int) { return path_of(image::decrypt_pvaes_container(job(container))); });
}

TEST_F(OutputSwap, IconArchivesAndMarkdownBundles) {
  fc::OutputSessions sessions(home.env());
  // The write takes three calls, so a swap can fall between any two of them. Only a failed begin
  // ends the round early; after a failed append the archive is still finalized, and that answer is
  // judged.
  race(iterations(100), [&](int) -> std::optional<std::string> {
    auto id = sessions.begin_icon_archive_write(out.string(), "icons.zip");
    if (!id) return std::nullopt;
    base::ignore_result(sessions.append_icon_archive_chunk(*id, {'P', 'K', 5, 6}),
                        "the race is the point; any outcome but an escape is allowed");
    return path_of(image::finalize_icon_archive_write(sessions, *id));
  });
  race(iterations(100), [&](int) -> std::optional<std::string> {
    auto bundle = fc::export_markdown_bundle(home.env(), out.string(), "notes", desktop_entry, {});
    if (!bundle) return std::nullopt;
    return bundle->markdown_path;
  });
}

}  // namespace
