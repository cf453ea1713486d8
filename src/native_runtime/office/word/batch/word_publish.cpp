/*
 * Settles the record of one reported document and announces it. publish_word_output filters the
 * index, then either records the driver's failure or lets publish_success stamp, encrypt, check
 * and write the PDF; an error code from any of these steps ends in finish. The steps change the
 * PDF in the batch's outputs folder, and only bytes that pass the checks reach the output folder.
 * The record in WordJobContext is complete before the event is sent, because the event carries its
 * contents.
 */
#include "native_runtime/office/word/batch/word_publish.h"

#include <atomic>
#include <cerrno>

#include "base/seams.h"
#include "base/utf8.h"
#include "native_runtime/core/conversion/conversion_guard.h"
#include "native_runtime/office/file_names.h"
#include "native_runtime/office/presentation/presentation_outputs.h"
#include "native_runtime/office/word/batch/word_batch.h"
#include "native_runtime/office/word/watermark/word_watermark.h"
#include "os/digest.h"
#include "os/env.h"
#include "os/files.h"
#include "os/outputs.h"
#include "payload/path_rules.h"

namespace native_runtime::office::word {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptyOutput = "word-render:empty-output";
constexpr std::string_view kFieldUpdateFailed = "word-render:field-update-failed";
constexpr std::string_view kDocument = "document";

// Tests make the next write fail.
base::Seam<bool> fail_next_write{"word.fail-next-publish-write", false};

// A cancel is told apart from a failure only by its code, and the code is kept as the error in
// both cases.
void finish(WordFileResult& record, std::string code) {
  record.status = code == kWordRenderCancelled ? std::string(kStatusCancelled) : std::string(kStatusFailed);
  record.error = std::move(code);
}

// Covers the control characters 0 to 31 and 127 to 159, the path separators, and the other
// characters Windows refuses in file names.
bool replaced_in_name(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
      return true;
    default:
      return false;
  }
}

// Writes the PDF as ".result.part" (new, never through a link), synced,
// then gives it its name; nothing stays behind on a failure.
// The errno of a failure is kept for the cause the answer names.
os::OsStatus write_published(os::Folder& folder, std::string_view name, std::string_view bytes) {
  if (fail_next_write.take()) return os::os_fail(EIO);
  auto file = folder.create_file(kPartName, 0644);
  if (!file) return std::unexpected(file.error());
  // Each step runs only if the one before succeeded, so the final name can appear only on bytes
  // that were written, synced and closed. The first error is the one returned.
  auto written = os::write_all(**file, bytes);
  if (written) written = (*file)->sync();
  if (written) written = (*file)->close();
  if (written) written = folder.rename_no_replace(kPartName, folder, name);
  return written;
}

// Steps 3 to 11 for a success; the failure's code otherwise.
base::Status publish_success(os::Env& env, WordJobContext& context, std::uint64_t index, WordDriverSuccess success) {
  WordFileResult& record = context.files[index];
  // With field refresh asked for, a PDF whose fields were not reported as updated and stable is
  // refused, even though the driver called the row a success.
  if (context.refresh_fields &&
      (!success.field_update || !success.field_update->enabled || !success.field_update->stabilized)) {
    return base::fail(std::string(kFieldUpdateFailed));
  }
  const fs::path pdf = context.outputs / (std::to_string(index) + ".pdf");
  // Stamping comes before encryption because this step gets only a path and no password.
  if (context.watermark) {
    auto stamped = context.watermark(pdf);
    if (!stamped) return base::fail(std::move(stamped.error()));
    record.watermark_pages = *stamped;
  }
  std::optional<std::uint64_t> encrypted_pages;
  if (context.encryption) {
    auto encrypted = context.encryption(pdf);
    if (!encrypted) return base::fail(std::move(encrypted.error()));
    encrypted_pages = *encrypted;
  }
  // The last look at the stop request in this function: a cancel that comes later no longer holds
  // this document back.
  if (core::conversion::conversion_stop_requested()) return base::fail(std::string(kWordRenderCancelled));
  // Set before the checks below, so a document that fails in them still shows its notices and
  // field update.
  record.font_notices = std::move(success.font_notices);
  record.field_update = std::move(success.field_update);

  // Stays empty when the PDF is missing, unreadable or over the size limit; the minimum length
  // check then refuses it as empty output.
  std::string bytes;
  if (auto info = env.file_info(pdf, os::Follow::No); info && info->size <= kMaxPublishedPdfBytes) {
    if (auto read = env.read_file(pdf, kMaxPublishedPdfBytes, os::Follow::No)) bytes = std::move(*read);
  }
  const std::uint64_t pages = encrypted_pages ? *encrypted_pages : count_pdf_pages(bytes);
  if (bytes.size() < kMinPublishedPdfBytes || !bytes.starts_with("%PDF-") || !find_pdf_eof_marker(bytes) ||
      pages == 0) {
    return base::fail(std::string(kEmptyOutput));
  }
  const fs::path& output = context.output_folder.path;
  // The PDF's size is known: a disk without room for it is told before a byte is written.
  if (auto short_of = os::missing_space_detail(output, bytes.size())) {
    return base::fail(std::string(kWordRenderOutputPath) + *short_of);
  }
  auto folder = create_unique_word_dir(context.output_folder, kOutputFolderPrefix, 0777);
  if (!folder) return base::fail(with_office_output_fault(std::move(folder.error()), output));
  const std::string name = word_output_file_name(record.source_name);
  if (auto written = write_published(*folder->folder, name, bytes); !written) {
    // The folder was made for this document alone, so removing it also takes a part file left by a
    // failed write.
    os::remove_tree(*context.output_folder.folder, folder->path.filename().string());
    std::string detail = os::output_fault_detail(written.error().code, output, bytes.size());
    return base::fail(with_office_output_fault(std::string(kWordRenderOutputPath) + detail, output));
  }
  record.output_path = payload::display_path_string(folder->path / name);
  record.output_bytes = bytes.size();
  record.page_count = pages;
  record.status = kStatusSuccess;
  record.error.reset();
  record.encrypted = encrypted_pages.has_value();
  record.output_hash = os::sha256_hex(bytes);
  return {};
}

}  // namespace

// Counts code points, not bytes, so the limit never cuts a character in two: a stem of 120 "é"
// keeps 100 of them, 200 bytes. "a:b?.docx" becomes "a_b_.pdf", and a stem that is not valid UTF-8
// becomes "document.pdf".
std::string word_output_file_name(std::string_view source_name) {
  const std::string_view stem = split_file_name(source_name).stem;
  std::string out;
  if (!stem.empty() && base::is_valid_utf8(stem)) {
    std::size_t characters = 0;
    for (std::size_t at = 0; at < stem.size() && characters < kMaxOutputStemCharacters; ++characters) {
      const std::size_t start = at;
      const char32_t c = base::next_code_point(stem, at);
      if (replaced_in_name(c)) {
        out += '_';
      } else {
        out.append(stem.substr(start, at - start));
      }
    }
  }
  if (out.empty()) out = kDocument;
  return out + ".pdf";
}

bool find_pdf_eof_marker(std::string_view bytes) {
  constexpr std::string_view kMarker = "%%EOF";
  // The window is 1024 - 1 + 5 = 1028 bytes. In a file of 2000 bytes the search starts at 972,
  // where a marker would end at 976, the first of the last 1024 positions.
  const std::size_t window = kEofWindow - 1 + kMarker.size();
  const std::size_t from = bytes.size() > window ? bytes.size() - window : 0;
  return bytes.find(kMarker, from) != std::string_view::npos;
}

void publish_word_output(os::Env& env, WordJobContext& context, std::uint64_t index, WordDriverReport report) {
  // The index comes from the driver's file, so it is checked before it is used to reach a record.
  if (!context.staged.contains(index) || index >= context.files.size()) return;
  WordFileResult& record = context.files[index];
  if (auto* failure = std::get_if<std::string>(&report)) {
    finish(record, std::move(*failure));
  } else if (auto published = publish_success(env, context, index, std::move(std::get<WordDriverSuccess>(report)));
             !published) {
    finish(record, std::move(published.error()));
  }
  // The stamp may have set its page count before a later step failed; a document without output
  // must not report it.
  if (record.status != kStatusSuccess) {
    record.watermark_pages.reset();
    record.encrypted = false;
  }
  emit_word_to_pdf_progress(context, index, kPhaseDone);
}

}  // namespace native_runtime::office::word
