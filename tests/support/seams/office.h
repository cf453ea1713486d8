#pragma once
// The Office conversions' seams, set by name (base/seams.h).
#include <chrono>

#include "base/seams.h"

namespace native_runtime::office {

// The limit of every LibreOffice run (kOfficeRunLimit: the program's again).
inline void set_office_run_limit_for_testing(std::chrono::milliseconds limit) {
  base::replace_seam<std::chrono::milliseconds>("office.run-limit", limit);
}

// Forgets the answers of the UNO check.
inline void reset_libreoffice_python_cache_for_testing() { base::reset_seam("office.uno-answers"); }

}  // namespace native_runtime::office

namespace native_runtime::office::word {

// The limit of a Word batch driver's run (kWordDriverLimit: the program's again).
inline void set_word_driver_limit_for_testing(std::chrono::milliseconds limit) {
  base::replace_seam<std::chrono::milliseconds>("word.driver-limit", limit);
}

// The next write of ".result.part" fails.
inline void fail_next_publish_write_for_testing() { base::replace_seam<bool>("word.fail-next-publish-write", true); }

}  // namespace native_runtime::office::word
