/*
 * Builds output names and puts a run's finished temporary files under them as one set. Each
 * attempt picks a suffix, looks whether one of the names is taken, then publishes the outputs in
 * order and remembers what it placed. A collision removes those names and moves on to the next
 * suffix, while a cancel or another error removes them and ends the run. Records are built after
 * the whole set is in place.
 */
#include "native_runtime/image/pdf_pages/pdf_image_publish.h"


#include <cerrno>
#include <vector>

#include "base/utf8.h"
#include "native_runtime/image/outputs/output_files.h"
#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoOutput = "pdf-to-image:no-output";
constexpr std::string_view kCancelled = "pdf-to-image:cancelled";
constexpr std::string_view kPublishFailed = "pdf-to-image:publish-failed";
constexpr std::string_view kOutputPath = "pdf-to-image:output-path";

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

bool cancelled(const ExportCancel& cancel) { return cancel && cancel->load(); }

// A longer value is kept whole: with 2 digits, 7 becomes "07" and 123 stays "123".
std::string padded(std::uint64_t value, std::size_t digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

// Removes by name, so the list may hold just names this attempt created. A failed removal is
// ignored and that file stays.
void roll_back(os::Folder& folder, const std::vector<std::string>& published) {
  for (const auto& name : published) base::ignore_result(folder.remove(name), "cleanup; the failure is returned");
}

}  // namespace

// group_index counts from 0 and is shown from 1. For base "report", Long mode, index 1 and pages 7
// and 12 of 120, the stem is "report_long_02_pages_007_012".
std::string export_output_stem(std::string_view base, ExportMode mode, std::size_t group_index,
                               const std::vector<std::uint32_t>& page_numbers, std::uint32_t page_count) {
  const std::size_t digits = std::max<std::size_t>(2, std::to_string(page_count).size());
  std::string joined;
  for (const auto number : page_numbers) {
    if (!joined.empty()) joined += "_";
    joined += padded(number, digits);
  }
  std::string stem(base);
  switch (mode) {
    case ExportMode::Pages:
      return stem + "_page_" + joined;
    case ExportMode::Long:
      return stem + "_long_" + padded(group_index + 1, 2) + "_pages_" + joined;
    case ExportMode::Horizontal:
      return stem + "_horizontal_" + padded(group_index + 1, 2) + "_pages_" + joined;
    case ExportMode::Grid:
      return stem + "_grid_pages_" + joined;
  }
  return stem;
}

base::Result<std::vector<PdfToImageOutput>> publish_export_outputs(os::Env& env, std::vector<ExportOutput>& outputs,
                                                                   const OutputFolder& folder, const ExportCancel& cancel) {
  if (outputs.empty()) return refuse(kNoOutput);
  os::Folder& out = *folder.folder;
  const auto keep_going = [&] { return !cancelled(cancel); };
  for (unsigned attempt = 0; attempt < kMaxPublishAttempts; ++attempt) {
    if (cancelled(cancel)) return refuse(kCancelled);
    const std::string suffix = attempt == 0 ? std::string() : "_" + std::to_string(attempt);
    std::vector<std::string> finals;
    for (const auto& output : outputs) finals.push_back(output.stem + suffix + std::string(output.extension));
    bool taken = false;
    // Follow::No makes a dangling link count as taken. A lookup that fails for another reason
    // counts as free and leaves the decision to the publishing step.
    for (const auto& name : finals) taken = taken || static_cast<bool>(out.file_info(name, os::Follow::No));
    if (taken) continue;

    std::vector<std::string> published;
    bool collided = false;
    for (std::size_t i = 0; i < outputs.size() && !collided; ++i) {
      if (cancelled(cancel)) {
        roll_back(out, published);
        return refuse(kCancelled);
      }
      auto linked = os::publish_keeping_source(out, outputs[i].temporary.name(), finals[i], keep_going);
      if (linked) {
        published.push_back(finals[i]);
      } else if (linked.error().code == EEXIST) {
        // The name was taken after the look above, so the set moves to the next suffix together.
        collided = true;
      } else {
        roll_back(out, published);
        // keep_going turns false on a cancel, so a failure with the flag set is reported as a
        // cancel and not as a write fault.
        if (cancelled(cancel)) return refuse(kCancelled);
        auto size = out.file_info(outputs[i].temporary.name(), os::Follow::No);
        return base::fail(std::string(kPublishFailed) +
                          staged_write_fault(outputs[i].temporary, linked.error().code, size ? size->size : 0));
      }
    }
    if (collided) {
      roll_back(out, published);
      continue;
    }
    // The last point at which a cancel takes the files back.
    if (cancelled(cancel)) {
      roll_back(out, published);
      return refuse(kCancelled);
    }
    std::vector<PdfToImageOutput> records;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      records.push_back({os::answer_path(env, out, folder.path.native(), finals[i]), outputs[i].width,
                         outputs[i].height, outputs[i].page_numbers});
    }
    return records;
  }
  // Reached when no attempt, from the bare names up to the suffix "_9999", found a free set.
  return refuse(kOutputPath);
}

}  // namespace native_runtime::image
