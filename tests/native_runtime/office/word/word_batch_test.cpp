// Word to PDF: the machine's Writer on a small batch, and a stand-in driver
// (fixtures/fake_word_driver.py in place of LibreOffice's Python) that
// writes status rows and PDFs on cue, for the refusals, the staging, the
// poll loop, publishing and cancel.
#include "native_runtime/office/word/batch/word_batch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/libreoffice/embedded_scripts.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/word/archive/word_archive.h"
#include "native_runtime/office/word/batch/word_driver.h"
#include "native_runtime/office/word/batch/word_publish.h"
#include "office_fixtures.h"
#include "os/digest.h"
#include "payload/json.h"
#include "payload/write.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/seams/office.h"
#include "support/temp_home.h"
#include "word_documents.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
namespace office = native_runtime::office;
namespace conversion = native_runtime::core::conversion;
using office_test::processes_mentioning;
using payload::Json;
using test_support::folder_names;
using test_support::read_text;
using test_support::write_text;

// Runs whole Word to PDF conversions in a temporary home and checks the answer, the events and
// what is left on disk. SetUp puts a do-nothing soffice next to the fake driver, saved under the
// name "python", and the converter starts that as its interpreter. A test sets the driver's steps,
// calls convert, which records each event, then reads the results per input index. The conversion
// guard and the driver's time limit are shared by the whole process, so tests check or restore
// them. The first test uses the installed Writer, and the last two check plain functions.
const fs::path kFakeDriver = fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/office/word/fixtures/fake_word_driver.py";

// One call of the event callback, with its payload already parsed. Events are kept in the order
// they arrive.
struct Event {
  std::string name;
  Json payload;
};

class WordBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out_dir);
    fs::create_directories(home.tmp());
    fs::create_directories(office_dir);
    // This soffice does nothing; it has to be there because its folder is where the interpreter is
    // looked for and what the driver gets as its working folder.
    write_text(office_dir / "soffice", "#!/bin/sh\nexit 0\n");
    fs::permissions(office_dir / "soffice", fs::perms::owner_all);
    fs::copy_file(kFakeDriver, office_dir / "python");
    fs::permissions(office_dir / "python", fs::perms::owner_all);
  }
  // The limit is global, so it is put back after each test, even one that stopped at a failed
  // assertion. Otherwise a two-second limit would carry over into the slower tests.
  void TearDown() override { word::set_word_driver_limit_for_testing(word::kWordDriverLimit); }

  // Describes an available runtime outright, so no search for LibreOffice takes place. The
  // command's folder is the part that matters, since it decides which python is started.
  office::LibreOfficeRuntimeStatus fake_status() const {
    office::LibreOfficeRuntimeStatus status;
    status.available = true;
    status.command = (office_dir / "soffice").string();
    status.source = "PATH";
    status.version = "LibreOffice 7.4.7.2 test";
    return status;
  }
  // The name may include a folder, as in "sub/a.docx", which is created on the way. The default
  // bytes open with the zip signature that a .docx file has; the fake driver runs are not about
  // the document's content.
  fs::path document(const std::string& name, const std::string& bytes = "PK\x03\x04 a document") {
    const fs::path path = home.documents() / name;
    fs::create_directories(path.parent_path());
    write_text(path, bytes);
    return path;
  }
  // The default job id keeps the rule on ids, so a test that passes none is not refused for it.
  word::WordToPdfRequest request(std::vector<std::string> inputs, std::string job = "Job-1") const {
    word::WordToPdfRequest request;
    request.input_paths = std::move(inputs);
    request.output_dir = out_dir.string();
    request.job_id = std::move(job);
    return request;
  }
  // Without a status the fake runtime is used. The runtime is copied into its callback, and the
  // event callback takes the lock because the cancel test reads the list from its own thread while
  // the conversion runs.
  base::Result<word::WordConversionResult> convert(word::WordToPdfRequest request,
                                                   std::optional<office::LibreOfficeRuntimeStatus> status = {}) {
    const auto runtime = status ? *status : fake_status();
    return word::convert_word_to_pdf(base::Runtime::global(), home.env(), std::move(request),
                                     [runtime] { return runtime; },
                                     [this](std::string_view name, std::string_view payload) -> base::Status {
                                       std::lock_guard lock(events_mutex);
                                       events.push_back({std::string(name), Json::parse(payload)});
                                       return {};
                                     });
  }
  // The steps reach the driver through its environment, so this must come before convert. A step
  // may write PDFs, report rows, start a child, sleep and exit.
  void plan(const Json& steps) { home.set("FAKE_PLAN", steps.dump()); }
  // Gives a success a text of its own, so a conversion that should have been refused fails the
  // comparison instead of reading an error that is not there.
  static std::string error_of(const base::Result<word::WordConversionResult>& result) {
    return result ? std::string("<converted>") : result.error();
  }
  // Takes no lock, so it is for use after convert has returned. It searches all recorded events,
  // and a test that converts twice clears the list in between.
  std::vector<std::string> phases_of(std::uint64_t index) {
    std::vector<std::string> phases;
    for (const auto& event : events) {
      if (event.payload.at("index") == index) phases.push_back(event.payload.at("phase"));
    }
    return phases;
  }
  void expect_batch_folders_gone() const {
    for (const auto& name : folder_names(home.tmp())) EXPECT_FALSE(name.starts_with("pv-word-batch-")) << name;
  }
  // The last check really starts a conversion, which succeeds only if the previous one let go of
  // the guard. The guard it gets is a temporary and is released straight away, so the next
  // conversion is not told "busy".
  void expect_guard_clear() const {
    EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
    EXPECT_EQ(conversion::CONVERSION_CHILD_PID.load(), 0u);
    EXPECT_FALSE(word::current_word_job_id());
    EXPECT_TRUE(conversion::begin_conversion());
  }
  static Json success(int index) { return {{"index", index}, {"status", "success"}, {"code", nullptr}}; }

  // The two folders below are built from home, and members are initialised in the order they are
  // declared, so home has to come first.
  test_support::TempHome home{"word-batch"};
  fs::path out_dir = home.documents() / "T";
  fs::path office_dir = home.tmp() / "lo";
  std::mutex events_mutex;
  std::vector<Event> events;
};

TEST_F(WordBatch, TheMachinesWriterConvertsABatch) {
  const fs::path a = home.documents() / "a.docx";
  word_test::write_docx(a, {"A short document."}, home.home());
  const fs::path notes = document("notes.doc", "plain text, not a Word document");
  // Debian's python3 has the UNO bridge; the first python3 on the path is the one used.
  home.set("PATH", "/usr/bin:/bin");
  // The interpreter found earlier is remembered, so a change of PATH has no effect until that
  // memory is cleared.
  office::reset_libreoffice_python_cache_for_testing();
  office::LibreOfficeRuntimeStatus status = fake_status();
  status.command = "/usr/bin/soffice";

  auto result = convert(request({a.string(), notes.string()}, "Batch-7"), status);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->job_id, "Batch-7");
  EXPECT_FALSE(result->cancelled);
  ASSERT_EQ(result->files.size(), 2u);
  const auto& first = result->files[0];
  EXPECT_EQ(first.status, "success") << first.error.value_or("");
  ASSERT_TRUE(first.output_path);
  const fs::path pdf = *first.output_path;
  EXPECT_EQ(pdf.filename(), "a.pdf");
  // The PDF is not put into the chosen folder itself but one level down, in a folder named after
  // the process id and a number.
  EXPECT_EQ(pdf.parent_path().parent_path(), out_dir);
  EXPECT_TRUE(std::regex_match(pdf.parent_path().filename().string(),
                               std::regex("Word-PDF-" + std::to_string(::getpid()) + "-[0-9]+")));
  const std::string info = office_test::run_program("pdfinfo", {pdf.string()}, home.home());
  std::smatch pages;
  // Page count, size and hashes are checked with outside tools and the file system, not with the
  // values the converter worked out.
  ASSERT_TRUE(std::regex_search(info, pages, std::regex("Pages: +([0-9]+)")));
  EXPECT_EQ(first.page_count, std::stoull(pages[1]));
  EXPECT_EQ(first.output_bytes, fs::file_size(pdf));
  const auto sha = [&](const fs::path& path) {
    return office_test::run_program("sha256sum", {path.string()}, home.home()).substr(0, 64);
  };
  EXPECT_EQ(first.source_hash, sha(a));
  EXPECT_EQ(first.output_hash, sha(pdf));
  EXPECT_FALSE(first.encrypted);
  EXPECT_TRUE(first.font_notices.empty());
  // A document that Writer cannot take fails by itself; the batch goes on and the whole command
  // still succeeds.
  EXPECT_EQ(result->files[1].status, "failed");
  EXPECT_EQ(result->files[1].error, "word-render:invalid-document");

  EXPECT_EQ(phases_of(0), (std::vector<std::string>{"converting", "done"}));
  EXPECT_EQ(phases_of(1), (std::vector<std::string>{"converting", "done"}));
  // This payload was parsed and dumped again, and its keys come out in alphabetical order. The
  // order sent is therefore not what is checked here, unlike in the answer below, where jobId
  // comes first.
  const std::string raw = events.back().payload.dump();
  EXPECT_TRUE(raw.starts_with(R"({"file":{"encrypted":false,"error":"word-render:invalid-document","fontNotices":[],)"))
      << raw;
  EXPECT_NE(raw.find(R"("index":1,"jobId":"Batch-7","phase":"done","total":2})"), std::string::npos) << raw;
  expect_batch_folders_gone();

  const std::string answer = word::word_to_pdf_result_to_json(*result);
  EXPECT_TRUE(answer.starts_with(R"({"jobId":"Batch-7","files":[{"inputPath":")" + a.string() +
                                 R"(","sourceName":"a.docx","outputPath":")"))
      << answer;
  EXPECT_NE(answer.find(R"("status":"failed","error":"word-render:invalid-document","fontNotices":[],)"
                        R"("encrypted":false,"sourceHash":")"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(answer.ends_with(R"(],"cancelled":false})"));
  expect_guard_clear();
}

TEST_F(WordBatch, HowTheDriverIsStarted) {
  const fs::path log = home.tmp() / "driver.log";
  home.set("FAKE_LOG", log.string());
  // One step: write a PDF for input 0 and report it as done. Input 2 is staged as well but gets no
  // row, which ends as render-failed.
  plan(Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}}}));
  const fs::path report = document("Report.DOCX");
  auto result = convert(request({report.string(), document("bad.odt").string(), document("b.doc").string()}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files[0].status, "success");
  EXPECT_EQ(result->files[1].error, "word-render:invalid-extension");
  EXPECT_EQ(result->files[2].error, "word-render:render-failed");

  const Json logged = Json::parse(read_text(log));
  // The batch folder's name has a part that is not known beforehand, so it is taken from the
  // script path the driver was started with. The other expected paths are built on it.
  const fs::path batch = fs::path(logged.at("argv").at(1).get<std::string>()).parent_path();
  EXPECT_EQ(batch.parent_path(), home.tmp());
  EXPECT_TRUE(batch.filename().string().starts_with("pv-word-batch-" + std::to_string(::getpid()) + "-"));
  EXPECT_EQ(logged.at("argv"), Json({(office_dir / "python").string(), (batch / "word-to-pdf.py").string(),
                                     (office_dir / "soffice").string(), "--manifest",
                                     (batch / "manifest.json").string(), (batch / "profile").string(),
                                     (batch / "status.json").string()}));
  EXPECT_EQ(logged.at("cwd"), office_dir.string());
  EXPECT_EQ(logged.at("mode"), "0o700");
  // These are the settings the driver logged: svp lets LibreOffice run without a display, and the
  // last one keeps Python from writing bytecode files beside the scripts.
  EXPECT_EQ(logged.at("environment"),
            Json({{"SAL_USE_VCLPLUGIN", "svp"}, {"SAL_DISABLE_PRINTERLIST", "1"}, {"PYTHONDONTWRITEBYTECODE", "1"}}));
  Json hashes = Json::object();
  for (const char* name : {"word-to-pdf.py", "word_layout.py", "word_font_metrics.py", "word_fields.py"}) {
    // Three copies have to agree: the text embedded in the program, the file in the source tree,
    // and what the driver found in its folder. An edited script that was not embedded again fails
    // here.
    hashes[name] = *os::sha256_hex(*office::embedded_script_text(name));
    EXPECT_EQ(hashes[name], *os::sha256_hex(read_text(fs::path(PLOVARIX_SOURCE_DIR) / "src/native_runtime/office/scripts" / name)));
  }
  EXPECT_EQ(logged.at("scripts"), hashes);
  // Staged files are named by input index with a lower-case extension, so Report.DOCX becomes
  // 0.docx. The .odt is left out but keeps its number, so b.doc is 2 and not 1; rows are matched
  // by that index.
  EXPECT_EQ(logged.at("inputs"), Json({"0.docx", "2.doc"}));
  EXPECT_EQ(logged.at("manifest").get<std::string>(),
            Json({{"items", Json::array({{{"destination", (batch / "outputs/0.pdf").string()}, {"index", 0},
                                          {"refreshFields", false}, {"source", (batch / "inputs/0.docx").string()}},
                                         {{"destination", (batch / "outputs/2.pdf").string()}, {"index", 2},
                                          {"refreshFields", false}, {"source", (batch / "inputs/2.doc").string()}}})}})
                .dump());
  expect_batch_folders_gone();
}

TEST_F(WordBatch, RefusalsOfTheWholeCommand) {
  const std::string good = document("a.docx").string();
  {
    // Another conversion holds the guard during this block. The bad job ids still get
    // invalid-options, so the id is checked before the guard is asked for; a good id gets busy.
    auto other = conversion::begin_conversion();
    for (const std::string job : {std::string(), std::string("Job 1"), std::string("a.b"), std::string("a_b"),
                                  std::string(101, 'x')}) {
      EXPECT_EQ(error_of(convert(request({good}, job))), "word-render:invalid-options") << job;
    }
    EXPECT_EQ(error_of(convert(request({good}))), "word-render:busy");
    // A refused command must not release a guard that it does not own.
    EXPECT_TRUE(conversion::CONVERSION_BUSY.load());
  }
  EXPECT_EQ(error_of(convert(request({}))), "word-render:invalid-file-count");
  // A batch takes 1 to 20 inputs, and a list of 21 archive entries is refused by the same rule.
  EXPECT_EQ(error_of(convert(request(std::vector<std::string>(21, good)))), "word-render:invalid-file-count");
  auto archives = request({good});
  archives.archive_inputs.assign(21, {"/a.zip", "a.docx", std::string(64, 'a')});
  EXPECT_EQ(error_of(convert(archives)), "word-render:invalid-file-count");
  auto unlisted = request({good});
  // An archive entry must also appear among the input paths, under its identity text. Here it does
  // not, and in the next case it is listed there once but described twice.
  unlisted.archive_inputs = {{"/a.zip", "a.docx", std::string(64, 'a')}};
  EXPECT_EQ(error_of(convert(unlisted)), "word-render:invalid-archive");
  const payload::WordArchiveInput entry{"/a.zip", "a.docx", std::string(64, 'a')};
  auto twice = request({word::word_archive_identity(entry)});
  twice.archive_inputs = {entry, entry};
  EXPECT_EQ(error_of(convert(twice)), "word-render:invalid-archive");
  EXPECT_EQ(error_of(convert(request({good}), office::libreoffice_not_found_status())), "word-render:runtime-missing");
  auto outside = request({good});
  outside.output_dir = (home.outside() / "T").string();
  EXPECT_EQ(error_of(convert(outside)), "word-render:output-path");
  auto hashes = request({good});
  hashes.expected_hashes = {{good, "not a digest"}};
  EXPECT_EQ(error_of(convert(hashes)), "word-render:history-invalid");
  // Staged paths travel as text.
  const fs::path odd = home.root() / "tmp\xff";
  fs::create_directories(odd);
  home.set("TMPDIR", odd.string());
  plan(Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}}}));
  EXPECT_EQ(error_of(convert(request({good}))), "word-render:render-failed");
  EXPECT_TRUE(folder_names(odd).empty());
  // Of all the requests above only the last got as far as an event, so the earlier refusals happen
  // before anything is reported.
  EXPECT_TRUE(events.size() == 1 && events[0].payload.at("phase") == "converting");
  EXPECT_TRUE(folder_names(out_dir).empty());
  expect_guard_clear();
}

TEST_F(WordBatch, DocumentsThatFailBeforeTheDriver) {
  const fs::path ran = home.tmp() / "driver-ran";
  // This driver leaves a file behind if it is started at all. With no document left to stage, it
  // must not be.
  write_text(office_dir / "python", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  const fs::path large = home.documents() / "large.docx";
  write_text(large, "PK");
  // One byte over 50 MiB, which is 52428800. Resizing sets the length without writing that much
  // data.
  fs::resize_file(large, 52428801);
  const fs::path changed = document("changed.docx");
  auto all_fail = request({large.string(), changed.string(), document("x.txt").string()});
  // The digest has the right form, so the request passes the check on hashes; it then does not
  // match the document, and just that document fails.
  all_fail.expected_hashes = {{changed.string(), std::string(64, '0')}};
  auto result = convert(all_fail);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files[0].error, "word-render:input-too-large");
  EXPECT_EQ(result->files[1].error, "word-render:source-changed");
  EXPECT_EQ(result->files[2].error, "word-render:invalid-extension");
  EXPECT_FALSE(fs::exists(ran));
  for (std::uint64_t index = 0; index < 3; ++index) {
    // Inputs that fail before staging go straight to "done", with no "converting" event first.
    EXPECT_EQ(phases_of(index), std::vector<std::string>{"done"});
    EXPECT_EQ(result->files[index].status, "failed");
  }
  EXPECT_FALSE(result->files[1].source_hash);

  // The largest allowed size is staged.
  fs::resize_file(large, 52428800);
  // The events of the first batch use the same indexes and would be counted with the new ones.
  events.clear();
  write_text(office_dir / "python", "#!/bin/sh\nexit 0\n");
  auto staged = convert(request({large.string()}));
  ASSERT_TRUE(staged) << staged.error();
  // The driver ends without reporting, so the document becomes render-failed in the result but
  // gets no "done" event. Its source hash is set all the same, since it was staged.
  EXPECT_EQ(phases_of(0), std::vector<std::string>{"converting"});
  EXPECT_EQ(staged->files[0].error, "word-render:render-failed");
  EXPECT_EQ(staged->files[0].source_hash->size(), 64u);
  expect_batch_folders_gone();
}

TEST_F(WordBatch, WhatTheDriversRowsLeave) {
  // Short enough to cut off the row that sleeps for 30 seconds, yet well above the sleeps of the
  // other rows.
  word::set_word_driver_limit_for_testing(std::chrono::milliseconds(2000));
  // The process id makes the number unlikely to occur in any other command line, so a search for
  // it counts this test's child alone.
  const std::string marker = "47" + std::to_string(::getpid()) + ".5";
  const Json pending = {{"index", 0}, {"status", "pending"}, {"code", nullptr}};
  const Json unknown = {{"index", 1}, {"status", "queued"}, {"code", nullptr}};
  const Json failed_null = {{"index", 0}, {"status", "failed"}, {"code", nullptr}};
  const Json failed_code = {{"index", 1}, {"status", "failed"}, {"code", "external-content"}};
  // Index 7 belongs to no input, so its row must be passed over without an event or a result.
  const Json never_staged = {{"index", 7}, {"status", "failed"}, {"code", "invalid-document"}};
  // Each row is a driver plan for two inputs. A success already reported survives an exit code of
  // 1 and a timeout; the input still open then gets render-failed or timeout. "pending" and
  // unknown states are waited on, a failed row without a code becomes render-failed, and the same
  // row seen three times is handled once. In "last row at the exit" the second row comes just
  // before the driver ends, so the status must be read again after the exit.
  const struct {
    const char* name;
    Json plan;
    std::vector<std::string> errors;  // per input; "" for success
    // An input that is settled because the driver ended or ran out of time gets no "done" event,
    // hence the 0 for those.
    std::vector<std::size_t> done_events;
  } rows[] = {
      {"failed rows", Json::array({{{"rows", {failed_null, failed_code, never_staged}}}}),
       {"word-render:render-failed", "word-render:external-content"}, {1, 1}},
      {"pending and unknown wait",
       Json::array({{{"rows", {pending, unknown}}, {"sleep", 0.3}},
                    {{"pdf", {{"0", "valid"}, {"1", "valid"}}}, {"rows", {success(0), success(1)}}}}),
       {"", ""}, {1, 1}},
      {"one row three times",
       Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}, {"sleep", 0.2}},
                    {{"rows", {success(0)}}, {"sleep", 0.2}}, {{"rows", {success(0)}}, {"sleep", 0.2}}}),
       {"", "word-render:render-failed"}, {1, 0}},
      {"exits 1", Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}, {"exit", 1}}}),
       {"", "word-render:render-failed"}, {1, 0}},
      {"past the limit",
       Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}, {"child", marker}, {"sleep", 30}}}),
       {"", "word-render:timeout"}, {1, 0}},
      {"last row at the exit",
       Json::array({{{"pdf", {{"0", "valid"}, {"1", "valid"}}}, {"rows", {success(0)}}, {"sleep", 0.3}},
                    {{"rows", {success(0), success(1)}}, {"exit", 0}}}),
       {"", ""}, {1, 1}},
      {"a staged item never reported", Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}}}),
       {"", "word-render:render-failed"}, {1, 0}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    events.clear();
    plan(row.plan);
    auto result = convert(request({document("one.docx").string(), document("two.docx").string()}));
    ASSERT_TRUE(result) << result.error();
    for (std::size_t index = 0; index < 2; ++index) {
      const auto& file = result->files[index];
      if (row.errors[index].empty()) {
        EXPECT_EQ(file.status, "success") << index << " " << file.error.value_or("");
      } else {
        EXPECT_EQ(file.status, "failed") << index;
        EXPECT_EQ(file.error, row.errors[index]) << index;
      }
      // The 1 is the "converting" event that each staged input gets.
      EXPECT_EQ(phases_of(index).size(), 1 + row.done_events[index]) << index;
    }
    EXPECT_TRUE(phases_of(7).empty());
    // Only the timeout row starts a child, and ending the driver must end that child too.
    EXPECT_EQ(processes_mentioning(marker), 0);
    expect_batch_folders_gone();
    expect_guard_clear();
  }
}

TEST_F(WordBatch, CancelEndsTheDriversTree) {
  const std::string marker = "48" + std::to_string(::getpid()) + ".5";
  // The driver finishes the first document, starts a child and then sleeps far longer than the
  // test should take, so the second document is still open when cancel comes.
  plan(Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}, {"child", marker}, {"sleep", 60}}}));
  // Written by the runner thread and read after the join, so it needs no lock.
  std::optional<base::Result<word::WordConversionResult>> answer;
  std::thread runner([&] {
    answer = convert(request({document("one.docx").string(), document("two.docx").string()}, "Run-1"));
  });
  // Three events are two "converting" and the first "done". Cancelling sooner could catch the
  // first document before it is published, and the child must be running for its end to prove
  // anything.
  ASSERT_TRUE(test_support::eventually([&] {
    std::lock_guard lock(events_mutex);
    return processes_mentioning(marker) == 1 && events.size() >= 3;
  }));
  // An id that is not the running job's is turned down and leaves the cancel flag alone.
  EXPECT_FALSE(word::cancel_word_to_pdf("other"));
  EXPECT_FALSE(conversion::CONVERSION_CANCEL.load());
  EXPECT_TRUE(word::cancel_word_to_pdf("Run-1"));
  // The child must be gone within 200 milliseconds, so cancel has to reach the driver's
  // descendants and not just the driver.
  EXPECT_TRUE(test_support::eventually([&] { return processes_mentioning(marker) == 0; },
                                       std::chrono::milliseconds(200)));
  runner.join();
  ASSERT_TRUE(answer && *answer) << (answer ? answer->error() : "");
  const auto& result = **answer;
  // A cancelled batch is still a successful answer: the first file keeps its PDF and the open one
  // is marked cancelled, without a "done" event.
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(result.files[0].status, "success");
  EXPECT_EQ(result.files[1].status, "cancelled");
  EXPECT_EQ(result.files[1].error, "word-render:cancelled");
  EXPECT_EQ(phases_of(1), std::vector<std::string>{"converting"});
  expect_batch_folders_gone();
  expect_guard_clear();
  // Once the job has ended, its id is no longer known and cancel reports false.
  EXPECT_FALSE(word::cancel_word_to_pdf("Run-1"));
}

TEST_F(WordBatch, Publishing) {
  auto refresh = request({document("a.docx").string(), document("sub/a.docx").string(), document("short.docx").string(),
                          document("far.docx").string(), document("unsettled.docx").string()});
  refresh.refresh_fields = true;
  const Json update = {{"enabled", true}, {"fields", 2}, {"indexes", 1}, {"skippedFields", 0},
                       {"skippedIndexes", 0}, {"passes", 2}, {"stabilized", true}, {"pages", 1}};
  // Same counts, but the fields had not settled. With refresh_fields set, input 4 is refused for
  // this although its PDF is valid.
  Json unsettled = update;
  unsettled["stabilized"] = false;
  const Json notice = {{"code", "missing-font"}, {"font", "Cambria"}, {"replacement", "Caladea"}};
  Json rows = Json::array();
  for (int index = 0; index < 5; ++index) {
    Json row = success(index);
    row["fontNotices"] = Json::array({notice});
    row["fieldUpdate"] = index == 4 ? unsettled : update;
    rows.push_back(row);
  }
  plan(Json::array({{{"pdf", {{"0", "valid"}, {"1", "valid"}, {"2", "short"}, {"3", "far"}, {"4", "valid"}}},
                     {"rows", rows}}}));
  auto result = convert(refresh);
  ASSERT_TRUE(result) << result.error();
  const auto& files = result->files;
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].status, "success");
  EXPECT_EQ(files[1].status, "success");
  // Both sources are called a.docx, so both PDFs are a.pdf. Each success has a folder of its own,
  // so neither overwrites the other.
  EXPECT_NE(fs::path(*files[0].output_path).parent_path(), fs::path(*files[1].output_path).parent_path());
  EXPECT_EQ(fs::path(*files[1].output_path).filename(), "a.pdf");
  EXPECT_EQ(files[0].field_update->pages, 1u);
  EXPECT_EQ(files[2].error, "word-render:empty-output");
  EXPECT_EQ(files[3].error, "word-render:empty-output");
  EXPECT_EQ(files[4].error, "word-render:field-update-failed");
  // A failed field update drops the font notices of its row, while an empty output keeps them.
  EXPECT_TRUE(files[4].font_notices.empty());
  EXPECT_EQ(files[2].font_notices.size(), 1u);
  EXPECT_FALSE(files[2].output_hash);
  // Two folders for the two successes: the three failures left nothing in the output folder.
  EXPECT_EQ(folder_names(out_dir).size(), 2u);
  for (std::uint64_t index = 0; index < 5; ++index) {
    EXPECT_EQ(phases_of(index), (std::vector<std::string>{"converting", "done"})) << index;
  }
  const std::string answer = word::word_to_pdf_result_to_json(*result);
  EXPECT_NE(answer.find(R"("fontNotices":[{"code":"missing-font","font":"Cambria","replacement":"Caladea"}],)"
                        R"("fieldUpdate":{"enabled":true,"fields":2,"indexes":1,"skippedFields":0,"skippedIndexes":0,)"
                        R"("passes":2,"stabilized":true,"pages":1},"encrypted":false,"sourceHash":")"),
            std::string::npos)
      << answer;

  // A write that fails leaves no folder.
  events.clear();
  plan(Json::array({{{"pdf", {{"0", "valid"}}}, {"rows", {success(0)}}}}));
  // Makes the next write of a published PDF fail, so it is set right before the conversion it is
  // meant for.
  word::fail_next_publish_write_for_testing();
  auto failed = convert(request({document("c.docx").string()}));
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(failed->files[0].error, "word-render:output-path");
  EXPECT_EQ(folder_names(out_dir).size(), 2u);
  // A failure while publishing does send "done", unlike an input the driver left without a row.
  EXPECT_EQ(phases_of(0), (std::vector<std::string>{"converting", "done"}));
}

TEST_F(WordBatch, WithoutAnInterpreterNothingStarts) {
  // Both places to find an interpreter are closed: the python beside soffice is removed and PATH
  // points at an empty folder. The remembered result has to be cleared too, or an earlier find
  // would be used.
  fs::remove(office_dir / "python");
  const fs::path empty = home.tmp() / "empty-path";
  fs::create_directories(empty);
  home.set("PATH", empty.string());
  office::reset_libreoffice_python_cache_for_testing();
  auto result = convert(request({document("a.docx").string(), document("b.docx").string()}));
  ASSERT_TRUE(result) << result.error();
  // The command itself succeeds, and each file carries the error instead.
  for (const auto& file : result->files) EXPECT_EQ(file.error, "word-render:python-missing");
  // The "converting" events go out before the interpreter is looked for, and no "done" follows.
  EXPECT_EQ(phases_of(0), std::vector<std::string>{"converting"});
  expect_batch_folders_gone();
}

TEST(WordOutputName, FromTheSourceName) {
  EXPECT_EQ(word::word_output_file_name("Q3:report?.docx"), "Q3_report_.pdf");
  EXPECT_EQ(word::word_output_file_name(std::string(150, 'x') + ".docx"), std::string(100, 'x') + ".pdf");
  EXPECT_EQ(word::word_output_file_name(".hidden"), ".hidden.pdf");
  EXPECT_EQ(word::word_output_file_name(""), "document.pdf");
  EXPECT_EQ(word::word_output_file_name("a\x01\x7f" "b.doc"), "a__b.pdf");
  EXPECT_EQ(word::word_output_file_name("\xc2\x85" "\xe6\x8a\xa5\xe5\x91\x8a.docx"), "_\xe6\x8a\xa5\xe5\x91\x8a.pdf");
  EXPECT_EQ(word::word_output_file_name("\xff.docx"), "document.pdf");
  EXPECT_EQ(word::word_output_file_name("v1.2 notes.docx"), "v1.2 notes.pdf");
}

// What counts is where the marker starts. It is 5 bytes long, so with nothing after it the start
// is the last possible position, and each following byte moves it back by one. With 1023 bytes
// after it the start is the 1024th position from the end and is found; with 1024 it is not. A text
// that is nothing but the marker also passes.
TEST(PdfEofMarker, WithinTheLast1024Positions) {
  const std::string head = "%PDF-1.4 ";
  EXPECT_TRUE(word::find_pdf_eof_marker(head + "%%EOF"));
  EXPECT_TRUE(word::find_pdf_eof_marker(head + "%%EOF" + std::string(1023, ' ')));
  EXPECT_FALSE(word::find_pdf_eof_marker(head + "%%EOF" + std::string(1024, ' ')));
  EXPECT_FALSE(word::find_pdf_eof_marker(head + "%%EO"));
  EXPECT_TRUE(word::find_pdf_eof_marker("%%EOF"));
}

}  // namespace
