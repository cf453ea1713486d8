// The settings of an encryption: password rules, the owner password and the
// argument file qpdf reads from its standard input.
#include <gtest/gtest.h>

#include "native_runtime/core/pdf_engine/qpdf_encrypt_args.h"
#include "payload/json.h"
#include "support/file_text.h"

namespace {

namespace fs = std::filesystem;
namespace pdf_engine = native_runtime::core::pdf_engine;
using payload::Json;

// 64 hex digits, the same shape random_owner_password() returns, but fixed so that the built file
// can be compared with a stored one.
const std::string kOwner = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// value() expects the permissions to be readable. Reading does not judge the printing word:
// "LowResolution" gets through here and is refused later, when the arguments are built.
payload::PdfEncryptPermissions read(const std::string& json) {
  return payload::read_pdf_encrypt_permissions(Json::parse(json)).value();
}

// The defaults are all acceptable, so a test can spoil one argument and know that the refusal
// comes from it.
base::Result<os::SecretBytes> build(const payload::PdfEncryptPermissions& permissions,
                                    const std::string& input = "/in/report.pdf",
                                    const std::string& output = "/out/.plovarix-encrypt-1-2-3.pdf",
                                    const std::string& password = "correct horse") {
  return pdf_engine::build_qpdf_encrypt_args(input, output, password, kOwner, permissions);
}

// A closing newline ends the last line and does not add an empty one: "a\nb\n" gives two lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(PdfPasswords, TheRulesInTheirOrder) {
  const std::string four_byte = "\xf0\x9f\x98\x80";
  struct Case {
    std::string password;
    std::string code;  // empty: accepted
  };
  // Length is judged before content: "abc123" with a newline has 7 characters and is reported as
  // too short, and 64 + 1 + 65 = 130 as too long, though both contain a line break. 127 characters
  // pass and 128 do not. Eight four-byte characters, 32 bytes, are accepted. The string with a
  // zero byte is given its length, 9, because the literal would otherwise end at the zero. Blanks
  // at the ends are allowed.
  const Case cases[] = {
      {"abc1234", "pdf-encrypt:password-too-short"},
      {four_byte + four_byte + four_byte + four_byte + four_byte + four_byte + four_byte + four_byte, ""},
      {std::string(127, 'a'), ""},
      {std::string(128, 'a'), "pdf-encrypt:password-too-long"},
      {"abc123\n", "pdf-encrypt:password-too-short"},
      {std::string(64, 'a') + "\r" + std::string(65, 'b'), "pdf-encrypt:password-too-long"},
      {"abcd\nefgh", "pdf-encrypt:password-unsupported"},
      {std::string("abcd\0efgh", 9), "pdf-encrypt:password-unsupported"},
      {"  blanks  ", ""},
  };
  for (const Case& c : cases) {
    auto checked = payload::validate_pdf_password(c.password);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.code) << c.password.size();
  }
}

// A zero byte is refused along with the two line breaks, and the code passed in comes back
// unchanged, so callers can report their own error.
TEST(PdfPasswords, LineBreaksAreRefusedWithTheCallersCode) {
  EXPECT_TRUE(pdf_engine::reject_line_breaks("plain text", "x:y"));
  for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_EQ(pdf_engine::reject_line_breaks(bad, "x:y").error(), "x:y");
}

TEST(PdfOwnerPassword, SixtyFourFreshLowerCaseHexDigits) {
  auto first = pdf_engine::random_owner_password();
  auto second = pdf_engine::random_owner_password();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
  // Two calls in a row must differ, which rules out a fixed or cached password.
  EXPECT_NE(first->view(), second->view());
}

TEST(PdfEncryptArgs, TheWholeFileAsGolden) {
  auto file = build(read(R"({"printing":"lowResolution","copying":false})"));
  ASSERT_TRUE(file) << file.error();
  const std::string golden = test_support::read_text(fs::path(PLOVARIX_SOURCE_DIR) / "tests/fixtures/pdf/encrypt_args.golden");
  EXPECT_EQ(file->view(), golden);
  const auto lines = lines_of(file->view());
  // The 16 lines are the warning switch, the password mode, --encrypt, the user and owner
  // passwords, the key length, seven permission lines at 6 to 12, the closing "--", and the input
  // and output paths. The indexes used in these tests depend on that order.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines.front(), "--warning-exit-0");
  EXPECT_TRUE(file->view().ends_with("\n"));
  EXPECT_EQ(lines[7], "--extract=n");
  EXPECT_EQ(lines[8], "--modify-other=y");
}

// Settings that are left out mean everything is allowed. In the array form the first element is
// the printing setting, so "[false]" turns printing off and the six other permissions keep their
// default of y.
TEST(PdfEncryptArgs, DefaultsAndThePositionalForm) {
  auto all = build(read("{}"));
  ASSERT_TRUE(all);
  auto lines = lines_of(all->view());
  EXPECT_EQ(lines[6], "--print=full");
  for (int i = 7; i <= 12; ++i) EXPECT_TRUE(lines[i].ends_with("=y")) << lines[i];
  auto none = build(read("[false]"));
  ASSERT_TRUE(none);
  lines = lines_of(none->view());
  EXPECT_EQ(lines[6], "--print=none");
  for (int i = 7; i <= 12; ++i) EXPECT_TRUE(lines[i].ends_with("=y")) << lines[i];
}

TEST(PdfEncryptArgs, RefusalsWhenBuilding) {
  const auto capitalised = read(R"({"printing":"LowResolution"})");
  EXPECT_EQ(build(capitalised).error(), "pdf-encrypt:invalid-permissions");
  const auto plain = read("{}");
  // Each argument has a line of its own, so a newline in a path would split it into two arguments.
  // The code names the argument at fault: invalid-pdf for the input, output-path for the output.
  EXPECT_EQ(build(plain, "/in/re\nport.pdf").error(), "pdf-encrypt:invalid-pdf");
  EXPECT_EQ(build(plain, "/in/report.pdf", "/out/x\n.pdf").error(), "pdf-encrypt:output-path");
  // The byte 0xff can't occur in UTF-8, so the path is refused as text before any file is looked
  // for.
  EXPECT_EQ(build(plain, "/in/bad\xff.pdf").error(), "pdf-encrypt:invalid-pdf");
  EXPECT_EQ(build(plain, "/in/report.pdf", "/out/x.pdf", "pass\nword").error(), "pdf-encrypt:password-unsupported");
}

}  // namespace
