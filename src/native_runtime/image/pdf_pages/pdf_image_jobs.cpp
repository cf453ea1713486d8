/*
 * Keeps a mutex-guarded table of export job ids and their shared cancel flags, with free functions
 * over one process-wide registry. An export registers its id, polls the flag in its handle and
 * must release the handle when it ends, or the id stays refused as a duplicate. A cancel sets the
 * flag of a known id, or stores an inactive entry with the flag already set for a later
 * registration.
 */
#include "native_runtime/image/pdf_pages/pdf_image_jobs.h"

#include <algorithm>
#include <iterator>

namespace native_runtime::image {

namespace {

bool is_job_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxPdfImageJobIdBytes) return false;
  // Compares ASCII ranges directly, so the locale has no say in which ids pass.
  return std::all_of(id.begin(), id.end(), [](char c) {
    return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

std::unexpected<std::string> refuse(std::string_view code) { return base::fail(std::string(code)); }

}  // namespace

base::Result<PdfToImageJobHandle> PdfToImageJobRegistry::register_job(std::string_view job_id) {
  if (!is_job_id(job_id)) return refuse("pdf-to-image:invalid-job-id");
  std::lock_guard lock(mutex_);
  auto found = entries_.find(job_id);
  if (found != entries_.end()) {
    if (found->second.active) return refuse("pdf-to-image:duplicate-job");
    found->second.active = true;  // an early cancel: the run starts cancelled
    return PdfToImageJobHandle{std::string(job_id), found->second.cancel};
  }
  auto flag = std::make_shared<std::atomic<bool>>(false);
  entries_.emplace(std::string(job_id), Entry{flag, true});
  return PdfToImageJobHandle{std::string(job_id), std::move(flag)};
}

void PdfToImageJobRegistry::release(const PdfToImageJobHandle& handle) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(handle.job_id);
  // An id can be registered again after its release. Comparing the flag pointers keeps a late
  // second release of the old handle from removing the newer job.
  if (found != entries_.end() && found->second.cancel == handle.cancel) entries_.erase(found);
}

base::Status PdfToImageJobRegistry::cancel(std::string_view job_id) {
  if (!is_job_id(job_id)) return refuse("pdf-to-image:invalid-job-id");
  std::lock_guard lock(mutex_);
  if (auto found = entries_.find(job_id); found != entries_.end()) {
    found->second.cancel->store(true);
    return base::ok();
  }
  if (entries_.size() >= kMaxPdfImageJobEntries) {
    // Runs only when the table is full, and drops early cancels that no export has claimed; active
    // jobs stay. An export whose early cancel is dropped starts uncancelled.
    std::erase_if(entries_, [](const auto& item) { return !item.second.active && item.second.cancel->load(); });
    if (entries_.size() >= kMaxPdfImageJobEntries) return refuse("pdf-to-image:too-many-jobs");
  }
  entries_.emplace(std::string(job_id), Entry{std::make_shared<std::atomic<bool>>(true), false});
  return base::ok();
}

PdfToImageJobRegistry& pdf_to_image_jobs() {
  static auto* registry = new PdfToImageJobRegistry;  // never destroyed
  return *registry;
}

base::Result<PdfToImageJobHandle> register_pdf_to_image_job(std::string_view job_id) {
  return pdf_to_image_jobs().register_job(job_id);
}

void release_pdf_to_image_job(const PdfToImageJobHandle& handle) { pdf_to_image_jobs().release(handle); }

base::Status cancel_pdf_to_image(std::string_view job_id) { return pdf_to_image_jobs().cancel(job_id); }

}  // namespace native_runtime::image
