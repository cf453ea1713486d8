// Every output road, failed at each of its disk steps in turn: no space, an
// I/O error, a short write, or its name taken by another file between the
// check and the publish. Each run must end either where it began or with
// exactly one new complete output (under the next free name when its own
// was taken), never with a hidden temporary left, and a failure must answer
// one of the road's own error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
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
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace image = native_runtime::image;
namespace fc = native_runtime::core::file_commands;
using test_support::FaultEnv;
using Op = FaultEnv::Op;
using Fault = FaultEnv::Fault;
using Bytes = std::vector<std::uint8_t>;

// What a road answered: its output's path, or its error text.
struct Outcome {
  bool ok = false;
  // Empty after a successful batch, in which case check() skips its test that the path exists.
  std::string text;
};

// Serves results that are the path itself and results that carry it in output_path. The choice
// must be made with if constexpr, because a plain if would also compile the output_path branch for
// std::string, which has no such member.
template <class R>
Outcome outcome_of(const base::Result<R>& result) {
  if (!result) return {false, result.error()};
  if constexpr (std::is_same_v<R, std::string>) {
    return {true, *result};
  } else {
    return {true, result->output_path};
  }
}

// A batch can fail in two ways: as a whole, or as a call that succeeds while its image fails. The
// batch roads here pass a single input, so a success count of 1 means complete success and the
// first listed error is the one that matters.
Outcome outcome_of_batch(const base::Result<native_runtime::core::conversion::ImageBatchResult>& result) {
  if (!result) return {false, result.error()};
  if (result->success_count == 1) return {true, {}};
  return {false, result->errors.empty() ? "no error given" : result->errors.front()};
}

struct Road {
  std::string name;
  // Called once for the clean run and again for each injected fault, so it must be repeatable.
  // Disk steps have to go through the given Env, since a step taken past it is neither counted nor
  // failed.
  std::function<Outcome(os::Env&)> run;
  // The texts a failure may answer (exactly, or a prefix ending in ": ").
  std::vector<std::string> errors;
};

// The cause a code may carry: ":no-space:<needed>:<free>", ":read-only" or
// ":folder-missing".
bool is_fault_detail(std::string_view detail) {
  if (detail == ":read-only" || detail == ":folder-missing") return true;
  if (!detail.starts_with(":no-space:")) return false;
  // 10 is the length of ":no-space:", so ":no-space:4096:512" leaves "4096:512".
  const std::string_view numbers = detail.substr(10);
  const std::size_t colon = numbers.find(':');
  // The empty check is needed because find_first_not_of also answers npos for an empty text.
  const auto digits = [](std::string_view d) { return !d.empty() && d.find_first_not_of("0123456789") == d.npos; };
  // Splitting at the first colon leaves any further one in the second half, where it is not a
  // digit: "1:2:3" is refused.
  return colon != numbers.npos && digits(numbers.substr(0, colon)) && digits(numbers.substr(colon + 1));
}

bool is_road_error(const Road& road, const std::string& text) {
  // An entry is accepted when it equals the text, when it ends in ": " and begins the text, when
  // it starts with ": " and the rest of it ends the text, or when it is a bare code followed by a
  // fault cause. For "image-crop:write-failed:read-only" the entry "image-crop:write-failed"
  // matches and leaves ":read-only" for is_fault_detail.
  return std::ranges::any_of(road.errors, [&](const std::string& e) {
    return text == e || (e.ends_with(": ") && text.starts_with(e)) || (e.starts_with(": ") && text.ends_with(e.substr(2))) ||
           (!e.ends_with(": ") && text.starts_with(e) && is_fault_detail(std::string_view(text).substr(e.size())));
  });
}

// Every file below `folder` (relative names) with its bytes.
std::map<std::string, std::string> files_below(const fs::path& folder) {
  // The map keeps names sorted, which check() relies on to pair the outputs of two runs.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives the end iterator at once and so an
  // empty map, not an exception.
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = test_support::read_text(it->path());
  }
  return out;
}

class OutputFaults : public ::testing::Test {
 protected:
  // The inputs lie beside the output folder, not in it, so they outlast fresh_output and serve all
  // the runs of a test.
  void SetUp() override {
    fs::create_directories(inputs);
    image_test::make_png(inputs / "a.png");
    image_test::make_png(inputs / "b.png");
  }

  // An empty folder for each run makes numbering start over, so names can be compared with those
  // of the clean run.
  void fresh_output() {
    fs::remove_all(out);
    fs::create_directories(out);
  }

  // Runs `road` once cleanly, then once per step and fault.
  void check(const Road& road) {
    SCOPED_TRACE(road.name);
    fresh_output();
    // No fault is set here: this run gives the expected files and counts how often each step
    // happens.
    FaultEnv clean(home.env());
    const Outcome first = road.run(clean);
    // ASSERT leaves check() only, so a test with several roads still goes on to the next one.
    ASSERT_TRUE(first.ok) << first.text;
    const auto expected = files_below(out);
    ASSERT_FALSE(expected.empty());
    std::map<Op, int> steps;
    for (Op op : {Op::Create, Op::Write, Op::Sync, Op::Close, Op::Link, Op::Rename, Op::RenameNoReplace,
                  Op::OpenFolder, Op::SyncFolder, Op::Read}) {
      // Only the first four calls of a step are failed, which bounds the number of runs for a road
      // that writes many blocks. A step the road does not use counts 0 and is skipped below.
      steps[op] = std::min(clean.calls(op), 4);
    }

    int runs = 0;
    for (const auto& [op, count] : steps) {
      // No space and an I/O error apply to each step. A short write makes sense only for writing,
      // and a taken name only for steps that must not replace an existing entry; a plain rename
      // does replace.
      std::vector<Fault> faults{Fault::NoSpace, Fault::Io};
      if (op == Op::Write) faults.push_back(Fault::ShortWrite);
      if (op == Op::Create || op == Op::Link || op == Op::RenameNoReplace) faults.push_back(Fault::Taken);
      for (int nth = 1; nth <= count; ++nth) {
        for (Fault fault : faults) {
          const std::string step = FaultEnv::name(op) + " #" + std::to_string(nth) + ", " + FaultEnv::name(fault);
          SCOPED_TRACE(step);
          fresh_output();
          // A new environment for each run restarts the call counts, so nth means the nth call of
          // this run.
          FaultEnv env(home.env());
          env.inject(op, nth, fault);
          const Outcome got = road.run(env);
          // A run in which the fault was never reached proves nothing, and is not counted either.
          if (!env.fired()) continue;
          ++runs;
          auto now = files_below(out);
          // The file that took the name is not the road's.
          std::erase_if(now, [](const auto& entry) { return entry.second == FaultEnv::kTakenContent; });
          for (const auto& [name, bytes] : now) {
            EXPECT_FALSE(fs::path(name).filename().string().starts_with(".")) << "left behind: " << name;
          }
          // Success is allowed even though the fault fired, since a road may recover, for example
          // by taking the next number.
          if (got.ok) {
            // Has to be ASSERT: the loop below steps through both maps together and would run past
            // the end of expected if now were larger.
            ASSERT_EQ(now.size(), expected.size()) << "outputs after success";
            auto want = expected.begin();
            for (const auto& [name, bytes] : now) {
              // The nth name of this run is paired with the nth of the clean run, so contents are
              // compared even where the name differs.
              EXPECT_EQ(bytes, want->second) << name << " is not complete";
              // After a taken name the output moves on, as from a.bmp to a_1.bmp, so only its
              // bytes can be held to the clean run.
              if (fault != Fault::Taken) EXPECT_EQ(name, want->first);
              ++want;
            }
            if (!got.text.empty()) EXPECT_TRUE(fs::exists(got.text)) << got.text;
          } else {
            EXPECT_TRUE(is_road_error(road, got.text)) << "answered: " << got.text;
            // The message is built only when the check fails, that is when now has a first entry
            // to name.
            EXPECT_TRUE(now.empty()) << "a failure left " << now.begin()->first;
          }
        }
      }
    }
    // Guards against an empty pass: a road that bypassed its environment would fire no fault and
    // otherwise look perfect.
    EXPECT_GT(runs, 3);
  }

  test_support::TempHome home{"output-faults"};
  fs::path out = home.documents() / "out";
  fs::path inputs = home.documents() / "inputs";
  const Bytes text_bytes = [] {
    const std::string text = "some text\n";
    return Bytes(text.begin(), text.end());
  }();
};

TEST_F(OutputFaults, UniqueFileWrites) {
  // All three entries end in ": ", so whatever follows them in the answer is accepted.
  check({"unique file", [&](os::Env& env) {
           return outcome_of(fc::write_unique_file_bytes(env, out.string(), "shot.png", text_bytes));
         },
         {"Failed to create directory: ", "Failed to create output file: ", "Failed to write output file: "}});
}

TEST_F(OutputFaults, ImageBatches) {
  // The first entry covers failures of the image itself, the second those of the output folder,
  // which come before any image is named.
  check({"compression", [&](os::Env& env) {
           const image::ImageBatchHost host{env, nullptr};
           return outcome_of_batch(image::compress_images(host, {(inputs / "a.png").string()}, out.string(), "low"));
         },
         {"a.png: ", "Cannot create image output directory: "}});
  check({"conversion", [&](os::Env& env) {
           const image::ImageBatchHost host{env, nullptr};
           return outcome_of_batch(image::convert_images(host, {(inputs / "a.png").string()}, out.string(), "BMP"));
         },
         {"a.png: ", "Cannot create image output directory: "}});
}

TEST_F(OutputFaults, CropColourAndStitch) {
  // These codes do not end in ": ", so nothing but a fault cause such as ":read-only" may follow
  // them.
  check({"crop", [&](os::Env& env) {
           return outcome_of(image::crop_image_file(image_test::crop_job(env, inputs / "a.png", out)));
         },
         {"image-crop:invalid-input", "image-crop:invalid-output-dir", "image-crop:write-failed", "image-crop:encode-failed",
          "image-crop:publish-failed"}});
  check({"colour", [&](os::Env& env) {
           return outcome_of(image::replace_image_color(image_test::colour_job(env, inputs / "a.png", out)));
         },
         // The shared edited-output writer answers with the crop tool's codes.
         {"color-replace:invalid-input", "color-replace:output-dir", "color-replace:publish-failed", "image-crop:write-failed",
          "image-crop:encode-failed"}});
  // Reads are failed too, and either input may be the one hit, so both names are listed.
  check({"stitch", [&](os::Env& env) {
           const image::StitchHost host{env, nullptr, nullptr};
           return outcome_of(
               image::run_image_stitch(host, image_test::stitch_request(inputs / "a.png", inputs / "b.png", out)));
         },
         {"Cannot create image output directory: ", "Cannot read dimensions for a.png: ", "Cannot read dimensions for b.png: ",
          "image-stitch:output-path"}});
}

TEST_F(OutputFaults, IconArchivesAndMarkdownBundles) {
  check({"icon archive", [&](os::Env& env) -> Outcome {
           // A new set of sessions for each run keeps a failed archive from reaching into the next
           // one. It is destroyed before check() lists the folder, so whatever its end cleans up
           // is already gone by then.
           fc::OutputSessions sessions(env);
           auto id = sessions.begin_icon_archive_write(out.string(), "icons.zip");
           if (!id) return {false, id.error()};
           // As the page does: a failed chunk discards the session.
           if (auto appended = sessions.append_icon_archive_chunk(*id, {'P', 'K', 5, 6}); !appended) {
             base::ignore_result(image::discard_icon_archive_write(sessions, *id),
                                 "as the page does; the chunk's failure is what is returned");
             return {false, appended.error()};
           }
           // No discard follows a failed finalize here, yet the folder must be empty afterwards,
           // so the cleanup is left to finalize or to the end of sessions.
           return outcome_of(image::finalize_icon_archive_write(sessions, *id));
         },
         {"Failed to create icon output directory: ", "Failed to create icon archive: ", "Cannot write icon archive: ",
          "Cannot publish icon archive: "}});
  check({"markdown bundle", [&](os::Env& env) -> Outcome {
           auto bundle = fc::export_markdown_bundle(env, out.string(), "notes", text_bytes, {});
           if (!bundle) return {false, bundle.error()};
           return {true, bundle->markdown_path};
         },
         {"markdown:output-dir", "markdown:temp-dir", "markdown:write-failed", "markdown:publish-failed"}});
}

TEST_F(OutputFaults, PdfToImageExport) {
  // Made once and without faults, so that injected failures hit the export alone. Every run uses
  // this same session, which therefore has to survive each export, failed ones included.
  auto session = image::create_pdf_to_image_session(home.env());
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(image::write_pdf_to_image_page(home.env(), session->session_id, "page_00001.png", image_test::small_png()));
  check({"pdf export", [&](os::Env& env) -> Outcome {
           const image::PdfToImageExportHost host{env, nullptr, [] { return std::uint64_t{60'000'000}; }};
           auto result = image::run_pdf_to_image_export(
               host, image_test::page_export_request(session->session_id, out), nullptr, "job");
           if (!result) return {false, result.error()};
           // Checked before front(), which must not be called on an empty list. The text is in no
           // error list, so an export without outputs fails the test.
           if (result->outputs.empty()) return {false, "no output"};
           return {true, result->outputs.front().output_path};
         },
         {"pdf-to-image:output-path", "pdf-to-image:publish-failed"}});
}

TEST_F(OutputFaults, PasswordContainers) {
  test_support::write_text(inputs / "secret.txt", "a secret\n");
  // Fixed salt and nonce, so that every encryption gives the same bytes.
  image::ContainerHooks fixed;
  fixed.choose_salt_and_nonce = [](image::PvaesSalt& salt, image::PvaesNonce& nonce) {
    salt.fill(7);
    nonce.fill(9);
  };
  // The hooks go in by address, so fixed has to live as long as the jobs are run.
  auto job = [&](os::Env& env, const fs::path& input) {
    return image::ContainerJob{env, nullptr, input.string(), out.string(), os::SecretBytes("pw"), "op", nullptr, &fixed};
  };
  auto sealed = image::encrypt_pvaes_container(job(home.env(), inputs / "secret.txt"));
  ASSERT_TRUE(sealed) << sealed.error();
  const fs::path container = inputs / "secret.txt.pvaes";
  // Moved out of the output folder because check() empties that folder before each run, and
  // decryption needs the container as its input every time.
  fs::rename(sealed->output_path, container);
  check({"encryption",
         [&](os::Env& env) { return outcome_of(image::encrypt_pvaes_container(job(env, inputs / "secret.txt"))); },
         {"pvaes:output-dir", "pvaes:temp-failed", "pvaes:write-failed", "pvaes:publish-failed"}});
  // Only works with the password used for sealing, which the shared job helper provides.
  check({"decryption", [&](os::Env& env) { return outcome_of(image::decrypt_pvaes_container(job(env, container))); },
         {"pvaes:output-dir", "pvaes:temp-failed", "pvaes:write-failed", "pvaes:publish-failed"}});
}

}  // namespace
