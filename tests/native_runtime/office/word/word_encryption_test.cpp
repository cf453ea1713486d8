// The Word batch's encryption and watermark steps: the real qpdf behind a
// logging wrapper, fake qpdf programs for every way a run can end, a failed
// final rename, and whole batches through the stand-in driver and the
// machine's Writer.
#include "native_runtime/office/word/encryption/word_encryption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "native_runtime/office/libreoffice/office_process.h"
#include "native_runtime/office/word/batch/word_batch.h"
#include "native_runtime/pdf/encrypt/pdf_encrypt.h"
#include "native_runtime/pdf/pdf_fixtures.h"
#include "office_fixtures.h"
#include "payload/base64.h"
#include "payload/json.h"
#include "support/eventually.h"
#include "support/fault_env.h"
#include "support/file_text.h"
#include "support/seams/office.h"
#include "support/seams/pdf.h"
#include "support/temp_home.h"
#include "text_pdf.h"
#include "word_documents.h"

namespace {

namespace fs = std::filesystem;
namespace word = native_runtime::office::word;
namespace office = native_runtime::office;
namespace conversion = native_runtime::core::conversion;
using payload::Json;
using pdf_test::FakeQpdf;
using test_support::folder_names;
using test_support::read_text;
using test_support::write_text;
using word_test::text_pdf;

// Tests search process lists and logged arguments for this exact text, so it has to be a phrase
// that would not turn up there by chance, in a path for instance. Its 13 bytes sit inside the
// accepted length range.
constexpr const char* kPassword = "correct horse";
// Read from the source tree and copied into each batch test's own folder under the name python.
const fs::path kFakeDriver = fs::path(PLOVARIX_SOURCE_DIR) / "tests/native_runtime/office/word/fixtures/fake_word_driver.py";

std::string hex_of(std::string_view text) { return office_test::hex_of(text); }

// Numbers from 1, so pages_named(3) gives "Page 1", "Page 2", "Page 3", one text for each page of
// the PDF built from it. A count of 0 gives an empty list.
std::vector<std::string> pages_named(int count, const std::string& word = "Page") {
  std::vector<std::string> texts;
  for (int page = 1; page <= count; ++page) texts.push_back(word + " " + std::to_string(page));
  return texts;
}

// The processes whose command line holds `text`, sampled until stopped.
class CommandLineWatch {
 public:
  // The thread starts in the constructor body, when the text and both flags are already
  // initialised, so its loop cannot read them too early.
  explicit CommandLineWatch(std::string text) : text_(std::move(text)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        // A sighting is latched and not cleared again, so one hit in one sample is enough.
        // Sampling about once a millisecond can miss a very short process, so a false result means
        // only that no sample saw the text.
        if (office_test::processes_mentioning(text_) > 0) seen_.store(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // Joins even when a test leaves early on a failed assertion, since destroying a thread that is
  // still joinable terminates the program.
  ~CommandLineWatch() { finish(); }
  // Can be called twice: the second call, from the destructor, finds nothing to join and returns
  // the same answer. The join comes before the read, so a hit in the last sample still counts.
  bool finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return seen_.load();
  }

 private:
  std::string text_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> seen_{false};
  std::thread thread_;
};

// Each test starts from one plain three-page PDF alone in its folder. That lets a check compare
// both the bytes and the folder listing to see whether a run left anything behind.
class WordEncryption : public ::testing::Test {
 protected:
  // Both overrides are global to the process and outlive the fixture, so they go back to their
  // defaults here even when a test stopped half way. Otherwise a short limit or a fixed owner
  // password would leak into the next test.
  void TearDown() override {
    native_runtime::pdf::set_qpdf_step_limit_for_testing(native_runtime::core::pdf_engine::kQpdfTimeLimit);
    native_runtime::pdf::set_owner_password_for_testing(std::nullopt);
  }
  // A refused preparation is recorded as a test failure and an empty plan is returned, so the
  // caller goes on rather than dereferencing an error.
  word::WordEncryptionPlan plan(payload::PdfEncryptPermissions permissions = {}) {
    auto prepared = word::prepare_word_encryption(fake.env(), {kPassword, permissions});
    EXPECT_TRUE(prepared) << prepared.error();
    if (!prepared) return {};
    return std::move(*prepared);
  }
  // Folds success and failure into one string, so a table row can expect either: a count of 5
  // becomes "pages 5", an error stays its own code.
  std::string error_of(const base::Result<std::uint64_t>& result) const {
    return result ? "pages " + std::to_string(*result) : result.error();
  }
  // The folder must list the PDF and nothing else, so a temporary file left after a failure is
  // caught as well as a changed byte.
  void expect_plain_untouched() {
    EXPECT_EQ(read_text(pdf), plain);
    EXPECT_EQ(folder_names(pdf.parent_path()), std::vector<std::string>{pdf.filename().string()});
  }

  // Declared first because the two members after it are built from it; it is also destroyed last,
  // after the fake program that lives in it.
  test_support::TempHome home{"word-encryption"};
  FakeQpdf fake{home};
  fs::path pdf = home.tmp() / "batch" / "outputs" / "0.pdf";
  std::string plain = text_pdf(pages_named(3));

  void SetUp() override {
    fs::create_directories(pdf.parent_path());
    write_text(pdf, plain);
  }
};

TEST_F(WordEncryption, PreparationRefusals) {
  fake.install("exit 0");
  // Returns the word "prepared" or the error code, so each case below is one string comparison.
  const auto code = [&](std::string password, payload::PdfEncryptPermissions permissions = {}) {
    auto prepared = word::prepare_word_encryption(fake.env(), {std::move(password), permissions});
    return prepared ? std::string("prepared") : prepared.error();
  };
  // Seven characters are one below the minimum of eight.
  EXPECT_EQ(code("1234567"), "word-render:encryption-password-too-short");
  // Eight accented letters of two bytes each, 16 bytes in UTF-8, show that text outside ASCII is
  // accepted.
  EXPECT_EQ(code("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), "prepared");
  // The upper bound lies between these two cases: 128 bytes are refused and 127 pass.
  EXPECT_EQ(code(std::string(128, 'x')), "word-render:encryption-password-too-long");
  EXPECT_EQ(code(std::string(127, 'x')), "prepared");
  // The later qpdf runs read the password as one line of standard input, so a line break inside it
  // would cut it short.
  EXPECT_EQ(code("pass\nword"), "word-render:encryption-password-unsupported");
  payload::PdfEncryptPermissions medium;
  medium.printing = std::string("medium");
  EXPECT_EQ(code(kPassword, medium), "word-render:encryption-permissions");
  // Turning accessibility off is refused outright, not quietly ignored.
  payload::PdfEncryptPermissions hidden;
  hidden.content_accessibility = false;
  EXPECT_EQ(code(kPassword, hidden), "word-render:encryption-permissions");
  payload::PdfEncryptPermissions low;
  low.printing = std::string("lowResolution");
  EXPECT_EQ(code(kPassword, low), "prepared");
  // Must stay last, as the cases that expect "prepared" need the program in place. The password
  // and default permissions are valid here, so only the missing program can cause the refusal.
  fs::remove(fake.program());
  EXPECT_EQ(code(kPassword), "word-render:encryption-engine");
}

TEST_F(WordEncryption, FourQpdfRunsWithEverySecretOnStandardInput) {
  fake.install_logging_wrapper();
  payload::PdfEncryptPermissions permissions;
  permissions.printing = std::string("lowResolution");
  permissions.copying = false;
  // A fixed owner password makes the argument list below predictable to the last character. It is
  // set before the plan is made and before the encryption runs.
  const std::string owner(64, 'a');
  native_runtime::pdf::set_owner_password_for_testing(owner);
  const auto prepared = plan(permissions);
  // Watches from before the first run until the encryption returns. It looks for the plain
  // password only; the hexadecimal form is covered by the recorded arguments, where the encryption
  // run shows nothing but "@-".
  CommandLineWatch watch(kPassword);
  auto encrypted = word::encrypt_word_pdf(fake.env(), prepared, pdf);
  EXPECT_FALSE(watch.finish());
  ASSERT_TRUE(encrypted) << encrypted.error();
  EXPECT_EQ(*encrypted, 3u);

  // The encrypted copy is written beside the plain PDF, so the final step can be a rename within
  // one folder.
  const fs::path temporary = pdf.parent_path() / "0.encrypted.pdf";
  const auto runs = fake.runs();
  // In order: count the pages of the plain PDF, encrypt, check the result, count the pages of the
  // result.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"--show-npages", pdf.string()}));
  // With "@-" qpdf takes its arguments from standard input, one per line, which keeps both
  // passwords out of the process list.
  EXPECT_EQ(runs[1], std::vector<std::string>{"@-"});
  // Traces the permissions to options: lowResolution printing becomes --print=low and copying
  // false becomes --extract=n, while the untouched defaults all become y. The passwords go in as
  // hexadecimal, matching the hex-bytes mode, and the output path is the last line.
  EXPECT_EQ(office_test::lines_of(fake.stdin_of(1)),
            (std::vector<std::string>{"--warning-exit-0", "--password-mode=hex-bytes", "--encrypt", hex_of(kPassword),
                                      hex_of(owner), "256", "--print=low", "--extract=n", "--modify-other=y",
                                      "--annotate=y", "--form=y", "--accessibility=y", "--assemble=y", "--",
                                      pdf.string(), temporary.string()}));
  EXPECT_EQ(runs[2], (std::vector<std::string>{"--password-mode=unicode", "--password-file=-", "--check",
                                               temporary.string()}));
  // The password is ended by a newline, as qpdf reads the first line of the password file, here
  // standard input.
  EXPECT_EQ(fake.stdin_of(2), std::string(kPassword) + "\n");
  EXPECT_EQ(runs[3], (std::vector<std::string>{"--password-mode=unicode", "--password-file=-", "--show-npages",
                                               temporary.string()}));
  EXPECT_EQ(fake.stdin_of(3), std::string(kPassword) + "\n");
  // The temporary name is gone because it was renamed over the plain PDF.
  EXPECT_EQ(folder_names(pdf.parent_path()), std::vector<std::string>{"0.pdf"});
  for (const auto& run : runs) {
    for (const auto& argument : run) EXPECT_EQ(argument.find(kPassword), std::string::npos) << argument;
  }

  // The real qpdf reads it back: it needs the password and keeps the permissions.
  os::SpawnOptions asks_password;
  // Calls the installed qpdf directly instead of the logging wrapper, so the result is judged
  // without the code under test.
  asks_password.program = "/usr/bin/qpdf";
  asks_password.args = {"--requires-password", pdf.string()};
  auto asked = os::run_with_deadline(std::move(asks_password), std::chrono::seconds(60));
  ASSERT_TRUE(asked && asked->status);
  // For --requires-password, exit code 0 means that a password is needed to open the file; a PDF
  // that is not encrypted would give 2.
  EXPECT_EQ(asked->status->code, 0);
  const std::string shown = office_test::run_program(
      "/usr/bin/qpdf", {"--password-mode=unicode", "--password-file=-", "--show-encryption", pdf.string()},
      home.home(), std::string(kPassword) + "\n");
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
  EXPECT_NE(shown.find("file encryption method: AESv3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  // Copying was denied, yet extraction for accessibility stays allowed: the two are separate
  // permissions.
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extract for accessibility: allowed"), std::string::npos) << shown;
}

TEST_F(WordEncryption, HowEachRunCanEnd) {
  // $1 tells the run: the first count, the encryption, the check, the second count.
  const auto fake_qpdf = [&](const std::string& first, const std::string& encrypt, const std::string& check,
                             const std::string& second) {
    // The encryption branch takes the last line of its input as the output path. The last branch
    // first drains standard input, so the parent can finish writing the password, then tells the
    // check from the second count by the third argument, which follows the two password options.
    fake.install("case \"$1\" in\n"
                 "  --show-npages) " + first + ";;\n"
                 "  @-) out=$(tail -n 1); " + encrypt + ";;\n"
                 "  *) cat > /dev/null; case \"$3\" in --check) " + check + ";; *) " + second + ";; esac;;\n"
                 "esac");
  };
  const std::string copy = "cp '" + pdf.string() + "' \"$out\"";
  // A sleep length that contains this process's id, such as 451234.5 seconds for id 1234. It
  // outlasts the limits used here and can be picked out of the process list without matching
  // another test run.
  const std::string marker = "45" + std::to_string(::getpid()) + ".5";
  // Each row sets what the four runs do and the answer expected. A count of " +5 " is read as 5,
  // while blank, "-1" and a lone "+" are failures. 0 and 201 are readable but refused as page
  // counts. A second count of "005" fails against 5. An empty output file and an output that was
  // not written at all give different codes, and a failing exit code counts even when the output
  // exists.
  const struct {
    std::string first, encrypt, check, second, answer;
  } rows[] = {
      {"echo ' +5 '", copy, "exit 0", "echo 5", "pages 5"},
      {"echo 201", copy, "exit 0", "echo 201", "word-render:encryption-pages"},
      {"echo 0", copy, "exit 0", "echo 0", "word-render:encryption-pages"},
      {"echo", copy, "exit 0", "echo 5", "word-render:encryption-failed"},
      {"echo -1", copy, "exit 0", "echo 5", "word-render:encryption-failed"},
      {"echo +", copy, "exit 0", "echo 5", "word-render:encryption-failed"},
      {"echo 5", copy, "exit 0", "echo 005", "word-render:encryption-failed"},
      {"echo 5", ": > \"$out\"", "exit 0", "echo 5", "word-render:output-too-large"},
      {"echo 5", "exit 0", "exit 0", "echo 5", "word-render:encryption-failed"},
      {"echo 5", copy + "; exit 2", "exit 0", "echo 5", "word-render:encryption-failed"},
      {"echo 5", copy, "exit 2", "echo 5", "word-render:encryption-failed"},
      {"echo 5", copy, "exit 0", "exit 3", "word-render:encryption-failed"},
      {"echo 5", copy, "exit 0", "exec sleep " + marker, "word-render:timeout"},
  };
  // Short enough that the sleeping row times out quickly, long enough for the small shell commands
  // of the other rows.
  native_runtime::pdf::set_qpdf_step_limit_for_testing(std::chrono::milliseconds(1500));
  // Preparation only needs a program to be there. The one plan then serves all rows while the
  // script is replaced for each.
  fake.install("exit 0");
  const auto prepared = plan();
  // Held to the end of the test, so the stop requested further down falls within a running
  // conversion.
  auto guard = conversion::begin_conversion();
  for (const auto& row : rows) {
    fake_qpdf(row.first, row.encrypt, row.check, row.second);
    EXPECT_EQ(error_of(word::encrypt_word_pdf(fake.env(), prepared, pdf)), row.answer) << row.first << row.second;
    // Success replaces the file, so the plain PDF is written back for the next row. Failures must
    // have left it alone, which is checked instead of repaired.
    if (row.answer == "pages 5") {
      write_text(pdf, plain);
    } else {
      expect_plain_untouched();
    }
    // The script uses exec, so the shell turns into the sleep itself and a killed run leaves no
    // process with the marker behind.
    EXPECT_EQ(office_test::processes_mentioning(marker), 0);
  }

  // A cancel while the last run sleeps.
  const fs::path started = fake.log_dir() / "last-run";
  // The file is touched just before the sleep, which tells the test that the last of the four runs
  // has been reached.
  fake_qpdf("echo 5", copy, "exit 0", "touch '" + started.string() + "'; exec sleep " + marker);
  // Back to the normal limit, or the short one could expire first and give a timeout instead of a
  // cancellation.
  native_runtime::pdf::set_qpdf_step_limit_for_testing(native_runtime::core::pdf_engine::kQpdfTimeLimit);
  std::optional<base::Result<std::uint64_t>> answer;
  std::thread runner([&] { answer = word::encrypt_word_pdf(fake.env(), prepared, pdf); });
  // Waits for both signs: the file shows that the script is in its last run, the nonzero process
  // id shows that there is a registered child for the kill below to take.
  ASSERT_TRUE(test_support::eventually(
      [&] { return fs::exists(started) && conversion::CONVERSION_CHILD_PID.load() != 0; }));
  // The stop is requested before the child is killed. In the other order the runner could wake to
  // a dead child with no stop set and take it for a failed run.
  conversion::request_conversion_stop();
  os::kill_process_tree(conversion::take_conversion_child());
  // The answer is written by the other thread, so it may be read only after the join.
  runner.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(error_of(*answer), "word-render:cancelled");
  expect_plain_untouched();
}

TEST_F(WordEncryption, ThroughASiblingOfItsOwnName) {
  fake.install_logging_wrapper();
  const fs::path final_pdf = pdf.parent_path() / "report.final.pdf";
  fs::rename(pdf, final_pdf);
  auto encrypted = word::encrypt_word_pdf(fake.env(), plan(), final_pdf);
  ASSERT_TRUE(encrypted) << encrypted.error();
  // Only the last extension is split off: report.final.pdf goes through report.final.encrypted.pdf
  // and keeps the inner dot. The path is read from the last line of the encryption run's input.
  EXPECT_EQ(office_test::lines_of(fake.stdin_of(1)).back(), (pdf.parent_path() / "report.final.encrypted.pdf").string());
  EXPECT_EQ(folder_names(pdf.parent_path()), std::vector<std::string>{"report.final.pdf"});
}

TEST_F(WordEncryption, AFailedReplacementKeepsThePlainPdf) {
  fake.install("exec /usr/bin/qpdf \"$@\"");
  test_support::FaultEnv env(fake.env());
  // Only the first rename made through this environment fails. The plan below is prepared with the
  // unwrapped environment and so cannot use the fault up.
  env.inject(test_support::FaultEnv::Op::Rename, 1, test_support::FaultEnv::Fault::Io);
  const auto prepared = plan();
  auto encrypted = word::encrypt_word_pdf(env, prepared, pdf);
  EXPECT_EQ(error_of(encrypted), "word-render:encryption-failed");
  // Proves that the error came from the injected rename and not from an earlier step that happened
  // to give the same code.
  EXPECT_TRUE(env.fired());
  expect_plain_untouched();
}

// Whole batches: the stand-in driver (or the machine's Writer) and qpdf
// found beside the test's own executable.
class WordBatchSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out_dir);
    fs::create_directories(office_dir);
    write_text(office_dir / "soffice", "#!/bin/sh\nexit 0\n");
    fs::permissions(office_dir / "soffice", fs::perms::owner_all);
    fs::copy_file(kFakeDriver, office_dir / "python");
    fs::permissions(office_dir / "python", fs::perms::owner_all);
  }
  base::Result<word::WordConversionResult> convert(word::WordToPdfRequest request, std::string soffice = {}) {
    office::LibreOfficeRuntimeStatus status;
    status.available = true;
    status.command = soffice.empty() ? (office_dir / "soffice").string() : soffice;
    status.source = "PATH";
    status.version = "LibreOffice 7.4.7.2 test";
    request.output_dir = out_dir.string();
    if (request.job_id.empty()) request.job_id = "Job-1";
    return word::convert_word_to_pdf(base::Runtime::global(), fake.env(), std::move(request), [status] { return status; },
                                     [this](std::string_view, std::string_view payload) -> base::Status {
                                       // Allows the callback to arrive on another thread. The
                                       // tests look at the events only after the conversion has
                                       // returned.
                                       std::lock_guard lock(events_mutex);
                                       events.push_back(Json::parse(payload));
                                       return {};
                                     });
  }
  // The stand-in driver copies `files` (in input order) as the rendered PDFs.
  void driver_renders(const std::vector<fs::path>& files) {
    // Two files a and b become the map "0" to "file:a" and "1" to "file:b", plus one success row
    // per index. The outer list holds this as its single entry. It is passed in the environment,
    // so call this before convert; a later call replaces the earlier plan.
    Json pdfs = Json::object();
    Json rows = Json::array();
    for (std::size_t index = 0; index < files.size(); ++index) {
      pdfs[std::to_string(index)] = "file:" + files[index].string();
      rows.push_back({{"index", index}, {"status", "success"}, {"code", nullptr}});
    }
    fake.env().set_variable("FAKE_PLAN", Json::array({{{"pdf", pdfs}, {"rows", rows}}}).dump());
  }
  fs::path rendered(const std::string& name, int pages, const std::string& word = "Page") {
    const fs::path path = home.tmp() / "rendered" / name;
    fs::create_directories(path.parent_path());
    write_text(path, text_pdf(pages_named(pages, word)));
    return path;
  }
  fs::path source(const std::string& name) {
    const fs::path path = home.documents() / name;
    write_text(path, "PK a document");
    return path;
  }
  word::WordToPdfRequest request(const std::vector<fs::path>& inputs) const {
    word::WordToPdfRequest request;
    for (const auto& input : inputs) request.input_paths.push_back(input.string());
    return request;
  }
  // By default the stamp is a one-page PDF reading DRAFT, the word the tests later look for in the
  // text of each page.
  static payload::WordWatermarkInput watermark(const std::string& pages, std::string pdf = text_pdf({"DRAFT"})) {
    return {payload::encode_base64_standard({reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()}), pages};
  }
  static std::string error_of(const base::Result<word::WordConversionResult>& result) {
    return result ? std::string("<converted>") : result.error();
  }
  // First and last page are the same number, so the text returned belongs to that page alone.
  std::string page_text(const fs::path& file, int page) const {
    return office_test::run_program("pdftotext", {"-f", std::to_string(page), "-l", std::to_string(page), file.string(), "-"},
                                    home.home());
  }
  // Searches the whole temporary home, so intermediate PDFs and batch folders are found wherever a
  // step might have put them.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".encrypted.pdf") || name.ends_with(".watermarked.pdf") || name.starts_with("pv-word-batch-")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }

  test_support::TempHome home{"word-batch-steps"};
  FakeQpdf fake{home};
  fs::path out_dir = home.documents() / "T";
  fs::path office_dir = home.tmp() / "lo";
  std::mutex events_mutex;
  std::vector<Json> events;
};

TEST_F(WordBatchSteps, RefusalsBeforeAnythingIsStaged) {
  fake.install("exec /usr/bin/qpdf \"$@\"");
  const fs::path input = source("a.docx");
  // Builds a fresh batch for each case, so no case inherits options from the one before.
  const auto refused = [&](std::optional<payload::WordWatermarkInput> mark,
                           std::optional<payload::WordEncryptionInput> encryption) {
    auto batch = request({input});
    batch.watermark = std::move(mark);
    batch.encryption = std::move(encryption);
    return error_of(convert(std::move(batch)));
  };
  // A stamp must have exactly one page, so this two-page PDF is refused.
  std::string two_pages = text_pdf({"A", "B"});
  std::string unpadded = watermark("").pdf_base64;
  while (unpadded.ends_with("=")) unpadded.pop_back();
  // Makes sure the length is not a multiple of four. Text that had padding is already short once
  // it is stripped; text that had none, say 100 characters, would still be valid, so one more is
  // dropped to leave 99.
  if (unpadded.size() % 4 == 0) unpadded.pop_back();
  EXPECT_EQ(refused(watermark("", two_pages), std::nullopt), "word-render:watermark-options");
  EXPECT_EQ(refused(payload::WordWatermarkInput{unpadded, ""}, std::nullopt), "word-render:watermark-options");
  // Page numbers start at 1, so "0" selects nothing valid, and "1-2-3" is not a range. Neither
  // needs a document to be judged.
  EXPECT_EQ(refused(watermark("0"), std::nullopt), "word-render:watermark-pages");
  EXPECT_EQ(refused(watermark("1-2-3"), std::nullopt), "word-render:watermark-pages");
  EXPECT_EQ(refused(std::nullopt, payload::WordEncryptionInput{"1234567", {}}),
            "word-render:encryption-password-too-short");
  EXPECT_EQ(refused(std::nullopt, payload::WordEncryptionInput{std::string(128, 'x'), {}}),
            "word-render:encryption-password-too-long");
  EXPECT_EQ(refused(std::nullopt, payload::WordEncryptionInput{"pass\nword", {}}),
            "word-render:encryption-password-unsupported");
  payload::PdfEncryptPermissions medium;
  medium.printing = std::string("medium");
  EXPECT_EQ(refused(std::nullopt, payload::WordEncryptionInput{kPassword, medium}),
            "word-render:encryption-permissions");
  // The watermark is checked first.
  EXPECT_EQ(refused(watermark("0"), payload::WordEncryptionInput{"short", {}}), "word-render:watermark-pages");
  // Removed only after the cases that need qpdf. The two steps name the same missing program with
  // codes of their own.
  fs::remove(fake.program());
  EXPECT_EQ(refused(std::nullopt, payload::WordEncryptionInput{kPassword, {}}), "word-render:encryption-engine");
  EXPECT_EQ(refused(watermark(""), std::nullopt), "word-render:watermark-engine");
  // The refusals came before the first event, the first temporary file and the first output.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(folder_names(out_dir).empty());
}

TEST_F(WordBatchSteps, ASelectionTooLongForOneDocument) {
  fake.install_logging_wrapper();
  driver_renders({rendered("four.pdf", 4), rendered("six.pdf", 6)});
  auto batch = request({source("four.docx"), source("six.docx")});
  // Page 5 is a well-formed selection, so the batch starts; whether it fits is known only per
  // document. The four-page file fails alone and the six-page file is still converted.
  batch.watermark = watermark("5");
  auto result = convert(std::move(batch));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->files[0].error, "word-render:watermark-pages");
  EXPECT_FALSE(result->files[0].watermark_pages);
  EXPECT_EQ(result->files[1].status, "success") << result->files[1].error.value_or("");
  EXPECT_EQ(result->files[1].watermark_pages, 1u);
  const fs::path six = *result->files[1].output_path;
  // Page 4 is checked too, so stamping the wrong pages would not pass.
  EXPECT_NE(page_text(six, 5).find("DRAFT"), std::string::npos);
  EXPECT_EQ(page_text(six, 4).find("DRAFT"), std::string::npos);

  // A blank selection stamps every page, with no target list.
  const std::size_t earlier_runs = fake.runs().size();
  driver_renders({rendered("four.pdf", 4)});
  auto blank = request({source("all.docx")});
  blank.watermark = watermark("  ");
  auto stamped = convert(std::move(blank));
  ASSERT_TRUE(stamped) << stamped.error();
  EXPECT_EQ(stamped->files[0].watermark_pages, 4u);
  for (int page = 1; page <= 4; ++page) {
    EXPECT_NE(page_text(*stamped->files[0].output_path, page).find("DRAFT"), std::string::npos) << page;
  }
  // Without this flag the loop would also pass if no overlay run had been logged.
  bool overlaid = false;
  const auto runs = fake.runs();
  for (std::size_t at = earlier_runs; at < runs.size(); ++at) {
    const auto& run = runs[at];
    if (run.size() < 2 || run[1] != "--overlay") continue;
    overlaid = true;
    for (const auto& argument : run) EXPECT_FALSE(argument.starts_with("--to=")) << argument;
  }
  EXPECT_TRUE(overlaid);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(WordBatchSteps, StampedThenEncrypted) {
  fake.install_logging_wrapper();
  // One document fits the page limit of the encryption and the other, with 201 pages, does not.
  driver_renders({rendered("three.pdf", 3), rendered("many.pdf", 201)});
  auto batch = request({source("three.docx"), source("many.docx")});
  batch.watermark = watermark("1");
  batch.encryption = payload::WordEncryptionInput{kPassword, {}};
  auto result = convert(std::move(batch));
  ASSERT_TRUE(result) << result.error();
  const auto& done = result->files[0];
  EXPECT_EQ(done.status, "success") << done.error.value_or("");
  EXPECT_TRUE(done.encrypted);
  EXPECT_EQ(done.watermark_pages, 1u);
  EXPECT_EQ(done.page_count, 3u);
  // The many-page document: stamped, then refused by the encryption.
  const auto& refused = result->files[1];
  EXPECT_EQ(refused.error, "word-render:encryption-pages");
  EXPECT_FALSE(refused.encrypted);
  EXPECT_FALSE(refused.watermark_pages);
  // The stamped but unencrypted PDF must not be published in place of the encrypted one; the
  // output folder therefore holds only the first document.
  EXPECT_FALSE(refused.output_path);
  EXPECT_EQ(folder_names(out_dir).size(), 1u);

  // The stamp's runs come before the four of the encryption.
  std::vector<std::string> firsts;
  // Keeps the first two arguments of each run, as --overlay comes second, after the input path.
  // The encryption run has the single argument "@-" and can be matched whole.
  for (const auto& run : fake.runs()) firsts.push_back(run.empty() ? "" : run[0] + (run.size() > 1 ? " " + run[1] : ""));
  const auto overlay = std::find_if(firsts.begin(), firsts.end(), [](const std::string& s) {
    return s.find("--overlay") != std::string::npos;
  });
  const auto encrypt = std::find(firsts.begin(), firsts.end(), "@-");
  ASSERT_NE(overlay, firsts.end());
  ASSERT_NE(encrypt, firsts.end());
  // Compares the first stamp with the first encryption in the log of the whole batch.
  EXPECT_LT(overlay, encrypt);
  EXPECT_TRUE(leftovers().empty());
  // The published PDF opens only with the password.
  const std::string shown = office_test::run_program(
      "/usr/bin/qpdf", {"--password-mode=unicode", "--password-file=-", "--show-encryption", *done.output_path},
      home.home(), std::string(kPassword) + "\n");
  EXPECT_NE(shown.find("R = 6"), std::string::npos) << shown;
}

TEST_F(WordBatchSteps, TheMachinesWriterWithBothSteps) {
  fake.install("exec /usr/bin/qpdf \"$@\"");
  // Limits the search path to the system folders, so the installed programs are used.
  fake.env().set_variable("PATH", "/usr/bin:/bin");
  office::reset_libreoffice_python_cache_for_testing();
  const fs::path three = home.documents() / "three.docx";
  // One paragraph per page, so Writer should produce exactly three pages here and four from the
  // next document.
  word_test::write_docx(three, pages_named(3, "Section"), home.home());
  const fs::path four = home.documents() / "four.docx";
  word_test::write_docx(four, pages_named(4, "Section"), home.home());

  auto encrypted = request({three});
  payload::PdfEncryptPermissions permissions;
  permissions.printing = std::string("lowResolution");
  permissions.copying = false;
  encrypted.encryption = payload::WordEncryptionInput{kPassword, permissions};
  auto result = convert(std::move(encrypted), "/usr/bin/soffice");
  ASSERT_TRUE(result) << result.error();
  const auto& file = result->files[0];
  ASSERT_EQ(file.status, "success") << file.error.value_or("");
  EXPECT_TRUE(file.encrypted);
  EXPECT_EQ(file.page_count, 3u);
  os::SpawnOptions asks_password;
  asks_password.program = "/usr/bin/qpdf";
  asks_password.args = {"--requires-password", *file.output_path};
  auto asked = os::run_with_deadline(std::move(asks_password), std::chrono::seconds(60));
  ASSERT_TRUE(asked && asked->status);
  EXPECT_EQ(asked->status->code, 0);
  const std::string shown = office_test::run_program(
      "/usr/bin/qpdf", {"--password-mode=unicode", "--password-file=-", "--show-encryption", *file.output_path},
      home.home(), std::string(kPassword) + "\n");
  EXPECT_NE(shown.find("file encryption method: AESv3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;

  auto stamped = request({four});
  // The range includes both ends, so two of the four pages are stamped while the page count stays
  // 4.
  stamped.watermark = watermark("2-3");
  auto marked = convert(std::move(stamped), "/usr/bin/soffice");
  ASSERT_TRUE(marked) << marked.error();
  const auto& page_file = marked->files[0];
  ASSERT_EQ(page_file.status, "success") << page_file.error.value_or("");
  EXPECT_EQ(page_file.watermark_pages, 2u);
  EXPECT_EQ(page_file.page_count, 4u);
  for (int page = 1; page <= 4; ++page) {
    // All four pages are compared with the selection, so both a missing stamp and one on page 1 or
    // 4 fail.
    const bool drafted = page_text(*page_file.output_path, page).find("DRAFT") != std::string::npos;
    EXPECT_EQ(drafted, page == 2 || page == 3) << page;
  }
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
