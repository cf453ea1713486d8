/*
 * Defines the data of a progress event and tells the payload layer under which names its members
 * appear. The extraction counters form a record of their own, nested as an optional member in the
 * download record.
 */
#pragma once
// Payload of the runtime download progress events.
#include <cstdint>
#include <optional>
#include <string>

#include "payload/record.h"

namespace platform::dependency_download {

struct ExtractionProgress {
  std::uint64_t elapsed_seconds = 0;
  std::uint64_t extracted_files = 0;
  std::uint64_t extracted_bytes = 0;
};

struct DependencyDownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::string phase;
  std::optional<ExtractionProgress> extraction;  // only while a runtime archive is extracted
};

}  // namespace platform::dependency_download

// Stands outside the namespace above because it specialises a template of payload. A member added
// to the struct also needs an entry in fields to become part of the record.
template <>
struct payload::RecordTraits<platform::dependency_download::ExtractionProgress> {
  using T = platform::dependency_download::ExtractionProgress;
  static constexpr std::string_view name = "ExtractionProgress";
  static constexpr auto fields = std::tuple{payload::field("elapsed_seconds", &T::elapsed_seconds),
                                            payload::field("extracted_files", &T::extracted_files),
                                            payload::field("extracted_bytes", &T::extracted_bytes)};
};

template <>
struct payload::RecordTraits<platform::dependency_download::DependencyDownloadProgress> {
  using T = platform::dependency_download::DependencyDownloadProgress;
  static constexpr std::string_view name = "DependencyDownloadProgress";
  // The extraction entry uses omitted_when_none because that member is empty outside the
  // extraction phase.
  static constexpr auto fields = std::tuple{payload::field("downloaded_bytes", &T::downloaded_bytes),
                                            payload::field("total_bytes", &T::total_bytes),
                                            payload::field("phase", &T::phase),
                                            payload::omitted_when_none("extraction", &T::extraction)};
};
