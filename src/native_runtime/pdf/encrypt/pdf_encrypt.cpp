/*
 * Encrypts a PDF by running qpdf three times: to count the pages, to write the encrypted copy and
 * to check that copy with the user's password. Cheap checks of the password, path, size and page
 * count come first, so nothing is written for an input that is refused. The copy goes to a
 * temporary file in the gated output folder and gets its final name only after the check. Secrets
 * reach qpdf through standard input and are cleared as soon as each run no longer needs them.
 */
#include "native_runtime/pdf/encrypt/pdf_encrypt.h"

#include <array>
#include <mutex>

#include "base/strings.h"
#include "base/utf8.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/pdf_engine/qpdf_encrypt_args.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "native_runtime/pdf/output/pdf_output_files.h"

namespace native_runtime::pdf {

using namespace core::pdf_engine;

namespace {

namespace fs = std::filesystem;
namespace data_folder = core::data_folder;

constexpr std::string_view kInvalidPdf = "pdf-encrypt:invalid-pdf";
constexpr std::string_view kOutputPath = "pdf-encrypt:output-path";
constexpr std::string_view kEncryptionFailed = "pdf-encrypt:encryption-failed";
constexpr std::string_view kEngineFailed = "pdf-encrypt:engine-failed";
constexpr std::string_view kVerificationFailed = "pdf-encrypt:verification-failed";

}  // namespace

base::Result<std::string> encrypt_pdf(os::Env& env, const std::string& input_path, std::string_view password,
                                      const payload::PdfEncryptPermissions& permissions,
                                      const std::optional<std::string>& output_dir) {
  // Checking the inputs.
  if (auto valid = payload::validate_pdf_password(password); !valid) return base::fail(valid.error());
  // The arguments for the encrypting run are passed as text with one argument per line, so a line
  // break inside a path would split it into two.
  if (holds_line_break(input_path)) return fail_with(kInvalidPdf);
  // The path as given must itself be a regular file, so a link is refused here. Links in the
  // folders above it are resolved by the next step, and everything later uses that canonical path.
  auto own = env.file_info(input_path, os::Follow::No);
  if (!own || own->kind != os::FileKind::Regular) return fail_with(kInvalidPdf);
  auto canonical = data_folder::canonicalize(fs::path(input_path));
  if (!canonical) return fail_with(kInvalidPdf);
  if (!has_pdf_extension(canonical->native())) return fail_with(kInvalidPdf);
  auto info = env.file_info(*canonical, os::Follow::Yes);
  if (!info || info->size == 0) return fail_with(kInvalidPdf);
  if (info->size > kMaxEncryptInputBytes) return fail_with("pdf-encrypt:input-too-large");
  auto qpdf = locate_qpdf(env);
  if (!qpdf) return fail_with("pdf-encrypt:qpdf-unavailable");

  // Counting pages.
  auto counted = run_qpdf(env, *qpdf, {"--show-npages", canonical->native()}, std::nullopt, true, kEncryptionFailed);
  if (!counted) return base::fail(counted.error());
  if (counted->exit_code != 0) return base::fail(classify_qpdf_failure(counted->stderr_bytes.span(), QpdfTool::Encrypt));
  const auto pages = parse_qpdf_page_count(counted->stdout_bytes.span());
  if (!pages || *pages == 0) return fail_with(kInvalidPdf);
  if (*pages > kMaxEncryptPages) return fail_with("pdf-encrypt:too-many-pages");

  // Preparing the output.
  std::optional<std::string> requested;
  // A blank folder is treated like none given, and the choice is then left to pdf_tool_output_dir.
  if (output_dir && !base::trim_unicode(*output_dir).empty()) requested = *output_dir;
  const std::string folder_text = pdf_tool_output_dir(env, PdfTool::Encrypt, requested).native();
  if (!base::is_valid_utf8(folder_text) || holds_line_break(folder_text)) return fail_with(kOutputPath);
  auto folder = data_folder::open_gated_folder(env, folder_text, true);
  if (!folder) {
    // A folder the gate refuses is a bad path; any other step that fails is an operating system
    // error, told with its detail.
    if (folder.error().step == data_folder::GatedFolderStep::Gate) return fail_with(kOutputPath);
    return base::fail(std::string(kEncryptionFailed) + os::output_fault_detail(folder.error().code, folder_text, 0));
  }
  // The encrypted copy takes about as much as the input: a disk without that
  // room is told now, not after qpdf ran into it.
  if (auto short_of = os::missing_space_detail(folder->path, info->size)) {
    return base::fail(std::string(kEncryptionFailed) + *short_of);
  }
  // From here on the temporary file goes again on every failure.
  auto temp = pdf_temp_output_path(env, *folder, PdfTool::Encrypt);
  if (!temp) return base::fail(temp.error());

  // Encrypting.
  auto owner = random_owner_password();
  if (!owner) return base::fail(owner.error());
  auto arguments = build_qpdf_encrypt_args(*canonical, temp->path, password, owner->view(), permissions);
  // Cleared before the result is tested, so it is wiped on the failure path too.
  owner->clear();
  if (!arguments) return base::fail(arguments.error());
  // "@-" makes qpdf read its arguments from standard input, which keeps both passwords out of the
  // process list.
  auto encrypted = run_qpdf(env, *qpdf, {"@-"}, arguments->span(), false, kEngineFailed);
  arguments->clear();
  if (!encrypted) return base::fail(encrypted.error());
  if (encrypted->exit_code != 0) {
    const auto report = encrypted->stderr_bytes.span();
    const int output_error =
        os::output_error_in_report(std::string_view(reinterpret_cast<const char*>(report.data()), report.size()));
    // An output fault is looked for before the general classification, so that a full or
    // unwritable disk is not reported as a problem with the PDF.
    if (auto detail = os::output_fault_detail(output_error, folder->path, info->size); !detail.empty()) {
      return base::fail(std::string(kEncryptionFailed) + detail);
    }
    std::string code = classify_qpdf_failure(report, QpdfTool::Encrypt);
    // The general code is narrowed to the engine's own, since the disk causes were ruled out just
    // above.
    if (code == kEncryptionFailed) code = kEngineFailed;
    return base::fail(std::move(code));
  }
  encrypted->stderr_bytes.clear();
  auto written = temp->staged.folder().file_info(temp->staged.name(), os::Follow::No);
  // A disk that filled up under qpdf leaves a cut file that cannot pass the
  // check below: that is a full disk, not a failed verification.
  auto full = [&] {
    // Discarded first so that the room it took counts as free again. With 70 MB free and an input
    // of 50 MB, a complete copy would leave 20 and look like a full disk; after discarding, 70 are
    // free and the failure is told as what it is.
    temp->staged.discard();
    return os::missing_space_detail(folder->path, info->size);
  };
  if (!written || written->size == 0) {
    if (auto detail = full()) return base::fail(std::string(kEncryptionFailed) + *detail);
    return fail_with("pdf-encrypt:output-invalid");
  }

  // Verifying: the result must open with the user's password.
  {
    // One byte more than the password for the line end, as qpdf reads the password as a line from
    // standard input.
    os::SecretBytes line(password.size() + 1);
    std::copy(password.begin(), password.end(), reinterpret_cast<char*>(line.data()));
    line.data()[password.size()] = '\n';
    auto verified = run_qpdf(env, *qpdf,
                             {"--password-mode=unicode", "--password-file=-", "--check", temp->path.native()},
                             line.span(), false, kVerificationFailed);
    line.clear();
    if (!verified) return base::fail(verified.error());
    // The disk is asked first here as well, because a cut file and a wrong result fail the check
    // alike.
    if (verified->exit_code != 0) {
      if (auto detail = full()) return base::fail(std::string(kEncryptionFailed) + *detail);
      return fail_with(kVerificationFailed);
    }
  }

  // Publishing.
  return publish_pdf_output(*temp, folder_text, pdf_output_file_name(PdfTool::Encrypt, canonical->native()),
                            PdfTool::Encrypt);
}

}  // namespace native_runtime::pdf
