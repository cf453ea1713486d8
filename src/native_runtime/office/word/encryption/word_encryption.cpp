/*
 * Puts a password on a finished PDF with qpdf and replaces the plain file only after the result
 * has been tested. prepare_word_encryption comes first, since its plan carries the password, the
 * permissions and the qpdf path. encrypt_word_pdf then counts the pages, encrypts into a temporary
 * file beside the PDF, checks that file, counts again with the password and renames it over the
 * original. Each qpdf run goes through run_word_qpdf, which reduces the engine's errors to this
 * module's codes.
 */
#include "native_runtime/office/word/encryption/word_encryption.h"

#include <openssl/crypto.h>

#include <string>

#include "base/strings.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "native_runtime/core/pdf_engine/qpdf_step.h"
#include "native_runtime/office/word/watermark/word_watermark.h"
#include "native_runtime/core/pdf_engine/qpdf_encrypt_args.h"
#include "os/env.h"
#include "payload/path_rules.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEncryptionFailed = "word-render:encryption-failed";

std::unexpected<std::string> fail(std::string_view code) { return base::fail(std::string(code)); }

// The temporary file goes on every failure once it may exist.
class Temporary {
 public:
  Temporary(os::Env& env, fs::path path) : env_(env), path_(std::move(path)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (!kept_) base::ignore_result(env_.remove(path_), "a leftover cannot change the answer");
  }
  const fs::path& path() const { return path_; }
  void kept() { kept_ = true; }

 private:
  os::Env& env_;
  fs::path path_;
  bool kept_ = false;
};

// qpdf prints the count with a line end, so "12\n" gives 12; text that is not a number gives no
// value.
std::optional<std::uint64_t> page_count_of(const os::SecretBytes& output) {
  return base::parse_u64(base::trim_ascii(output.view()));
}

}  // namespace

base::Result<WordEncryptionPlan> prepare_word_encryption(os::Env& env, payload::WordEncryptionInput input) {
  WordEncryptionPlan plan;
  plan.password = os::SecretBytes(std::string_view(input.password));
  // The plan has its copy by now. OPENSSL_cleanse is used because a compiler may drop an ordinary
  // overwrite of memory that is not read again.
  OPENSSL_cleanse(input.password.data(), input.password.size());
  plan.permissions = input.permissions;
  payload::WordEncryptionInput checked{std::string(plan.password.view()), input.permissions};
  auto prepared = payload::prepare_word_encryption(checked);
  // Wiped before the outcome is looked at, so a refused input is wiped as well.
  OPENSSL_cleanse(checked.password.data(), checked.password.size());
  if (!prepared) return base::fail(std::move(prepared.error()));
  auto qpdf = core::pdf_engine::locate_qpdf(env);
  if (!qpdf) return fail("word-render:encryption-engine");
  plan.qpdf_path = std::move(*qpdf);
  return plan;
}

base::Result<os::SecretBytes> run_word_qpdf(os::Env& env, const fs::path& qpdf_path,
                                            const std::vector<std::string>& arguments,
                                            std::optional<std::span<const std::uint8_t>> stdin_bytes,
                                            bool capture_stdout) {
  auto ran = core::pdf_engine::qpdf_compress_pass(env, qpdf_path, arguments, stdin_bytes, capture_stdout);
  if (!ran) {
    // Only the ending of the engine's code counts, whatever its prefix; errors other than these
    // two become the general encryption failure.
    if (ran.error().ends_with(":cancelled")) return fail(kWordRenderCancelled);
    if (ran.error().ends_with(":timeout")) return fail(kWordRenderTimeout);
    return fail(kEncryptionFailed);
  }
  // qpdf's messages may quote what it was given.
  ran->stderr_bytes.clear();
  if (ran->exit_code != 0) {
    ran->stdout_bytes.clear();
    return fail(kEncryptionFailed);
  }
  return std::move(ran->stdout_bytes);
}

base::Result<std::uint64_t> encrypt_word_pdf(os::Env& env, const WordEncryptionPlan& plan, const fs::path& pdf) {
  auto counted = run_word_qpdf(env, plan.qpdf_path, {"--show-npages", pdf.string()}, std::nullopt, true);
  if (!counted) return base::fail(std::move(counted.error()));
  const auto pages = page_count_of(*counted);
  if (!pages) return fail(kEncryptionFailed);
  if (*pages < 1 || *pages > kMaxEncryptedPages) return fail("word-render:encryption-pages");

  fs::path encrypted_path = pdf;
  encrypted_path.replace_extension(kEncryptedExtension);
  // The encryption arguments are read from standard input one per line, so a line break inside a
  // path would split it into two arguments.
  if (!core::pdf_engine::reject_line_breaks(payload::display_path_string(pdf), kEncryptionFailed) ||
      !core::pdf_engine::reject_line_breaks(payload::display_path_string(encrypted_path), kEncryptionFailed)) {
    return fail(kEncryptionFailed);
  }
  // From here on each early return removes the temporary file, including one qpdf left half
  // written.
  Temporary encrypted(env, encrypted_path);
  {
    auto owner = core::pdf_engine::random_owner_password();
    if (!owner) return fail(kEncryptionFailed);
    auto arguments = core::pdf_engine::build_qpdf_encrypt_args(pdf, encrypted.path(), plan.password.view(),
                                                               owner->view(), plan.permissions);
    owner->clear();
    if (!arguments) return fail(kEncryptionFailed);
    // "@-" makes qpdf read its arguments from standard input, which keeps both passwords out of
    // the command line that process listings show.
    auto ran = run_word_qpdf(env, plan.qpdf_path, {"@-"}, arguments->span(), false);
    arguments->clear();
    if (!ran) return base::fail(std::move(ran.error()));
  }
  auto info = env.file_info(encrypted.path(), os::Follow::No);
  if (!info) return fail(kEncryptionFailed);
  if (info->size == 0 || info->size > kMaxEncryptedPdfBytes) return fail(kWordRenderOutputTooLarge);

  os::SecretBytes line(plan.password.size() + 1);
  line.resize(0);
  line.append(plan.password.span());
  // qpdf takes the password from the first line of standard input, hence the line end. The same
  // buffer serves the check and the recount, so it is cleared only after both.
  line.append(std::string_view("\n"));
  auto checked = run_word_qpdf(env, plan.qpdf_path,
                               {"--password-mode=unicode", "--password-file=-", "--check", encrypted.path().string()},
                               line.span(), false);
  if (!checked) return base::fail(std::move(checked.error()));
  auto recounted = run_word_qpdf(
      env, plan.qpdf_path,
      {"--password-mode=unicode", "--password-file=-", "--show-npages", encrypted.path().string()}, line.span(), true);
  line.clear();
  if (!recounted) return base::fail(std::move(recounted.error()));
  // The encrypted file must open with the password and have as many pages as the plain one: 12
  // before and 11 after is a failure, and the plain PDF stays in place.
  if (base::trim_ascii(recounted->view()) != std::to_string(*pages)) return fail(kEncryptionFailed);
  if (core::conversion::conversion_stop_requested()) return fail(kWordRenderCancelled);
  // One rename over the plain PDF: it holds either its own bytes or the
  // encrypted ones, never nothing.
  if (!env.rename(encrypted.path(), pdf)) return fail(kEncryptionFailed);
  // The rename has used up the temporary name, so the destructor has nothing left to remove.
  encrypted.kept();
  return *pages;
}

}  // namespace native_runtime::office::word
