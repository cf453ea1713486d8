#pragma once
// The PDF tools' seams, set by name (base/seams.h): time limits, the
// development folder of qpdf and a fixed owner password.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/seams.h"

namespace native_runtime::pdf {

// The limit of every compression step (kQpdfTimeLimit: the program's again).
inline void set_qpdf_step_limit_for_testing(std::chrono::milliseconds limit) {
  base::replace_seam<std::chrono::milliseconds>("pdf.qpdf-step-limit", limit);
}

// The bound on the page count of a compression's begin.
inline void set_compress_begin_limit_for_testing(std::chrono::milliseconds limit) {
  base::replace_seam<std::chrono::milliseconds>("pdf.compress-begin-limit", limit);
}

// The second place qpdf is looked for (none: no second place) ...
inline void set_qpdf_development_dir_for_testing(std::optional<std::filesystem::path> folder) {
  base::replace_seam<std::optional<std::filesystem::path>>(
      "pdf.qpdf-development-folder", std::optional<std::optional<std::filesystem::path>>(std::in_place, std::move(folder)));
}
// ... or the one the build configured again.
inline void reset_qpdf_development_dir_for_testing() {
  base::replace_seam<std::optional<std::filesystem::path>>("pdf.qpdf-development-folder", std::nullopt);
}

// The limit of every qpdf run.
inline void set_qpdf_time_limit_for_testing(std::chrono::milliseconds limit) {
  base::replace_seam<std::chrono::milliseconds>("pdf.qpdf-time-limit", limit);
}

// The owner password every later encryption makes (none: random again).
inline void set_owner_password_for_testing(std::optional<std::string> password) {
  base::replace_seam<std::optional<std::string>>(
      "pdf.owner-password", std::optional<std::optional<std::string>>(std::in_place, std::move(password)));
}

}  // namespace native_runtime::pdf
