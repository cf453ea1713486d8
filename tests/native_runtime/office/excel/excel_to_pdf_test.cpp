// Excel to PDF: the machine's LibreOffice behind logging wrappers, stand-in
// office folders whose soffice and python show each way a route can end,
// the batch's names, events and manifest, and a cancel that ends the
// script and the listener.
#include "native_runtime/office/excel/excel_to_pdf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime.h"
#include "excel_fixture.h"
#include "native_runtime/core/conversion/conversion_cancellation.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/dependencies/libreoffice_locator.h"
#include "native_runtime/office/excel/excel_input.h"
#include "native_runtime/office/excel/excel_render.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/libreoffice/runtime_status.h"
#include "office_fixtures.h"
#include "payload/json.h"
#include "payload/write.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/seams/office.h"
#include "support/temp_home.h"

namespace {

namespace fs = std::filesystem;
namespace excel = native_runtime::office::excel;
namespace office = native_runtime::office;
namespace conversion = native_runtime::core::conversion;
namespace cancellation = native_runtime::core::conversion;
using excel_test::install_office;
using excel_test::status_of;
using office_test::lines_of;
using office_test::processes_mentioning;
using payload::Json;
using test_support::folder_names;
using test_support::read_text;
using test_support::write_text;

// Drives the conversion from request to published folder, and its two render routes on their own.
// The fixture makes workbooks and office folders whose soffice and python are shell scripts, so a
// test decides what the listener and the export script do, and then reads the answer, the folders
// left behind and the recorded events. The conversion guard, the child process records and the run
// limit are shared by the whole process, so tests put them back or check that they are clear. This
// script body is the successful case: it writes a one-page PDF and then the sheet counts.
const std::string kRendering = std::string(excel_test::kWritePdf) + "\n" + excel_test::kWriteMetadata;

// Owns its text, because the event callback is handed string views.
struct Event {
  std::string name;
  std::string payload;
};

class ExcelToPdf : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(out_dir); }
  // Puts back the limit that HowTheDirectRouteEnds shortens to 1.5 s; otherwise tests run after it
  // in the same process would inherit it.
  void TearDown() override { office::set_office_run_limit_for_testing(office::kOfficeRunLimit); }

  fs::path office_folder(const std::string& soffice, const std::string& python) {
    // The counter gives a new folder per call (lo1, lo2, ...), so one test can hold several pairs
    // of scripts without overwriting the earlier ones.
    return install_office(home.tmp() / ("lo" + std::to_string(++offices)), soffice, python);
  }
  // A package the input check accepts, its one part holding `text` uncompressed
  // (the stand-ins look for words in it).
  fs::path workbook(const std::string& name, const std::string& text = "workbook") {
    // The name may include a folder, as in "a/Plan.xlsx"; that is how tests get two inputs with
    // the same file name.
    const fs::path path = home.documents() / name;
    fs::create_directories(path.parent_path());
    office_test::write_zip(path, {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", text}});
    return path;
  }
  // Runs a whole conversion into out_dir with the given runtime status. Events are appended across
  // calls, so a test that converts more than once must clear them or count from the end.
  base::Result<excel::ExcelToPdfResult> convert(const office::LibreOfficeRuntimeStatus& status,
                                                std::vector<std::string> inputs, payload::ExcelToPdfOptions options = {
                                                    "visible", "source", "auto", "original"}) {
    excel::ExcelToPdfRequest request{std::move(inputs), out_dir.string(), std::move(options)};
    return excel::convert_excel_to_pdf(base::Runtime::global(), home.env(), std::move(request),
                                       [status] { return status; },
                                       [this](std::string_view name, std::string_view payload) -> base::Status {
                                         // The cancel test converts on a thread of its own, so the
                                         // list is guarded where it is filled.
                                         std::lock_guard lock(events_mutex);
                                         events.push_back({std::string(name), std::string(payload)});
                                         return {};
                                       });
  }
  // A success becomes a fixed word, so a comparison with an expected code fails with readable text
  // and no error is read from a result that has none.
  static std::string error_of(const base::Result<excel::ExcelToPdfResult>& result) {
    return result ? std::string("<converted>") : result.error();
  }
  // Checks the state a finished conversion must leave: no stop request, no recorded child, no
  // listed Excel process. The guard from begin_conversion is a temporary that is released at once,
  // so this also shows that the slot is free and leaves it free. It must not be called while a
  // test holds the guard itself.
  void expect_guard_clear() const {
    EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
    EXPECT_TRUE(conversion::begin_conversion());
    EXPECT_TRUE(cancellation::EXCEL_CHILD_PROCESSES.snapshot().empty());
  }
  // A work folder for the routes, as the job makes one.
  excel::ExcelWorkFolder work_folder() {
    // Numbered like the office folders, so that two renders in one test do not find each other's
    // files. The result pairs an opened handle with the path of the same folder.
    const fs::path path = home.tmp() / ("work" + std::to_string(++works));
    fs::create_directories(path);
    auto folder = home.env().open_folder(path, {});
    EXPECT_TRUE(folder);
    return {std::shared_ptr<os::Folder>(std::move(*folder)), path};
  }
  // Calls one route directly, without the guard, the events or the switch from the direct route to
  // the compatibility route that a full conversion makes. The input still goes through validation
  // first, because the job needs its record.
  base::Result<office::ExcelUnoMetadata> render(const fs::path& soffice, const fs::path& input,
                                                bool normalized = false) {
    const auto status = status_of(soffice);
    auto record = excel::validate_excel_input(home.env(), input.string());
    EXPECT_TRUE(record) << record.error();
    const payload::ExcelToPdfOptions options{"visible", "source", "auto", "original"};
    const auto work = work_folder();
    // Status, options and work folder are named locals that live until the route has returned, so
    // the job may refer to them.
    const excel::ExcelRenderJob job{status, *record, home.tmp() / "out.pdf", options, work};
    return normalized ? excel::render_workbook_normalized(home.env(), job)
                      : excel::run_excel_uno_render(home.env(), job);
  }
  // Gives the counts as "sheets,visible,exported". The metadata written by the shared script reads
  // "2,1,1".
  static std::string answer_of(const base::Result<office::ExcelUnoMetadata>& counts) {
    if (!counts) return counts.error();
    return std::to_string(counts->sheet_count) + "," + std::to_string(counts->visible_sheet_count) + "," +
           std::to_string(counts->exported_sheet_count);
  }

  test_support::TempHome home{"excel-to-pdf"};
  // Depends on home and must be declared after it. The folder itself is made in SetUp.
  fs::path out_dir = home.documents() / "T";
  int offices = 0;
  int works = 0;
  std::mutex events_mutex;
  std::vector<Event> events;
};

std::string pdf_info(const fs::path& pdf, const fs::path& home) {
  return office_test::run_program("pdfinfo", {pdf.string()}, home);
}

// The run with the real office: it converts the same workbook twice, with visible sheets and with
// all of them, and compares the PDF's text, the counts, the command lines and the manifest.
TEST_F(ExcelToPdf, TheMachinesLibreOfficeRendersTheVisibleOrAllSheets) {
  const fs::path plan = home.documents() / "Plan.xlsx";
  // Four sheets with "Three" hidden, hence 4 in total and 3 visible below. The pages are A4, so a
  // letter-sized PDF can come only from the options.
  excel_test::write_workbook(plan, {"One", "Two", "Three", "Four"}, {"Three"});
  native_runtime::dependencies::LibreOfficeLocator locator(home.env());
  const auto located = office::libreoffice_runtime_status(locator.locate());
  ASSERT_TRUE(located.available);
  // Wrappers that log what they were given before the real programs run.
  const fs::path logs = home.tmp() / "logs";
  fs::create_directories(logs);
  // The soffice wrapper ends in exec, so the real program keeps the process id that the caller
  // started. The python wrapper has work left afterwards and cannot do that: it saves the exit
  // status before the cat pipeline replaces it, and returns it at the end. It logs $PWD first, so
  // entry 0 is the working folder and entry n is argument $n.
  const fs::path soffice = install_office(
      home.tmp() / "wrapped",
      "printf '%s\\n' \"$@\" > '" + (logs / "soffice.args").string() + "'\nexec '" + *located.command + "' \"$@\"",
      "printf '%s\\n' \"$PWD\" \"$@\" > '" + (logs / "python.args").string() + "'\n"
      // The script's error output goes on to the program as before, and is
      // kept for the message of a failed check.
      "/usr/bin/python3 \"$@\" 2> '" + (logs / "python.err").string() + "'\nstatus=$?\ncat '" +
          (logs / "python.err").string() + "' | tee -a '" + (logs / "python.stderr").string() +
          "' >&2\nexit $status");

  // Blanks and capitals are deliberate: the script's arguments and the manifest below must show
  // the options trimmed and in lower case.
  auto result = convert(status_of(soffice), {plan.string()}, {" Visible ", "PORTRAIT", "Letter", "original"});
  ASSERT_TRUE(result) << result.error();
  const fs::path folder = out_dir / "Plan_to_pdf";
  // Just the published folder is left; the work and staging folders that stood beside it during
  // the run are gone.
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{"Plan_to_pdf"});
  EXPECT_EQ(folder_names(folder), (std::vector<std::string>{"Plan.pdf", "manifest.json"}));
  ASSERT_EQ(result->outputs.size(), 1u);
  const auto& output = result->outputs[0];
  EXPECT_EQ(output.sheet_count, 4u);
  EXPECT_EQ(output.visible_sheet_count, 3u);
  EXPECT_EQ(output.exported_sheet_count, 3u);
  // A lower bound, since three sheets with text need at least one page each but the layout may use
  // more.
  EXPECT_GE(output.page_count, 3u);
  EXPECT_EQ(output.output_path, (folder / "Plan.pdf").string());
  EXPECT_EQ(output.output_bytes, fs::file_size(folder / "Plan.pdf"));
  // A warning means the direct road failed and the compatibility road ran:
  // the script's own words say why.
  EXPECT_TRUE(output.warnings.empty()) << test_support::read_text(logs / "python.stderr");
  EXPECT_EQ(result->output_dir, folder.string());
  EXPECT_EQ(result->manifest_path, (folder / "manifest.json").string());
  const std::string info = pdf_info(folder / "Plan.pdf", home.home());
  // Letter is 8.5 by 11 inches, at 72 points an inch 612 x 792. The smaller width also confirms
  // portrait.
  EXPECT_NE(info.find("Page size:       612 x 792 pts"), std::string::npos) << info;
  // The hidden sheet's cell text must be absent from the PDF itself, not just left out of the
  // counts.
  EXPECT_EQ(office_test::run_program("pdftotext", {(folder / "Plan.pdf").string(), "-"}, home.home())
                .find("Three text"),
            std::string::npos);

  // What the wrappers were given.
  const auto script_args = lines_of(read_text(logs / "python.args"));
  // The working folder and the script's six arguments. The size is asserted because the lines
  // below index up to 6.
  ASSERT_EQ(script_args.size(), 7u);
  EXPECT_EQ(script_args[0], soffice.parent_path().string());
  // The work folder's name has a varying end, so it is taken from the script's own path and the
  // later paths are compared with it.
  const fs::path work = fs::path(script_args[1]).parent_path();
  EXPECT_EQ(work.parent_path(), out_dir);
  EXPECT_TRUE(work.filename().string().starts_with(".plovarix-excel-render-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(script_args[1], (work / "excel-to-pdf.py").string());
  EXPECT_TRUE(std::regex_match(script_args[2], std::regex("plovarix_excel_[0-9a-f]{32}"))) << script_args[2];
  EXPECT_EQ(script_args[3], (work / "input.xlsx").string());
  // The PDF is written to a staging folder next to the work folder, both directly inside the
  // output folder. The published folder is thus built apart from the script, profile and input
  // copy.
  EXPECT_EQ(fs::path(script_args[4]).filename(), "Plan.pdf");
  EXPECT_EQ(fs::path(script_args[4]).parent_path().parent_path(), out_dir);
  EXPECT_NE(fs::path(script_args[4]).parent_path(), work);
  EXPECT_EQ(script_args[5], R"({"sheetRange":"visible","orientation":"portrait","paper":"letter","scale":"original"})");
  EXPECT_EQ(script_args[6], (work / "metadata.json").string());
  const auto listener_args = lines_of(read_text(logs / "soffice.args"));
  // The profile lies in the work folder, apart from the user's own, and the pipe name must be the
  // one the script received, or the two could not meet.
  const std::vector<std::string> expected{"--headless", "--invisible", "--nologo", "--nofirststartwizard",
                                          "--nodefault", "--nolockcheck", "--norestore",
                                          "-env:UserInstallation=file://" + (work / "profile").string(),
                                          "--accept=pipe,name=" + script_args[2] + ";urp;StarOffice.ComponentContext"};
  EXPECT_EQ(listener_args, expected);

  const std::string manifest_text = read_text(folder / "manifest.json");
  // Pins the manifest's text as well as its content: two-space indentation and keys in
  // alphabetical order, which parsing alone would not show.
  EXPECT_TRUE(manifest_text.starts_with("{\n  \"errors\": [],\n  \"failCount\": 0,\n  \"options\": {\n"
                                        "    \"orientation\": \"portrait\",\n    \"paper\": \"letter\",\n"
                                        "    \"scale\": \"original\",\n    \"sheetRange\": \"visible\"\n  },\n"
                                        "  \"outputDir\": "))
      << manifest_text;
  const Json manifest = Json::parse(manifest_text);
  EXPECT_EQ(manifest.at("outputs").at(0).at("exportedSheetCount"), 3);
  EXPECT_EQ(manifest.at("renderer").at("command"), soffice.string());
  EXPECT_EQ(manifest.at("tool"), "excel.to-pdf");
  EXPECT_EQ(manifest.at("successCount"), 1);

  // All sheets: the hidden one too.
  auto all = convert(status_of(soffice), {plan.string()}, {"all", "source", "a4", "fit"});
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->outputs.size(), 1u);
  EXPECT_EQ(all->outputs[0].sheet_count, 4u);
  EXPECT_EQ(all->outputs[0].visible_sheet_count, 3u);
  EXPECT_EQ(all->outputs[0].exported_sheet_count, 4u);
  EXPECT_EQ(all->output_dir, (out_dir / "Plan_to_pdf_1").string());
  EXPECT_NE(office_test::run_program("pdftotext", {all->outputs[0].output_path, "-"}, home.home()).find("Three text"),
            std::string::npos);
  expect_guard_clear();
  // The pipe name is random and stood on the first run's command lines, so a count of 0 means that
  // neither its listener nor its script is still running.
  EXPECT_EQ(processes_mentioning(script_args[2]), 0);
}

// Pairs one way for the listener to behave with one for the script, and expects the counts or the
// exact error. A listener that exits at once does not by itself fail the route.
TEST_F(ExcelToPdf, HowTheDirectRouteEnds) {
  // Keeps the row where both processes sleep short; the others end without reaching the limit.
  office::set_office_run_limit_for_testing(std::chrono::milliseconds(1500));
  const fs::path input = workbook("Book.xlsx");
  // Serves as a sleep time and as a tag in the process list. With process id 1234 it is
  // "411234.5", far longer than the test, and the prefixes 41 and 42 tell listener from script.
  const std::string listener_marker = "41" + std::to_string(::getpid()) + ".5";
  const std::string script_marker = "42" + std::to_string(::getpid()) + ".5";
  // A failed script is reported by its last line of error output, else of standard output, else by
  // a fixed sentence. Exit status 0 is not enough: absent metadata, a missing count or text that
  // is not JSON gives the bare code. The rows that succeed write no PDF, so this route judges by
  // the metadata alone.
  const struct {
    std::string listener;
    std::string script;
    std::string answer;
  } rows[] = {
      {"exit 0", "printf 'Traceback (most recent call last):\\n  File \"x\"\\nValueError: boom\\n\\n' >&2; exit 1",
       "excel-render:render-failed:ValueError: boom"},
      {"exit 0", "echo ' out line ' ; exit 1", "excel-render:render-failed:out line"},
      {"exit 0", "exit 1", "excel-render:render-failed:LibreOffice Calc export failed."},
      {"exit 0", "exit 0", "excel-render:render-failed"},
      {"exit 0", "printf '{\"sheetCount\":1,\"visibleSheetCount\":1}' > \"$6\"", "excel-render:render-failed"},
      {"exit 0", "printf 'not json' > \"$6\"", "excel-render:render-failed"},
      {"exit 0", excel_test::kWriteMetadata, "2,1,1"},
      // The listener does not end by itself: it is ended after 2 s.
      {"exec sleep " + listener_marker, excel_test::kWriteMetadata, "2,1,1"},
      {"exec sleep " + listener_marker, "exec sleep " + script_marker, "excel-render:timeout"},
  };
  for (const auto& row : rows) {
    auto counts = render(office_folder(row.listener, row.script), input);
    EXPECT_EQ(answer_of(counts), row.answer) << row.script;
    // Counted straight after the return with no waiting, so the route itself must have ended both
    // processes by then, also after a timeout.
    EXPECT_EQ(processes_mentioning(listener_marker), 0) << row.script;
    EXPECT_EQ(processes_mentioning(script_marker), 0) << row.script;
    EXPECT_TRUE(cancellation::EXCEL_CHILD_PROCESSES.snapshot().empty());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
  }
}

// The interpreter is settled before the listener is started, so a machine without one gets its
// answer with no office process launched.
TEST_F(ExcelToPdf, WithoutAnInterpreterNothingStarts) {
  const fs::path started = home.tmp() / "started";
  const fs::path soffice = office_folder("touch '" + started.string() + "'", "");
  const fs::path empty = home.tmp() / "empty-path";
  fs::create_directories(empty);
  home.set("PATH", empty.string());
  // An interpreter found by an earlier test may still be remembered; the search must run again
  // under the PATH just set. The office folder has no python of its own, so nothing is left to
  // find.
  office::reset_libreoffice_python_cache_for_testing();
  EXPECT_EQ(answer_of(render(soffice, workbook("Book.xlsx"))), "excel-render:python-missing");
  EXPECT_FALSE(fs::exists(started));
}

// First two conversions that fail, then one that succeeds. The file "script-ran" tells whether the
// render script was reached; it must not be when the conversion gave nothing usable.
TEST_F(ExcelToPdf, TheCompatibilityRouteChecksTheConvertedWorkbook) {
  const fs::path ran = home.tmp() / "script-ran";
  const std::string script = "touch '" + ran.string() + "'\n" + kRendering;
  // Finds the value after --outdir by remembering the previous argument. For "--outdir /w/out
  // /w/input.xlsx" the loop ends with outdir=/w/out and prev=/w/input.xlsx, so $prev then names
  // the input file.
  const std::string outdir = "for a; do [ \"$prev\" = --outdir ] && outdir=$a; prev=$a; done\n";
  const fs::path input = workbook("Book.xlsx", "a workbook of some length");
  // 15 bytes are not a workbook.
  EXPECT_EQ(answer_of(render(office_folder(outdir + "printf '123456789012345' > \"$outdir/input.ods\"", script), input,
                             true)),
            "excel-render:render-failed");
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(answer_of(render(office_folder(outdir + "echo 'Error: source file could not be loaded' >&2; exit 1",
                                           script),
                             input, true)),
            "excel-render:render-failed:Error: source file could not be loaded");
  EXPECT_FALSE(fs::exists(ran));
  // Converted: the direct route renders the ODS from its own folder.
  const fs::path log = home.tmp() / "convert.args";
  // The same soffice is started twice, to convert and then as listener. The case keeps the second
  // start from overwriting the log and from copying with no output folder set.
  const std::string converting = outdir + "case \"$*\" in *--convert-to*) printf '%s\\n' \"$@\" > '" + log.string() +
                                 "'; cp \"$prev\" \"$outdir/input.ods\";; esac";
  EXPECT_EQ(answer_of(render(office_folder(converting, script), input, true)), "2,1,1");
  EXPECT_TRUE(fs::exists(ran));
  const auto args = lines_of(read_text(log));
  // One profile setting, seven flags and five conversion arguments: 1 + 7 + 5 = 13. The last one
  // is the input copy, from which the import folder is derived.
  ASSERT_EQ(args.size(), 13u);
  const fs::path import = fs::path(args[12]).parent_path();
  EXPECT_EQ(import.filename(), "compatibility-import");
  EXPECT_EQ(args[0], "-env:UserInstallation=file://" + (import / "profile").string());
  EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.begin() + 8),
            (std::vector<std::string>{"--headless", "--invisible", "--nologo", "--nofirststartwizard", "--nodefault",
                                      "--nolockcheck", "--norestore"}));
  EXPECT_EQ(std::vector<std::string>(args.begin() + 8, args.end()),
            (std::vector<std::string>{"--convert-to", "ods", "--outdir", (import / "output").string(),
                                      (import / "input.xlsx").string()}));
  // The render works in a folder beside the import folder, on its own copy of the ODS.
  EXPECT_TRUE(fs::exists(import.parent_path() / "normalized-render" / "input.ods"));
  EXPECT_TRUE(cancellation::EXCEL_CHILD_PROCESSES.snapshot().empty());
}

// Fixes what callers see: folder and file names, the exact progress events and the order of the
// answer's keys.
TEST_F(ExcelToPdf, EventsNamesAndTheAnswersKeys) {
  const fs::path soffice = office_folder("exit 0", kRendering);
  // Equal file names from different folders would collide in the one output folder, so the second
  // PDF becomes Plan_1.pdf. With more than one input the folder takes the fixed batch name.
  auto result = convert(status_of(soffice), {workbook("a/Plan.xlsx").string(), workbook("b/Plan.xlsx").string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->output_dir, (out_dir / "excel_batch_to_pdf").string());
  ASSERT_EQ(result->outputs.size(), 2u);
  EXPECT_EQ(result->outputs[0].output_file, "Plan.pdf");
  EXPECT_EQ(result->outputs[1].output_file, "Plan_1.pdf");
  EXPECT_EQ(result->outputs[0].page_count, 1u);
  EXPECT_EQ(result->outputs[1].input_path, (home.documents() / "b" / "Plan.xlsx").string());

  // Two files have 50 points each. Converting stands at 18 percent of a share, so 9 and 50 + 9 =
  // 59, and at 18 when a single file owns all 100. Publishing stands at the end of the share, 50
  // and then 99, because 100 is kept for the complete event.
  const std::vector<std::string> expected{
      R"({"fileName":"Plan.xlsx","current":1,"total":2,"percent":0,"phase":"preparing"})",
      R"({"fileName":"Plan.xlsx","current":1,"total":2,"percent":9,"phase":"converting"})",
      R"({"fileName":"Plan.xlsx","current":1,"total":2,"percent":50,"phase":"publishing"})",
      R"({"fileName":"Plan.xlsx","current":2,"total":2,"percent":50,"phase":"preparing"})",
      R"({"fileName":"Plan.xlsx","current":2,"total":2,"percent":59,"phase":"converting"})",
      R"({"fileName":"Plan.xlsx","current":2,"total":2,"percent":99,"phase":"publishing"})",
      R"({"fileName":"","current":2,"total":2,"percent":100,"phase":"complete"})"};
  // Asserted, because the loop indexes both lists by the expected count.
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].name, "excel-to-pdf-progress");
    EXPECT_EQ(events[i].payload, expected[i]);
  }

  const std::string answer = payload::to_json(*result);
  // Each search starts at the key found before, so a key out of order is not found. It also makes
  // "warnings" match the batch's own entry: by then the search is past the outputs, which have
  // warnings too.
  std::size_t at = 0;
  for (const char* key : {"tool", "successCount", "failCount", "outputDir", "outputs", "errors", "warnings",
                          "renderer", "manifestPath"}) {
    const std::size_t found = answer.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << answer;
    at = found;
  }
  EXPECT_NE(answer.find(R"({"sourceName":"Plan.xlsx","inputPath":)"), std::string::npos);
  EXPECT_NE(answer.find(R"("pageCount":1,"sheetCount":2,"visibleSheetCount":1,"exportedSheetCount":1,"warnings":[]})"),
            std::string::npos)
      << answer;

  // One input: its stem; a file already named so moves the folder on.
  write_text(out_dir / "Plan_to_pdf", "taken");
  events.clear();
  // The two names differ in case alone. The second still gets a suffix, so the PDFs can also lie
  // together on a disk that ignores case.
  auto one = convert(status_of(soffice), {workbook("plan.xlsx").string(), workbook("PLAN.xlsx").string()});
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->outputs[0].output_file, "plan.pdf");
  EXPECT_EQ(one->outputs[1].output_file, "PLAN_1.pdf");
  auto single = convert(status_of(soffice), {workbook("a/Plan.xlsx").string()});
  ASSERT_TRUE(single) << single.error();
  EXPECT_EQ(single->output_dir, (out_dir / "Plan_to_pdf_1").string());
  // Counted from the end, since the two-file conversion just above has left its events in the
  // list.
  EXPECT_EQ(events.back().payload, R"({"fileName":"","current":1,"total":1,"percent":100,"phase":"complete"})");
  EXPECT_EQ(events[events.size() - 2].payload,
            R"({"fileName":"Plan.xlsx","current":1,"total":1,"percent":99,"phase":"publishing"})");
  EXPECT_EQ(events[events.size() - 3].payload,
            R"({"fileName":"Plan.xlsx","current":1,"total":1,"percent":18,"phase":"converting"})");
}

// Three batches with the same scripts or similar ones: one good and one damaged workbook, damaged
// ones alone, and files that were written but are no PDF.
TEST_F(ExcelToPdf, AFailedWorkbookIsListedWhileTheOthersGoOn) {
  // The stand-ins fail on the damaged package in both routes.
  const std::string script = "case \"$3\" in */normalized-render/*) ;; esac\n"
                             "if grep -q junk \"$3\"; then echo 'ValueError: cannot load' >&2; exit 1; fi\n" +
                             kRendering;
  // Fails just the conversion call; started as a listener it exits with 0. The good workbook
  // therefore succeeds directly, while the damaged one fails there and then fails again here.
  const std::string soffice = "case \"$*\" in *--convert-to*) echo 'Error: source file could not be loaded' >&2; exit 1;; esac";
  const fs::path office = office_folder(soffice, script);
  const fs::path bad = workbook("bad.xlsx", "junk");
  auto result = convert(status_of(office), {workbook("good.xlsx").string(), bad.string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->success_count, 1u);
  EXPECT_EQ(result->fail_count, 1u);
  // One entry holds the file name, the direct route's error and, after " | ", the compatibility
  // route's error, so neither cause is lost.
  EXPECT_EQ(result->errors, std::vector<std::string>{"bad.xlsx: excel-render:render-failed:ValueError: cannot load | "
                                                     "excel-render:render-failed:Error: source file could not be "
                                                     "loaded"});
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{"excel_batch_to_pdf"});
  EXPECT_EQ(folder_names(out_dir / "excel_batch_to_pdf"), (std::vector<std::string>{"good.pdf", "manifest.json"}));
  EXPECT_EQ(Json::parse(read_text(out_dir / "excel_batch_to_pdf" / "manifest.json")).at("errors"),
            Json(result->errors));

  // Only bad files: nothing is published and nothing is left.
  auto none = convert(status_of(office), {bad.string(), workbook("c/bad.xlsx", "junk").string()});
  // Both inputs are called bad.xlsx and fail alike, so the first batch's entry is expected twice.
  // The folder check after it finds just that earlier batch's folder.
  EXPECT_EQ(error_of(none), "excel-render:all-failed:" + result->errors[0] + " | " + result->errors[0]);
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{"excel_batch_to_pdf"});

  // A written file that is not a PDF is deleted and listed.
  const fs::path not_pdf = office_folder("exit 0", "printf 'not a pdf at all, really' > \"$4\"\n" +
                                                       std::string(excel_test::kWriteMetadata));
  auto rejected = convert(status_of(not_pdf), {workbook("good.xlsx").string(), workbook("d/good.xlsx").string()});
  // The metadata was in order, so both routes' checks of the script are met and the refusal comes
  // from looking at the PDF. The entry holds a single code, not two joined ones.
  EXPECT_EQ(error_of(rejected),
            "excel-render:all-failed:good.xlsx: excel-render:render-failed | good.xlsx: excel-render:render-failed");
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{"excel_batch_to_pdf"});
  expect_guard_clear();
}

// Blocks the end of a batch at two points, after the rendering itself has succeeded, and expects
// the staged files to be removed in both cases.
TEST_F(ExcelToPdf, AManifestOrAFolderInTheWayLeavesNothing) {
  // The stand-in script puts something in the way of the last two steps;
  // $4 is the staged PDF inside the staging folder inside T.
  const fs::path manifest_blocked =
      office_folder("exit 0", kRendering + "\nmkdir \"$(dirname \"$4\")/manifest.json\"");
  EXPECT_EQ(error_of(convert(status_of(manifest_blocked), {workbook("Book.xlsx").string()})),
            "excel-render:write-failed");
  EXPECT_TRUE(folder_names(out_dir).empty());

  // A folder that takes the batch's name after it was reserved is never replaced.
  const fs::path name_taken =
      office_folder("exit 0", kRendering + "\nmkdir \"$(dirname \"$(dirname \"$4\")\")/Book_to_pdf\"");
  const std::string error = error_of(convert(status_of(name_taken), {workbook("Book.xlsx").string()}));
  EXPECT_TRUE(error.starts_with("excel-render:publish-failed:")) << error;
  // The prefix must be followed by a reason, but its wording is left open.
  EXPECT_GT(error.size(), std::string_view("excel-render:publish-failed:").size());
  EXPECT_EQ(folder_names(out_dir), std::vector<std::string>{"Book_to_pdf"});
  // Still empty, so nothing was moved into the folder that got in the way.
  EXPECT_TRUE(folder_names(out_dir / "Book_to_pdf").empty());
  for (const auto& event : events) EXPECT_EQ(event.payload.find("\"complete\""), std::string::npos);
  expect_guard_clear();
}

// A workbook with the maker's mark goes to the compatibility route at once, without a failed
// direct attempt first.
TEST_F(ExcelToPdf, AWpsWorkbookTakesTheCompatibilityRoute) {
  const fs::path input = home.documents() / "Sheet.xlsx";
  office_test::write_zip(input, {{"[Content_Types].xml", "<Types/>"},
                                 {"docProps/app.xml", "<Properties><Application>WPS Office</Application></Properties>"}});
  const fs::path log = home.tmp() / "script.args";
  const std::string soffice = "for a; do [ \"$prev\" = --outdir ] && outdir=$a; prev=$a; done\n"
                              "case \"$*\" in *--convert-to*) cp \"$prev\" \"$outdir/input.ods\";; esac";
  // The log is appended to, so its lines count the script's runs. One line, naming the normalized
  // copy, means that the original was not rendered first.
  const fs::path office = office_folder(soffice, "printf '%s\\n' \"$3\" >> '" + log.string() + "'\n" + kRendering);
  auto result = convert(status_of(office), {input.string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(lines_of(read_text(log)).size(), 1u);
  EXPECT_TRUE(read_text(log).find("/normalized-render/input.ods") != std::string::npos) << read_text(log);
  EXPECT_EQ(result->outputs.at(0).warnings,
            std::vector<std::string>{"Workbook was normalized through LibreOffice compatibility import before "
                                     "rendering."});
  // The development runtime's warning is the batch's.
  auto dev = convert(status_of(office, "dev-runtime-cache"), {input.string()});
  ASSERT_TRUE(dev) << dev.error();
  EXPECT_EQ(dev->warnings, std::vector<std::string>{"Using local development LibreOffice runtime cache."});
}

// Each refusal must come before any process, folder or event; the file "started" and the two lists
// are checked for that after the refusals.
TEST_F(ExcelToPdf, RefusalsBeforeAnyWork) {
  const fs::path started = home.tmp() / "started";
  const fs::path office = office_folder("touch '" + started.string() + "'", kRendering);
  const fs::path good = workbook("Book.xlsx");
  EXPECT_EQ(error_of(convert(status_of(office), {})), "excel-render:invalid-file-count");
  // Wrong in two ways, no inputs and an unknown paper; the answer shows that the count is checked
  // before the options.
  EXPECT_EQ(error_of(convert(status_of(office), {}, {"visible", "source", "tabloid", "fit"})),
            "excel-render:invalid-file-count");
  EXPECT_EQ(error_of(convert(status_of(office), std::vector<std::string>(21, good.string()))),
            "excel-render:invalid-file-count");
  EXPECT_EQ(error_of(convert(status_of(office), {good.string()}, {"visible", "source", "tabloid", "fit"})),
            "excel-render:invalid-options");
  // One unusable path refuses the whole batch, unlike a workbook that fails while rendering, which
  // is merely listed.
  EXPECT_EQ(error_of(convert(status_of(office), {good.string(), "   "})), "excel-render:invalid-input");
  EXPECT_EQ(error_of(convert(office::libreoffice_not_found_status(), {good.string()})), "excel-render:runtime-missing");
  // Calls the conversion directly because the helper fixes the output folder to one inside the
  // home.
  excel::ExcelToPdfRequest outside{{good.string()}, (home.outside() / "T").string(), {"all", "source", "auto", "fit"}};
  auto refused = excel::convert_excel_to_pdf(base::Runtime::global(), home.env(), outside,
                                             [&] { return status_of(office); }, {});
  EXPECT_EQ(error_of(refused), "excel-render:output-path");
  EXPECT_FALSE(fs::exists(started));
  EXPECT_TRUE(folder_names(out_dir).empty());
  EXPECT_TRUE(events.empty());

  // Another conversion keeps its flags.
  auto other = conversion::begin_conversion();
  ASSERT_TRUE(other);
  conversion::request_conversion_stop();
  conversion::record_conversion_child(4242);
  EXPECT_EQ(error_of(convert(status_of(office), {good.string()})), "excel-render:busy");
  EXPECT_TRUE(conversion::CONVERSION_CANCEL.load());
  EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 4242u);
  // Released first, because the check below takes the slot itself. It also shows that letting go
  // of the guard clears the stop request and the child id.
  other.reset();
  expect_guard_clear();
}

// Cancels from a second thread while the first of two workbooks is rendering, and expects no
// process, no output folder and no complete event afterwards.
TEST_F(ExcelToPdf, CancelEndsTheScriptAndTheListener) {
  const std::string listener_marker = "43" + std::to_string(::getpid()) + ".5";
  const std::string script_marker = "44" + std::to_string(::getpid()) + ".5";
  const fs::path office = office_folder("exec sleep " + listener_marker, "exec sleep " + script_marker);
  // Filled by the runner thread and read after join, so it needs no lock.
  std::optional<base::Result<excel::ExcelToPdfResult>> answer;
  std::thread runner([&] {
    answer = convert(status_of(office), {workbook("one.xlsx").string(), workbook("two.xlsx").string()});
  });
  // The cancel must come when there is something to end: a child has been recorded, and both
  // sleeping processes show up in the process list by their tags.
  ASSERT_TRUE(test_support::eventually([&] {
    return conversion::CONVERSION_CHILD_PID.load() != 0 && processes_mentioning(script_marker) == 1 &&
           processes_mentioning(listener_marker) == 1;
  }));
  cancellation::kill_tracked_child_processes();
  // The conversion returns by itself once its children are gone; both scripts would otherwise
  // sleep far longer than the test.
  runner.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "excel-render:cancelled");
  EXPECT_EQ(processes_mentioning(script_marker), 0);
  EXPECT_EQ(processes_mentioning(listener_marker), 0);
  EXPECT_TRUE(folder_names(out_dir).empty());
  // The kill also covers conversions of other kinds, so their list must not have gained an entry.
  EXPECT_TRUE(cancellation::VIDEO_CHILD_PROCESSES.snapshot().empty());
  expect_guard_clear();
  for (const auto& event : events) EXPECT_EQ(event.payload.find("\"complete\""), std::string::npos);
}

TEST_F(ExcelToPdf, AScriptThatFoundNoListenerYetTriesAgainWhileItStarts) {
  // The listener stays (a slow start); the script finds it ready only on its
  // second run, and one that never gets ready is given three runs.
  const fs::path runs = home.tmp() / "script-runs";
  const std::string count = "echo run >> '" + runs.string() + "'\n";
  const std::string not_ready = "echo 'RuntimeError: LibreOffice listener did not become ready: no pipe' >&2; exit 1";
  // Stays just when started as a listener. A conversion call exits with 1, so the compatibility
  // route cannot turn the second half of the test into a success or add script runs.
  const std::string listener =
      "case \"$*\" in *--accept=*) exec sleep 45" + std::to_string(::getpid()) + ".5;; esac\nexit 1";
  // The run is logged before it is counted: the first sees 1 line, below 2, and reports not ready;
  // the second sees 2 and renders.
  const fs::path slow = office_folder(listener, count + "if [ \"$(wc -l < '" + runs.string() + "')\" -lt 2 ]; then " +
                                                    not_ready + "; fi\n" + kRendering);
  auto result = convert(status_of(slow), {workbook("one.xlsx").string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->success_count, 1u);
  EXPECT_EQ(read_text(runs), "run\nrun\n");

  // The second half counts its runs from nothing; with the old log the count would come to five.
  fs::remove(runs);
  const fs::path never = office_folder(listener, count + not_ready);
  auto failed = convert(status_of(never), {workbook("two.xlsx").string()});
  // Searched for and not compared whole, since the failure also carries the file name and the
  // other route's error.
  EXPECT_NE(error_of(failed).find("did not become ready"), std::string::npos) << error_of(failed);
  EXPECT_EQ(read_text(runs), "run\nrun\nrun\n");
  expect_guard_clear();
}

// The last line that is not blank wins, stripped of surrounding blanks. Standard output is used
// when the error output holds just blanks, and a fixed sentence when both are empty. A byte that
// is not UTF-8 becomes the replacement character, EF BF BD.
TEST(LastOutputLine, StandardErrorFromItsEnd) {
  EXPECT_EQ(excel::last_output_line("out", "first\n  last  \n \r\n"), "last");
  EXPECT_EQ(excel::last_output_line("one\n two \n\n", " \n"), "two");
  EXPECT_EQ(excel::last_output_line("", ""), "LibreOffice Calc export failed.");
  EXPECT_EQ(excel::last_output_line("", "\xff x\n"), "\xef\xbf\xbd x");
}

// The copy keeps the input's extension in lower case and falls back to xlsx when there is none or
// it is not UTF-8. Pipe names must differ between calls, so that two listeners do not share a
// pipe.
TEST(ExcelNames, InputCopiesAndPipes) {
  EXPECT_EQ(excel::excel_input_copy_name("/a/report.XLSX"), "input.xlsx");
  EXPECT_EQ(excel::excel_input_copy_name("/a/old.Xls"), "input.xls");
  EXPECT_EQ(excel::excel_input_copy_name("/a/x.\xff"), "input.xlsx");
  EXPECT_EQ(excel::excel_input_copy_name("/a/noext"), "input.xlsx");
  auto first = excel::excel_pipe_name();
  auto second = excel::excel_pipe_name();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(std::regex_match(*first, std::regex("plovarix_excel_[0-9a-f]{32}")));
  EXPECT_NE(*first, *second);
}

}  // namespace
