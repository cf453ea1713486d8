// PowerPoint to PDF: real LibreOffice runs, shell stand-ins for soffice that
// show what they were given or fail in each way, the conversion guard, and
// a cancel that ends the office program and what it started.
#include "native_runtime/office/presentation/ppt_to_pdf.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "deck_fixture.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/libreoffice/profile_settings.h"
#include "native_runtime/office/presentation/preview_discard.h"
#include "office_fixtures.h"
#include "payload/json.h"
#include "payload/write.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/seams/office.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using office_test::lines_of;
using office_test::processes_mentioning;
namespace office = native_runtime::office;
namespace conversion = native_runtime::core::conversion;
using payload::Json;
using test_support::read_text;
using test_support::write_text;

// The warnings are compared as whole strings, so this must match the converter's text letter for
// letter.
constexpr const char* kUnverified = "PDF page count could not be verified exactly; using PPT slide count.";

// Each test gets its own home with a two-slide deck and an empty output folder T. Most tests pair
// install_fake() or install_rendering_fake() with status_of() and convert(), so the converter runs
// a shell script where it would run LibreOffice.
class PptToPdf : public ::testing::Test {
 protected:
  // The deck is copied, so the cached one that other test processes share is left alone. Its two
  // slides are the source of every count of 2 in these tests.
  void SetUp() override {
    fs::create_directories(out_dir);
    fs::copy_file(office_test::shared_two_slide_deck().pptx, input);
  }
  // The run limit outlives a single test. It is put back here and not at the end of the test that
  // shortens it, because TearDown also runs after a failed ASSERT.
  void TearDown() override { office::set_office_run_limit_for_testing(office::kOfficeRunLimit); }

  // This status is put together by hand, so no search for an installed program takes place. The
  // source matters beyond the answer: "dev-runtime-cache" makes the converter add a warning.
  office::LibreOfficeRuntimeStatus status_of(const fs::path& command, std::string source = "PATH") const {
    office::LibreOfficeRuntimeStatus status;
    status.available = true;
    status.command = command.string();
    status.source = std::move(source);
    status.version = "LibreOffice 7.4.7.2 test";
    return status;
  }
  // A stand-in soffice: $outdir, $input and $stem are set, then `body` runs.
  fs::path install_fake(const std::string& body) {
    // The path is the same on each call, so a later fake takes the place of an earlier one. The
    // rows of the failure test rely on that.
    const fs::path program = home.tmp() / "fake-lo" / "soffice";
    fs::create_directories(program.parent_path());
    // The loop remembers the previous argument, so the one after --outdir becomes outdir, while
    // input is overwritten each round and ends as the last argument. For Q3.final.pptx the stem is
    // Q3.final, since %.* cuts only the shortest ending.
    write_text(program, "#!/bin/sh\nfor a; do [ \"$prev\" = --outdir ] && outdir=$a; prev=$a; input=$a; done\n"
                        "stem=$(basename \"$input\"); stem=${stem%.*}\n" + body + "\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(program, fs::perms::owner_all);
    return program;
  }
  // The script copies a finished two-page PDF to the name expected for the input, so a conversion
  // succeeds without LibreOffice. Commands in `before` run first and can record what the script
  // was given.
  fs::path install_rendering_fake(const std::string& before = {}) {
    return install_fake(before + "\ncp '" + office_test::shared_two_slide_deck().pdf.string() + "' \"$outdir/$stem.pdf\"");
  }
  // An empty input_path means the fixture's own deck, so an empty path cannot be tried through
  // this helper.
  base::Result<office::PptConversionResult> convert(const office::LibreOfficeRuntimeStatus& status,
                                                    std::optional<std::string> name = std::nullopt,
                                                    bool temporary = false, std::string input_path = {}) {
    office::PptToPdfRequest request{input_path.empty() ? input.string() : input_path, out_dir.string(), std::move(name),
                                    temporary};
    // The converter asks for the status through a callback. The lambda holds its own copy, so it
    // does not depend on the caller's object.
    return office::convert_ppt_to_pdf(base::Runtime::global(), home.env(), std::move(request),
                                      [status] { return status; });
  }
  // A conversion that succeeds by mistake becomes "<converted>", so the comparison fails with a
  // readable text and error() is not called on a success.
  std::string error_of(const base::Result<office::PptConversionResult>& result) const {
    return result ? std::string("<converted>") : result.error();
  }
  // A finished conversion must leave no cancel request, no child process id and a free slot. The
  // guard from begin_conversion() is a temporary here, so it gives the slot back at the end of the
  // statement and a loop can call this after each row.
  void expect_guard_clear() const {
    EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
    EXPECT_TRUE(conversion::begin_conversion());
  }
  fs::path profile() const { return home.product_data() / "libreoffice-profile" / "26.2.5"; }

  // The home must stay declared before the two paths, because members are initialised in order of
  // declaration and both are built from it.
  test_support::TempHome home{"ppt-to-pdf"};
  fs::path out_dir = home.documents() / "T";
  fs::path input = home.documents() / "Q3.final.pptx";
};

// This is the one conversion in the suite that goes through the locator to the installed
// LibreOffice. The test stops at the first ASSERT when none is available.
TEST_F(PptToPdf, TheMachinesLibreOfficeRendersAndPublishesOneFolder) {
  native_runtime::dependencies::LibreOfficeLocator locator(home.env());
  const auto status = office::libreoffice_runtime_status(locator.locate());
  ASSERT_TRUE(status.available);
  auto result = convert(status);
  ASSERT_TRUE(result) << result.error();
  // The folder name keeps only Q3 from Q3.final.pptx, while the PDF keeps the whole stem,
  // Q3.final.
  const fs::path folder = out_dir / "Q3_ppt_to_pdf";
  EXPECT_EQ(result->tool, "ppt.to-pdf");
  EXPECT_EQ(result->source_name, "Q3.final.pptx");
  EXPECT_EQ(result->input_path, input.string());
  EXPECT_EQ(result->slide_count, 2u);
  EXPECT_EQ(result->page_count, 2u);
  EXPECT_TRUE(result->page_count_matches_slides);
  EXPECT_FALSE(result->temporary);
  EXPECT_EQ(result->output_dir, folder.string());
  EXPECT_EQ(result->output_path, (folder / "Q3.final.pdf").string());
  EXPECT_EQ(result->output_file, "Q3.final.pdf");
  EXPECT_EQ(result->output_bytes, fs::file_size(folder / "Q3.final.pdf"));
  EXPECT_EQ(result->manifest_path, (folder / "manifest.json").string());
  EXPECT_TRUE(result->warnings.empty());
  EXPECT_EQ(test_support::folder_names(out_dir), std::vector<std::string>{"Q3_ppt_to_pdf"});
  EXPECT_EQ(test_support::folder_names(folder), (std::vector<std::string>{"Q3.final.pdf", "manifest.json"}));
  // A separate program counts the pages, so the converter's own count is not its only witness. The
  // pattern takes in both line ends, so 12 or 20 pages would not match.
  const std::string info = office_test::run_program("pdfinfo", {(folder / "Q3.final.pdf").string()}, home.home());
  EXPECT_TRUE(std::regex_search(info, std::regex("\nPages: +2\n"))) << info;

  // The answer's keys in their order, the renderer as the locator said.
  const std::string answer = payload::to_json(*result);
  // Each search starts where the last key was found, so a key that comes too early in the answer
  // is reported as missing. The closing quote and colon in the search text keep pageCount from
  // matching pageCountMatchesSlides.
  std::size_t at = 0;
  for (const char* key : {"tool", "sourceName", "inputPath", "inputBytes", "renderer", "slideCount", "pageCount",
                          "pageCountMatchesSlides", "outputDir", "outputPath", "outputFile", "outputBytes",
                          "manifestPath", "temporary", "warnings"}) {
    const std::size_t found = answer.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << answer;
    at = found;
  }
  std::string renderer;
  // The status is written on its own first and must then appear in the answer unchanged, as one
  // whole value.
  office::write_libreoffice_status_json(renderer, status);
  EXPECT_NE(answer.find("\"renderer\":" + renderer + ","), std::string::npos);

  const std::string manifest_text = read_text(folder / "manifest.json");
  // The raw text is checked before parsing, because the parsed value no longer shows the
  // indentation, the order of the first keys or the missing line break at the end.
  EXPECT_TRUE(manifest_text.starts_with("{\n  \"artifactKind\": \"ppt-to-pdf\",\n  \"inputBytes\": ")) << manifest_text;
  EXPECT_TRUE(manifest_text.ends_with("\n}"));
  const Json manifest = Json::parse(manifest_text);
  EXPECT_FALSE(manifest.contains("manifestPath"));
  EXPECT_EQ(manifest.at("outputPath"), result->output_path);
  EXPECT_EQ(manifest.at("renderer"), office::libreoffice_status_to_json_value(status));
  // The answer has 15 keys. The manifest leaves out manifestPath and adds artifactKind, so the
  // count stays at 15.
  EXPECT_EQ(manifest.size(), 15u);
  EXPECT_NE(read_text(profile() / "user" / "registrymodifications.xcu").find("LoadPrinter"), std::string::npos);
  expect_guard_clear();
}

TEST_F(PptToPdf, APreviewUnderItsOwnNameIsDiscardedWithItsPaths) {
  // The blank in the given name becomes an underscore. The temporary flag changes both the ending
  // of the folder name and the artifactKind in the manifest.
  auto result = convert(status_of(install_rendering_fake()), "Board pack", true);
  ASSERT_TRUE(result) << result.error();
  const fs::path folder = out_dir / "Board_pack_ppt_to_image_preview";
  EXPECT_EQ(result->output_path, (folder / "Board_pack.pdf").string());
  EXPECT_TRUE(result->temporary);
  EXPECT_EQ(Json::parse(read_text(folder / "manifest.json")).at("artifactKind"), "ppt-to-image-preview");
  // The three paths go back exactly as the conversion returned them, and the folder itself must be
  // gone afterwards, not only the two files.
  ASSERT_TRUE(office::discard_ppt_to_image_preview(home.env(), result->output_dir, result->output_path,
                                                   result->manifest_path));
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(PptToPdf, ATakenNameMovesToTheNextOne) {
  // A plain file holds the name here, so the search for a free name must react to any entry and
  // not just to folders. The first run then takes _1 and the second, which finds both names in
  // use, takes _2.
  write_text(out_dir / "Q3_ppt_to_pdf", "a plain file");
  const fs::path fake = install_rendering_fake();
  auto result = convert(status_of(fake));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output_dir, (out_dir / "Q3_ppt_to_pdf_1").string());
  EXPECT_EQ(read_text(out_dir / "Q3_ppt_to_pdf"), "a plain file");
  auto again = convert(status_of(fake));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->output_dir, (out_dir / "Q3_ppt_to_pdf_2").string());
}

TEST_F(PptToPdf, SofficeIsStartedByTheRules) {
  const fs::path log = home.tmp() / "argv.log";
  // The fake writes its arguments one per line and two environment variables to a second file,
  // then delivers the PDF so that the conversion ends well.
  const fs::path fake = install_rendering_fake("printf '%s\\n' \"$@\" > '" + log.string() + "'\n"
                                               "echo \"$SAL_USE_VCLPLUGIN $SAL_DISABLE_PRINTERLIST\" > '" +
                                               log.string() + ".env'");
  auto result = convert(status_of(fake));
  ASSERT_TRUE(result) << result.error();
  const auto argv = lines_of(read_text(log));
  // Seven flags, the profile, --convert-to with its filter, --outdir with its folder and the input
  // make 7 + 1 + 2 + 2 + 1 = 13.
  ASSERT_EQ(argv.size(), 13u);
  const std::vector<std::string> flags{"--headless", "--invisible", "--nologo", "--nofirststartwizard",
                                       "--nodefault", "--nolockcheck", "--norestore"};
  EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + 7), flags);
  // The profile path is absolute and begins with a slash, so the address has three slashes after
  // "file:".
  EXPECT_EQ(argv[7], "-env:UserInstallation=file://" + profile().string());
  EXPECT_EQ(argv[8], "--convert-to");
  EXPECT_EQ(argv[9], "pdf:impress_pdf_Export");
  EXPECT_EQ(argv[10], "--outdir");
  // The program writes to out_dir/.plovarix-ppt-render-<pid>-.../.work/out, which the next checks
  // walk from the inside out. It is never pointed at the published folder.
  const fs::path outdir = argv[11];
  EXPECT_EQ(outdir.parent_path().filename(), ".work");
  EXPECT_EQ(outdir.filename(), "out");
  // The process id keeps two processes that use one output folder apart. What follows the last
  // dash is left open here.
  EXPECT_TRUE(outdir.parent_path().parent_path().filename().string().starts_with(
      ".plovarix-ppt-render-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(outdir.parent_path().parent_path().parent_path(), out_dir);
  EXPECT_EQ(argv[12], input.string());
  EXPECT_EQ(read_text(log.string() + ".env"), "svp 1\n");
  // The fake never touches the profile, so the settings found there were written by the converter
  // itself.
  EXPECT_NE(read_text(profile() / "user" / "registrymodifications.xcu").find(office::kPrinterSettingsItem),
            std::string::npos);
  // The work folder lay in this same folder, so a single name also shows that it was removed.
  EXPECT_EQ(test_support::folder_names(out_dir), std::vector<std::string>{"Q3_ppt_to_pdf"});
}

TEST_F(PptToPdf, FailuresOfTheOfficeProgram) {
  // One second ends the "sleep 30" row quickly, but the other rows must finish within it too.
  office::set_office_run_limit_for_testing(std::chrono::milliseconds(1000));
  const struct {
    std::string body;
    std::string code;
  } rows[] = {
      {"exit 3", "ppt-render:render-failed:LibreOffice conversion failed."},
      {"printf '  out line\\n'; printf '\\n  first err \\r\\nsecond' >&2; exit 1", "ppt-render:render-failed:first err"},
      {"printf '\\n   \\n'; printf ' \\r\\n' >&2; echo ' only out ' ; exit 2", "ppt-render:render-failed:only out"},
      {"exit 0", "ppt-render:render-failed"},
      {"printf '%%PDF-1.4 x' > \"$outdir/x.PDF\"", "ppt-render:render-failed"},
      {"exec sleep 30", "ppt-render:timeout"},
      {"kill -9 $$", "ppt-render:render-failed:LibreOffice conversion failed."},
  };
  // The first line with text is taken from standard error, then from standard output, and is
  // trimmed. With neither, a failed exit or a death by signal gets the general sentence. Exit code
  // 0 without the expected PDF gives the bare code, and x.PDF is not accepted in its place. "exec"
  // turns the shell itself into the sleep, so the timeout has one process to end.
  for (const auto& row : rows) {
    auto result = convert(status_of(install_fake(row.body)));
    EXPECT_EQ(error_of(result), row.code) << row.body;
    // A failed run must leave nothing in the output folder, neither a half-made result nor the
    // work folder. The next row starts from the same empty state.
    EXPECT_TRUE(test_support::folder_names(out_dir).empty()) << row.body;
    expect_guard_clear();
  }
}

TEST_F(PptToPdf, UncountablePagesFallBackToTheSlides) {
  // In printf a doubled percent sign prints one, so the file has the PDF header and the %%EOF mark
  // but no page to count.
  const std::string body = "printf '%%PDF-1.4\\n%% no page objects here\\n%%%%EOF\\n' > \"$outdir/$stem.pdf\"";
  auto result = convert(status_of(install_fake(body)));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->page_count, 2u);
  // The page count is taken from the slides here, so the two agree by construction. Only the
  // warning tells a reader that the pages were not counted.
  EXPECT_TRUE(result->page_count_matches_slides);
  EXPECT_EQ(result->warnings, std::vector<std::string>{kUnverified});
  // A development runtime's warning comes after it.
  auto dev = convert(status_of(install_fake(body), "dev-runtime-cache"));
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(dev->warnings,
            (std::vector<std::string>{kUnverified, "Using local development LibreOffice runtime cache."}));
  // The first run already holds Q3_ppt_to_pdf, so this one is in _1. Its manifest must carry both
  // warnings in the same order as the answer.
  EXPECT_EQ(Json::parse(read_text(out_dir / "Q3_ppt_to_pdf_1" / "manifest.json")).at("warnings"), Json(dev->warnings));
}

TEST_F(PptToPdf, AnotherConversionKeepsItsFlags) {
  // This guard plays a conversion that is already running. It must live in a variable, because the
  // slot is free again as soon as the guard is gone.
  auto other = conversion::begin_conversion();
  ASSERT_TRUE(other);
  conversion::request_conversion_stop();
  conversion::record_conversion_child(4242);
  // The refused call must not tidy up flags it does not own: clearing them would lose the other
  // conversion's cancel request and the record of its child.
  EXPECT_EQ(error_of(convert(status_of(install_rendering_fake()))), "ppt-render:busy");
  EXPECT_TRUE(conversion::CONVERSION_CANCEL.load());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 4242u);
  EXPECT_FALSE(conversion::begin_conversion());
  // Letting go of the guard is what clears the cancel request and the child id, as the next check
  // expects.
  other.reset();
  expect_guard_clear();
  EXPECT_TRUE(test_support::folder_names(out_dir).empty());
}

TEST_F(PptToPdf, CancelEndsTheOfficeProgramAndWhatItStarted) {
  // The marker is both a sleep time and a search text. With process id 1234 it is 431234.5, which
  // other test processes do not share and which no test waits out.
  const std::string marker = "43" + std::to_string(::getpid()) + ".5";
  // The sleep is a child of the script, so ending the script alone would leave it running.
  const fs::path fake = install_fake("sleep " + marker + " & wait");
  std::optional<base::Result<office::PptConversionResult>> answer;
  // convert() blocks until the program ends, so it needs a thread of its own for the cancel to
  // come from outside.
  std::thread runner([&] { answer = convert(status_of(fake)); });
  // Both conditions are needed: the id says that the script is tracked, the count that its child
  // has started. The script's own command line does not hold the marker, so the count is 1 and not
  // 2.
  ASSERT_TRUE(test_support::eventually(
      [&] { return conversion::CONVERSION_CHILD_PID.load() != 0 && processes_mentioning(marker) == 1; }));
  native_runtime::core::conversion::kill_tracked_child_processes();
  // The id must already be cleared when the kill call returns, before the runner is joined.
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  runner.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "ppt-render:cancelled");
  // A killed process can take a moment to disappear from the process list, so the check is
  // repeated until it has.
  EXPECT_TRUE(test_support::eventually([&] { return processes_mentioning(marker) == 0; }));
  EXPECT_TRUE(test_support::folder_names(out_dir).empty());
  expect_guard_clear();
  // A cancel with nothing running leaves the next conversion alone.
  native_runtime::core::conversion::kill_tracked_child_processes();
  // The conversion must run to its end: a cancel request left over from the idle call would stop
  // it at once.
  auto next = convert(status_of(install_rendering_fake()));
  EXPECT_TRUE(next) << next.error();
}

TEST_F(PptToPdf, RefusalsOfTheChecks) {
  const fs::path fake = install_rendering_fake();
  const fs::path ppt = home.documents() / "old.ppt";
  write_text(ppt, "PK old");
  EXPECT_EQ(error_of(convert(status_of(fake), std::nullopt, false, ppt.string())), "ppt-render:invalid-extension");
  // The request is built by hand because convert() always uses out_dir.
  office::PptToPdfRequest outside{input.string(), (home.outside() / "T").string(), std::nullopt, false};
  auto refused = office::convert_ppt_to_pdf(base::Runtime::global(), home.env(), outside,
                                            [&] { return status_of(fake); });
  EXPECT_EQ(error_of(refused), "ppt-render:output-path");
  // The refusal has to come before the output folder is created.
  EXPECT_FALSE(fs::exists(home.outside() / "T"));
  EXPECT_EQ(error_of(convert(office::libreoffice_not_found_status())), "ppt-render:runtime-missing");
  auto no_command = status_of(fake);
  // The status still says available, so the converter must also look for the command itself.
  no_command.command.reset();
  EXPECT_EQ(error_of(convert(no_command)), "ppt-render:runtime-missing");
  EXPECT_EQ(error_of(convert(status_of(home.tmp() / "no-such-soffice"))), "ppt-render:runtime-missing");
  EXPECT_TRUE(test_support::folder_names(out_dir).empty());
}

TEST(FirstOutputLine, StandardErrorFirst) {
  EXPECT_EQ(office::first_output_line("\n  first err \r\nsecond", "  out line"), "first err");
  EXPECT_EQ(office::first_output_line(" \r\n\t\n", "\n  out line\n"), "out line");
  // The wide blank U+3000 counts as empty, so standard error is passed over. The byte 0xFF is not
  // valid UTF-8 and becomes the replacement character, EF BF BD.
  EXPECT_EQ(office::first_output_line("\u3000\n", "\xff x"), "\xef\xbf\xbd x");
  EXPECT_EQ(office::first_output_line("", ""), std::nullopt);
  // A carriage return in the middle of a line does not end it; one at the end is trimmed, as the
  // first case shows.
  EXPECT_EQ(office::first_output_line("a\rb\n", ""), "a\rb");
}

}  // namespace
