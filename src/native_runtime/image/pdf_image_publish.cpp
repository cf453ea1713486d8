/*
 * Gives a run's finished temporaries their final names as one set, so a folder never keeps part of
 * a run when an attempt is given up and its removals succeed. publish_export_outputs tries one
 * suffix at a time for all outputs: it looks for taken names, then hard-links each temporary, and
 * streams a copy when linking fails for another reason than an existing name. The names made in
 * the current attempt are kept in a list, which roll_back removes on a collision, a failure or a
 * cancel. The temporaries themselves stay with their guards.
 */
#include "native_runtime/image/pdf_image_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/utf8.h"
#include "os/env.h"

namespace native_runtime::image {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoOutput = "pdf-to-image:no-output";
constexpr std::string_view kCancelled = "pdf-to-image:cancelled";
constexpr std::string_view kPublishFailed = "pdf-to-image:publish-failed";
constexpr std::string_view kOutputPath = "pdf-to-image:output-path";
constexpr std::uint32_t kOutputMode = 0644;

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

// A null handle counts as not cancelled.
bool cancelled(const ExportCancel& cancel) { return cancel && cancel->load(); }

// Only ever lengthens: 7 at two digits gives "07", while 123 stays "123".
std::string padded(std::uint64_t value, std::size_t digits) {
  std::string text = std::to_string(value);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

// Exists is kept apart from Failed because the caller answers it with the next suffix, while
// Failed ends the run.
enum class CopyOutcome { Copied, Exists, Failed };

// A create-new copy streamed in chunks, flushed to disk; a partial copy is deleted.
CopyOutcome copy_output(os::Env& env, const fs::path& from, const fs::path& to, const ExportCancel& cancel) {
  const int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (source < 0) return CopyOutcome::Failed;
  auto target = env.create_file(to, kOutputMode);
  if (!target) {
    ::close(source);
    // This returns before the removal further down, so a file that already held the name is left
    // alone.
    return target.error().code == EEXIST ? CopyOutcome::Exists : CopyOutcome::Failed;
  }
  std::vector<char> chunk(kPublishCopyChunk);
  bool ok = true;
  while (ok) {
    if (cancelled(cancel)) {
      ok = false;
      break;
    }
    const ssize_t n = ::read(source, chunk.data(), chunk.size());
    // A signal can interrupt the read before any byte arrives, so it is tried again; 0 is the end
    // of the file and keeps ok true.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    std::string_view rest(chunk.data(), static_cast<std::size_t>(n));
    while (ok && !rest.empty()) {
      // A write may take only part of the chunk. Taking zero bytes counts as a failure, as the
      // loop would otherwise never end.
      auto written = (*target)->write_some(rest);
      if (!written || *written == 0) ok = false;
      else rest.remove_prefix(*written);
    }
  }
  ::close(source);
  if (ok) ok = static_cast<bool>((*target)->sync());
  // Closes after a failed write too, and its own result counts, since some file systems report a
  // write error only here.
  const bool closed = static_cast<bool>((*target)->close());
  if (!ok || !closed) {
    (void)env.remove(to);
    return CopyOutcome::Failed;
  }
  return CopyOutcome::Copied;
}

// Takes only names this attempt created, so files that were there before are not removed. Failed
// removals are ignored.
void roll_back(os::Env& env, const std::vector<fs::path>& published) {
  for (const auto& path : published) (void)env.remove(path);
}

}  // namespace

int link_file(const fs::path& from, const fs::path& to) { return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno; }

std::string export_output_stem(std::string_view base, ExportMode mode, std::size_t group_index,
                               const std::vector<std::uint32_t>& page_numbers, std::uint32_t page_count) {
  // Page 7 becomes "07" in a document of 9 pages and "007" in one of 120.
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
      // group_index counts from 0 but names count from 1: base "scan", group 0, pages 1 and 2 of
      // 12 give "scan_long_01_pages_01_02".
      return stem + "_long_" + padded(group_index + 1, 2) + "_pages_" + joined;
    case ExportMode::Horizontal:
      return stem + "_horizontal_" + padded(group_index + 1, 2) + "_pages_" + joined;
    case ExportMode::Grid:
      return stem + "_grid_pages_" + joined;
  }
  return stem;
}

base::Result<std::vector<PdfToImageOutput>> publish_export_outputs(std::vector<ExportOutput>& outputs,
                                                                   const fs::path& folder, const ExportCancel& cancel,
                                                                   const LinkFile& link) {
  if (outputs.empty()) return refuse(kNoOutput);
  os::Env& env = outputs.front().temporary.env();
  for (unsigned attempt = 0; attempt < kMaxPublishAttempts; ++attempt) {
    if (cancelled(cancel)) return refuse(kCancelled);
    // The first attempt uses the plain names, the later ones "_1" up to "_9999".
    const std::string suffix = attempt == 0 ? std::string() : "_" + std::to_string(attempt);
    std::vector<fs::path> finals;
    for (const auto& output : outputs) finals.push_back(folder / (output.stem + suffix + std::string(output.extension)));
    bool taken = false;
    // This check only saves work; a name can still be taken before the link or copy below, which
    // is why both report a collision themselves.
    for (const auto& path : finals) taken = taken || static_cast<bool>(env.file_info(path, os::Follow::No));
    if (taken) continue;

    std::vector<fs::path> published;
    bool collided = false;
    for (std::size_t i = 0; i < outputs.size() && !collided; ++i) {
      if (cancelled(cancel)) {
        roll_back(env, published);
        return refuse(kCancelled);
      }
      const int error = link(outputs[i].temporary.path(), finals[i]);
      if (error == 0) {
        published.push_back(finals[i]);
        continue;
      }
      if (error == EEXIST) {
        collided = true;
        break;
      }
      switch (copy_output(env, outputs[i].temporary.path(), finals[i], cancel)) {
        case CopyOutcome::Copied:
          published.push_back(finals[i]);
          break;
        case CopyOutcome::Exists:
          collided = true;
          break;
        // A cancelled copy also ends as Failed, so the flag is read again to pick the right code.
        case CopyOutcome::Failed:
          roll_back(env, published);
          return refuse(cancelled(cancel) ? kCancelled : kPublishFailed);
      }
    }
    if (collided) {
      roll_back(env, published);
      continue;
    }
    // Last point at which a cancel takes the set back; after it the files stand.
    if (cancelled(cancel)) {
      roll_back(env, published);
      return refuse(kCancelled);
    }
    std::vector<PdfToImageOutput> records;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
      records.push_back({base::utf8_lossy(finals[i].native()), outputs[i].width, outputs[i].height,
                         outputs[i].page_numbers});
    }
    return records;
  }
  return refuse(kOutputPath);
}

}  // namespace native_runtime::image
