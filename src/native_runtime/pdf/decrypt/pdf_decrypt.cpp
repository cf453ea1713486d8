/*
 * Makes an unencrypted copy of a PDF with qpdf. The input is judged first, then the output folder
 * is opened and a temporary file named in it; qpdf writes there, a second qpdf run counts the
 * pages of the copy, and only a copy with an accepted count is published. Each failing step
 * returns at once with its own code.
 */
#include "native_runtime/pdf/decrypt/pdf_decrypt.h"

#include "base/strings.h"
#include "native_runtime/core/data_folder/data_folder.h"
#include "native_runtime/core/data_folder/gated_folder.h"
#include "native_runtime/core/pdf_engine/qpdf_engine.h"
#include "native_runtime/pdf/output/pdf_output_files.h"

namespace native_runtime::pdf {

using namespace core::pdf_engine;

namespace {

namespace fs = std::filesystem;
namespace data_folder = core::data_folder;

constexpr std::string_view kInvalidPdf = "pdf-decrypt:invalid-pdf";
constexpr std::string_view kDecryptionFailed = "pdf-decrypt:decryption-failed";

}  // namespace

base::Result<std::string> decrypt_pdf(os::Env& env, const std::string& input_path, std::string_view password,
                                      const std::optional<std::string>& output_dir) {
  // Checking the inputs.
  if (input_path.find('\0') != std::string::npos) return fail_with(kInvalidPdf);
  // Links are followed, so a link to a PDF is judged by the kind and size of its target.
  auto info = env.file_info(input_path, os::Follow::Yes);
  if (!info || info->kind != os::FileKind::Regular || !has_pdf_extension(input_path)) return fail_with(kInvalidPdf);
  if (info->size > kMaxDecryptInputBytes) return fail_with("pdf-decrypt:input-too-large");
  // qpdf is given the canonical absolute path: a name starting with "-" or
  // "@" would be read as an option or an argument file.
  auto canonical = data_folder::canonicalize(fs::path(input_path));
  if (!canonical) return fail_with(kInvalidPdf);
  auto qpdf = locate_qpdf(env);
  if (!qpdf) return base::fail(qpdf.error());

  // Preparing the output.
  std::optional<std::string> requested;
  // A blank folder, or one containing a NUL, is not refused: it counts as no request, and the
  // default folder is used.
  if (output_dir && !base::trim_unicode(*output_dir).empty() && output_dir->find('\0') == std::string::npos) {
    requested = *output_dir;
  }
  const std::string folder_text = pdf_tool_output_dir(env, PdfTool::Decrypt, requested).native();
  auto folder = data_folder::open_gated_folder(env, folder_text, true);
  if (!folder) {
    // Only a refusal at the gate step is reported as a path problem; other failures to open the
    // folder count as a failed decryption.
    return fail_with(folder.error().step == data_folder::GatedFolderStep::Gate ? "pdf-decrypt:output-path"
                                                                                : kDecryptionFailed);
  }
  // The temporary file goes again on every failure from here on.
  auto temp = pdf_temp_output_path(env, *folder, PdfTool::Decrypt);
  if (!temp) return base::fail(temp.error());

  // Decrypting.
  std::vector<std::string> arguments{"--warning-exit-0", "--decrypt", canonical->native(), temp->path.native()};
  std::optional<std::string_view> given;
  if (!password.empty()) {
    // The lone "-" makes qpdf read the password from standard input, which keeps it out of the
    // argument list that other processes can see. Without a password, neither the option nor any
    // input is passed.
    arguments.emplace_back("--password-file=-");
    given = password;
  }
  auto decrypted = run_qpdf_with_password(env, *qpdf, arguments, given);
  if (!decrypted) return fail_with(kDecryptionFailed);
  // qpdf ran but refused: its error output decides which code the caller gets.
  if (decrypted->exit_code != 0) {
    return base::fail(classify_qpdf_failure(decrypted->stderr_bytes.span(), QpdfTool::Decrypt));
  }

  // Checking the result.
  auto counted = run_qpdf_with_password(env, *qpdf, {"--show-npages", temp->path.native()}, std::nullopt);
  if (!counted) return fail_with(kDecryptionFailed);
  const auto pages = parse_qpdf_page_count(counted->stdout_bytes.span());
  // The page limit is judged before the exit code, so 201 pages are reported as too many even if
  // qpdf also failed. A count of 200 passes; 0 or an unreadable one makes the PDF invalid.
  if (pages && *pages > kMaxDecryptPages) return fail_with("pdf-decrypt:too-many-pages");
  if (counted->exit_code != 0 || !pages || *pages == 0) return fail_with(kInvalidPdf);

  // Publishing, under the name of the input as received.
  return publish_pdf_output(*temp, folder_text, pdf_output_file_name(PdfTool::Decrypt, input_path), PdfTool::Decrypt);
}

}  // namespace native_runtime::pdf
