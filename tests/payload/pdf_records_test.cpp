/*
 * Checks how JSON requests become qpdf encryption options, Word encryption settings and a plan for
 * exporting PDF pages as images. The work has two stages: a reader turns JSON into a record and
 * reports wrong shapes or types, then a check applies the value rules and reports short codes such
 * as "pdf-to-image:invalid-mode". Tests therefore feed the check with records that read without
 * error. One test runs the real qpdf program to confirm that the options have the intended effect.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "payload/command_args.h"
#include "payload/pdf_permissions.h"
#include "payload/pdf_to_image_request.h"
#include "records_support.h"

// POSIX leaves the declaration of environ to the program; run passes it on so that the child gets
// the same environment.
extern char** environ;

namespace {

using namespace records_test;
using payload::PdfEncryptPermissions;
using payload::PdfToImageExportRequest;

// The order matters, because the lists are compared whole and some tests pick an option by index:
// 0 is printing and 5 is accessibility.
const std::vector<std::string> kAllAllowed{"--print=full", "--extract=y",       "--modify-other=y", "--annotate=y",
                                           "--form=y",     "--accessibility=y", "--assemble=y"};

// Takes permissions through both stages, from JSON to record to qpdf options. A failure in either
// stage is recorded against the input text and gives an empty list.
std::vector<std::string> args_of(std::string_view permissions) {
  auto read = payload::read_pdf_encrypt_permissions(parse(permissions));
  EXPECT_TRUE(read) << permissions << ": " << (read ? "" : read.error());
  if (!read) return {};
  auto args = payload::qpdf_permission_options(*read);
  EXPECT_TRUE(args) << permissions;
  return args ? *args : std::vector<std::string>{};
}

TEST(PdfPermissions, DefaultsAndOrder) {
  EXPECT_EQ(args_of("{}"), kAllAllowed);
  EXPECT_EQ(args_of("[]"), kAllAllowed);
  // A printing value of false becomes "none", the unknown key is ignored, and the permissions not
  // named stay allowed.
  EXPECT_EQ(args_of(R"({"printing":false,"copying":false,"zzz":[1]})"),
            (std::vector<std::string>{"--print=none", "--extract=n", "--modify-other=y", "--annotate=y", "--form=y",
                                      "--accessibility=y", "--assemble=y"}));
  // An array fills the record by position, and the record's order is not the option order: the
  // second element is false, yet the second option, --extract, comes out as y.
  EXPECT_EQ(args_of(R"(["lowResolution",false,true,false,true,false,false])"),
            (std::vector<std::string>{"--print=low", "--extract=y", "--modify-other=n", "--annotate=n", "--form=y",
                                      "--accessibility=n", "--assemble=n"}));
  EXPECT_EQ(args_of(R"({"printing":"highResolution"})")[0], "--print=full");
  // Keys are visited in ascending order and the later of two equal keys wins.
  EXPECT_EQ(args_of(R"({"printing":true,"printing":"lowResolution"})")[0], "--print=low");
}

TEST(PdfPermissions, ReaderFailures) {
  const Case cases[] = {
      {R"({"printing":null})", "data did not match any variant of untagged enum PdfEncryptPrintingPermission"},
      {R"({"printing":1})", "data did not match any variant of untagged enum PdfEncryptPrintingPermission"},
      {R"({"copying":null})", "invalid type: null, expected a boolean"},
      {R"({"modifying":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {"[true,true,true,true,true,true,true,true]", "invalid length 8, expected fewer elements in array"},
      {"[true,1]", "invalid type: integer `1`, expected a boolean"},
      {"5", "invalid type: integer `5`, expected struct PdfEncryptPermissions"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<PdfEncryptPermissions>(c.input), c.expected) << c.input;
  // A key that is present but null gets the reader's message, while an absent key gets the
  // "missing required key" text. Both are prefixed with the argument and command names.
  const Json args = parse(R"({"permissions":null})");
  EXPECT_EQ(payload::parse_pdf_permissions(&args).error(),
            "invalid args `permissions` for command `encrypt_pdf`: invalid type: null, expected struct "
            "PdfEncryptPermissions");
  const Json none = parse("{}");
  EXPECT_EQ(payload::parse_pdf_permissions(&none).error(),
            "invalid args `permissions` for command `encrypt_pdf`: command encrypt_pdf missing required key permissions");
}

TEST(PdfPermissions, UnknownLevelFailsWhenEncrypting) {
  // The reader accepts any string as a printing level, and the spelling is checked only when
  // options are built. Level names are case-sensitive, so "LowResolution" reads well and then
  // fails. Word encryption reports the same problem under its own code.
  auto read = payload::read_pdf_encrypt_permissions(parse(R"({"printing":"LowResolution"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(payload::qpdf_permission_options(*read).error(), "pdf-encrypt:invalid-permissions");
  payload::WordEncryptionInput word{"password1", *read};
  EXPECT_EQ(payload::prepare_word_encryption(word).error(), "word-render:encryption-permissions");
}

TEST(PdfPermissions, PasswordChecks) {
  // The minimum of 8 counts characters, not bytes: seven two-byte letters make 14 bytes and are
  // still too short. Line breaks are refused, whereas the tab tested below is accepted.
  const Case cases[] = {
      {"1234567", "pdf-encrypt:password-too-short"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "pdf-encrypt:password-too-short"},  // 7 characters, 14 bytes
      {"abc\ndefgh", "pdf-encrypt:password-unsupported"},
      {"abc\rdefgh", "pdf-encrypt:password-unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(payload::validate_pdf_password(c.input).error(), c.expected) << c.input;
  // The explicit length of 9 keeps the bytes after NUL. Built from the bare literal, the string
  // would end at "abcd" and fail for being too short instead.
  EXPECT_EQ(payload::validate_pdf_password(std::string("abcd\0efgh", 9)).error(), "pdf-encrypt:password-unsupported");
  EXPECT_TRUE(payload::validate_pdf_password("12345678"));
  EXPECT_TRUE(payload::validate_pdf_password("abc\tdefgh"));
  // The upper bound is inclusive: 127 characters pass and 128 fail.
  EXPECT_TRUE(payload::validate_pdf_password(std::string(127, 'a')));
  EXPECT_EQ(payload::validate_pdf_password(std::string(128, 'a')).error(), "pdf-encrypt:password-too-long");
}

TEST(WordEncryption, ReaderAndChecks) {
  // Unlike the permissions record, this one refuses unknown keys. The password is required;
  // permissions may be left out but may not be null.
  const Case cases[] = {
      {R"({"password":"x","permissions":null})", "invalid type: null, expected struct PdfEncryptPermissions"},
      {R"({"password":"x","zzz":1})", "unknown field `zzz`, expected `password` or `permissions`"},
      {R"({"permissions":{}})", "missing field `password`"},
      {"[]", "invalid length 0, expected struct WordEncryptionInput with 2 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<payload::WordEncryptionInput>(c.input), c.expected) << c.input;
  // One element is enough in the array form, because the missing permissions fall back to their
  // defaults, which allow everything.
  auto input = payload::read_word_encryption_input(parse(R"(["secret-pass"])"));
  ASSERT_TRUE(input);
  EXPECT_EQ(payload::prepare_word_encryption(*input).value(), kAllAllowed);
  // The same record is reused with a new password each time, so the permissions stay valid and the
  // password alone decides the code.
  input->password = "short";
  EXPECT_EQ(payload::prepare_word_encryption(*input).error(), "word-render:encryption-password-too-short");
  input->password = std::string(128, 'p');
  EXPECT_EQ(payload::prepare_word_encryption(*input).error(), "word-render:encryption-password-too-long");
  // This password has 11 characters, so its length is fine and the line break is what gets it
  // refused.
  input->password = "line\nbreak!";
  EXPECT_EQ(payload::prepare_word_encryption(*input).error(), "word-render:encryption-password-unsupported");
  // Denying accessibility is well-formed input, so the reader accepts it; the refusal comes from
  // the Word check.
  auto denied = payload::read_word_encryption_input(parse(R"({"password":"secret-pass","permissions":{"contentAccessibility":false}})"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(payload::prepare_word_encryption(*denied).error(), "word-render:encryption-permissions");
  // The same permissions are accepted by PDF encryption.
  EXPECT_EQ(payload::qpdf_permission_options(denied->permissions).value()[5], "--accessibility=n");
}

// Runs a program with an argument array and gives its exit code and output.
std::pair<int, std::string> run(const std::vector<std::string>& argv) {
  // The child writes into fds[1] and this process reads from fds[0].
  int fds[2];
  // An exit code of -1 stands for a failed pipe, a failed start or a child ended by a signal. It
  // cannot clash with a real exit status, which is never negative here.
  if (::pipe(fds) != 0) return {-1, ""};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output and standard error share the pipe, so error text from the program also shows
  // up in the test's failure message.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  // posix_spawnp wants pointers to non-const char and a null pointer at the end of the array. The
  // pointers refer to the strings in argv, which outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The p variant looks the program up in PATH. It returns an error number instead of setting
  // errno, so rc is kept and examined after the pipe has been dealt with.
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  // This process has just closed its own write end; otherwise read would never report end of file.
  // The output is drained before waiting, because a child that fills the pipe would block and
  // never exit.
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // After a failed start there is no child to wait for. The test comes this late so that both pipe
  // ends are closed on this path too.
  if (rc != 0) return {-1, output};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // WEXITSTATUS has meaning only when the child exited normally, hence the check with WIFEXITED.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(PdfPermissions, QpdfAppliesTheOptions) {
  // A program that cannot be found gives a nonzero code from run, so the test is skipped rather
  // than failed on such machines.
  if (run({"qpdf", "--version"}).first != 0) GTEST_SKIP() << "qpdf is not installed";
  TempDir dir;
  const std::string plain = (dir.path() / "plain.pdf").string();
  const std::string locked = (dir.path() / "locked.pdf").string();
  // A document without pages is enough, since only its encryption settings are inspected.
  ASSERT_EQ(run({"qpdf", "--empty", plain}).first, 0);
  auto permissions = payload::read_pdf_encrypt_permissions(parse(R"({"printing":"lowResolution","copying":false,"annotating":false})"));
  ASSERT_TRUE(permissions);
  auto options = payload::qpdf_permission_options(*permissions);
  ASSERT_TRUE(options);
  // qpdf expects the user password, the owner password and the key length right after --encrypt.
  // The permission options follow, and "--" closes that group before the input and output files.
  std::vector<std::string> argv{"qpdf", "--encrypt", "user-pass", "owner-pass", "256"};
  argv.insert(argv.end(), options->begin(), options->end());
  argv.insert(argv.end(), {"--", plain, locked});
  auto [code, output] = run(argv);
  ASSERT_EQ(code, 0) << output;
  auto [show_code, shown] = run({"qpdf", "--show-encryption", "--password=owner-pass", locked});
  ASSERT_EQ(show_code, 0) << shown;
  // The expected phrases are qpdf's own report wording, so they depend on the installed program.
  // Low printing must be allowed and high refused, which shows that the middle level is neither
  // full nor none.
  EXPECT_NE(shown.find("extract for any purpose: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print low resolution: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("print high resolution: not allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify annotations: not allowed"), std::string::npos) << shown;
  // Accessibility and forms were not named in the request, so their defaults must survive the
  // refusal of copying and annotating.
  EXPECT_NE(shown.find("extract for accessibility: allowed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("modify forms: allowed"), std::string::npos) << shown;
}

// A request that passes every rule. The pages are deliberately not ascending, so a plan that
// sorted them would be noticed.
constexpr const char* kExport =
    R"({"sessionId":"s","pages":[3,1,2],"pageCount":3,"outputDir":"/out","format":"png","mode":"pages"})";

// Copies the valid base request and applies the changes in turn, so a case differs from it only in
// the keys it names.
Json export_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json value = parse(kExport);
  for (const auto& [key, v] : changes) {
    if (v.is_discarded())
      value.erase(key);
    else
      value[key] = v;
  }
  return value;
}

// Gives the code from the rule check, or an empty string when the request is accepted. A request
// that does not even read is recorded as a failure here, because the rule cases are meant to be
// well formed.
std::string check_error(const Json& request) {
  auto read = payload::read_pdf_to_image_export_request(request);
  EXPECT_TRUE(read) << request.dump() << ": " << (read ? "" : read.error());
  if (!read) return "";
  auto plan = payload::check_pdf_to_image_export_request(*read);
  return plan ? "" : plan.error();
}

TEST(PdfToImageExportRequest, Reader) {
  auto r = payload::read_pdf_to_image_export_request(parse(
      R"({"sessionId":"s","pageNumbers":[1],"pageCount":1,"outputDir":"d","format":"png","exportMode":"grid","comment":"x","jobId":null})"));
  ASSERT_TRUE(r) << r.error();
  // "pageNumbers" and "exportMode" are second names for pages and mode. The unknown "comment" is
  // ignored, and a null jobId counts as absent.
  EXPECT_EQ(r->pages, std::vector<std::uint32_t>{1});
  EXPECT_EQ(r->mode, "grid");
  EXPECT_EQ(r->job_id, std::nullopt);
  // Both names of a field together count as a duplicate, reported under the main name even from a
  // parsed value, where the two keys are still distinct. The array form needs exactly 11 elements,
  // so trailing optional fields must be written as null.
  const Case cases[] = {
      {R"({"sessionId":"s","pages":[1],"pageNumbers":[1],"pageCount":1,"outputDir":"d","format":"png","mode":"x"})",
       "duplicate field `pages`"},
      {R"({"sessionId":"s","pages":[1],"pageCount":1,"outputDir":"d","format":"png","mode":"x","exportMode":"y"})",
       "duplicate field `mode`"},
      {R"({"sessionId":"s","pages":[1],"pageCount":1,"outputDir":"d","format":"png","mode":"x","jpegQuality":256})",
       "invalid value: integer `256`, expected u8"},
      {R"({"sessionId":"s","pages":[1,-1],"pageCount":1,"outputDir":"d","format":"png","mode":"x"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"sessionId":"s","pages":[1],"pageCount":1.5,"outputDir":"d","format":"png","mode":"x"})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"sessionId":"s","pages":[1],"pageCount":1,"outputDir":"d","format":"png"})", "missing field `mode`"},
      {R"({"sessionId":"s","pageCount":1,"outputDir":"d","format":"png","mode":"x"})", "missing field `pages`"},
      {R"({"sessionId":"s","pages":null,"pageCount":1,"outputDir":"d","format":"png","mode":"x"})",
       "invalid type: null, expected a sequence"},
      {R"(["s",[1],1,"d",null,"png","pages",null,null,null])",
       "invalid length 10, expected struct PdfToImageExportRequest with 11 elements"},
      {R"(["s",[1],1,"d",null,"png","pages",null,null,null,null,null])",
       "invalid length 12, expected fewer elements in array"},
      {"true", "invalid type: boolean `true`, expected struct PdfToImageExportRequest"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<PdfToImageExportRequest>(c.input), c.expected) << c.input;
  EXPECT_TRUE(payload::read_pdf_to_image_export_request(parse(R"(["s",[1],1,"d",null,"png","pages",null,null,null,null])")));
  // Straight from text as well.
  auto text = payload::from_text<PdfToImageExportRequest>(
      R"({"sessionId":"s","pages":[2],"pageNumbers":[2],"pageCount":2,"outputDir":"d","format":"png","mode":"x"})");
  ASSERT_FALSE(text);
  // Column 42 is the closing quote of "pageNumbers": reading from text stops at the second key,
  // before its value.
  EXPECT_EQ(text.error(), "duplicate field `pages` at line 1 column 42");
}

// Cases with two mistakes fix the order of the rules: mode, selection, page count for the mode,
// group size, quality, format, background, output name. For example, group size 0 with quality 59
// must report the group size. Moving a check changes which code the caller sees.
TEST(PdfToImageExportRequest, ValueRulesInOrder) {
  struct RuleCase {
    Json request;
    // An empty string means that the request must be accepted.
    const char* error;
  };
  // Several cases sit right beside a limit. Grid takes 4 pages but not 5, long mode refuses 21,
  // quality refuses 59 and 101, and group size refuses 0 and 6. Pages must be unique and lie
  // between 1 and pageCount, so page 4 of 3 is refused. Mode names are trimmed and matched without
  // regard to case.
  const RuleCase cases[] = {
      {export_with({}), ""},
      {export_with({{"mode", " Grid "}, {"pages", Json::array({1, 2, 3, 4})}, {"pageCount", 4}}), ""},
      {export_with({{"mode", "slideshow"}, {"pageCount", 201}}), "pdf-to-image:invalid-mode"},
      {export_with({{"pageCount", 201}, {"jpegQuality", 59}}), "pdf-to-image:invalid-selection"},
      {export_with({{"pageCount", 0}}), "pdf-to-image:invalid-selection"},
      {export_with({{"pages", Json::array({1, 1})}}), "pdf-to-image:invalid-selection"},
      {export_with({{"pages", Json::array({4})}}), "pdf-to-image:invalid-selection"},
      {export_with({{"pages", Json::array({0})}}), "pdf-to-image:invalid-selection"},
      {export_with({{"pages", Json::array()}}), "pdf-to-image:invalid-selection"},
      {export_with({{"mode", "grid"}, {"pages", Json::array({1, 2, 3, 4, 5})}, {"pageCount", 5}}),
       "pdf-to-image:invalid-grid-count"},
      {export_with({{"mode", "long"}, {"pages", [] { Json a = Json::array(); for (int i = 1; i <= 21; ++i) a.push_back(i); return a; }()}, {"pageCount", 21}}),
       "pdf-to-image:too-many-long-pages"},
      {export_with({{"mode", "long-horizontal"}, {"pages", [] { Json a = Json::array(); for (int i = 1; i <= 20; ++i) a.push_back(i); return a; }()}, {"pageCount", 20}}),
       ""},
      {export_with({{"pagesPerLongImage", 0}, {"jpegQuality", 59}}), "pdf-to-image:invalid-group-size"},
      {export_with({{"pagesPerLongImage", 6}}), "pdf-to-image:invalid-group-size"},
      {export_with({{"jpegQuality", 59}, {"format", "gif"}}), "pdf-to-image:invalid-quality"},
      {export_with({{"jpegQuality", 101}}), "pdf-to-image:invalid-quality"},
      {export_with({{"format", "gif"}, {"backgroundRgba", "#FFF"}}), "pdf-to-image:invalid-format"},
      {export_with({{"backgroundRgba", "#FFFFFF"}, {"outputName", ""}}), "pdf-to-image:invalid-background"},
      {export_with({{"outputName", "a/b"}}), "pdf-to-image:invalid-output-name"},
      {export_with({{"outputName", "  "}}), "pdf-to-image:invalid-output-name"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_error(c.request), c.error) << c.request.dump();
}

TEST(PdfToImageExportRequest, PlanDefaultsAndNormalisation) {
  // The format is trimmed and case-folded like the mode. A null background counts as absent and
  // gives opaque white below.
  auto read = payload::read_pdf_to_image_export_request(
      export_with({{"format", " JPEG "}, {"backgroundRgba", nullptr}, {"jpegQuality", 100}}));
  ASSERT_TRUE(read);
  auto plan = payload::check_pdf_to_image_export_request(*read);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->pages, (std::vector<std::uint32_t>{3, 1, 2}));  // the request's order
  EXPECT_EQ(plan->format.extension, ".jpg");
  EXPECT_EQ(plan->jpeg_quality, 100);
  // The default group size is also the largest one accepted, as 6 is refused.
  EXPECT_EQ(plan->pages_per_long_image, 5);
  EXPECT_EQ(plan->background, (payload::RgbaColor{255, 255, 255, 255}));
  EXPECT_EQ(plan->output_name, "document");
  auto defaults = payload::check_pdf_to_image_export_request(*payload::read_pdf_to_image_export_request(parse(kExport)));
  EXPECT_EQ(defaults->jpeg_quality, 92);
  // "images" is another spelling of the pages mode.
  EXPECT_EQ(payload::parse_pdf_to_image_mode("images").value(), payload::PdfToImageMode::Pages);
  EXPECT_EQ(payload::parse_pdf_to_image_mode("horizontal").value(), payload::PdfToImageMode::Horizontal);
  EXPECT_EQ(payload::parse_pdf_to_image_format("webp")->extension, ".webp");
  // Spaces and leading "#" signs are stripped, then four pairs of hex digits are read: 0a, 0B, 0c
  // and 80 give 10, 11, 12 and 128. The alpha pair is required, which is why "#FFFFFF" fails as a
  // background.
  EXPECT_EQ(payload::parse_rgba_hex_color(" ##0a0B0c80 ").value(), (payload::RgbaColor{10, 11, 12, 128}));
  // Called directly, the colour parser uses its own code; the request check reports
  // "pdf-to-image:invalid-background" for a bad colour.
  EXPECT_EQ(payload::parse_rgba_hex_color("0a0B0c8g").error(), "image-stitch:invalid-background");
}

}  // namespace
