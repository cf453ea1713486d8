#pragma once
// The job ids of PDF-to-image exports and their cancel flags, for the whole
// process. A cancel may come before its export: it leaves a cancelled entry
// that the export registering that id takes over, already cancelled.
#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"

namespace native_runtime::image {

// The job id of an export whose request names none.
inline constexpr std::string_view kDefaultPdfToImageJobId = "desktop";
inline constexpr std::size_t kMaxPdfImageJobIdBytes = 128;
inline constexpr std::size_t kMaxPdfImageJobEntries = 128;

struct PdfToImageJobHandle {
  std::string job_id;
  std::shared_ptr<std::atomic<bool>> cancel;
};

class PdfToImageJobRegistry {
 public:
  // "pdf-to-image:invalid-job-id" or "pdf-to-image:duplicate-job".
  base::Result<PdfToImageJobHandle> register_job(std::string_view job_id);
  // Removes the entry only while it still holds this handle's very flag.
  void release(const PdfToImageJobHandle& handle);
  // "pdf-to-image:invalid-job-id" or "pdf-to-image:too-many-jobs".
  base::Status cancel(std::string_view job_id);

 private:
  struct Entry {
    std::shared_ptr<std::atomic<bool>> cancel;
    bool active = false;
  };
  std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The process's registry.
PdfToImageJobRegistry& pdf_to_image_jobs();

base::Result<PdfToImageJobHandle> register_pdf_to_image_job(std::string_view job_id);
void release_pdf_to_image_job(const PdfToImageJobHandle& handle);
base::Status cancel_pdf_to_image(std::string_view job_id);

}  // namespace native_runtime::image
