#pragma once
// The downloader's error codes. Callers compare and pass them on unchanged.
#include <string_view>

#include "base/result.h"

namespace platform::dependency_download {

inline constexpr std::string_view kCancelled = "dependency-download:cancelled";
inline constexpr std::string_view kNetwork = "dependency-download:network";
inline constexpr std::string_view kTimeout = "dependency-download:timeout";
inline constexpr std::string_view kHttpPrefix = "dependency-download:http:";
inline constexpr std::string_view kSize = "dependency-download:size";
inline constexpr std::string_view kRange = "dependency-download:range";
inline constexpr std::string_view kVerify = "dependency-download:verify";
inline constexpr std::string_view kStorage = "dependency-download:storage";

// For callers' own file failures around a download.
inline std::unexpected<std::string> dependency_storage_error() { return base::fail(std::string(kStorage)); }

}  // namespace platform::dependency_download
