#pragma once
// What the scan and the journal catch-up read the same way from a volume's
// records: name rules, names as path text, references, and which reparse
// folders may be entered.
#include <cstdint>
#include <string>
#include <string_view>

namespace native_runtime::file_search::accelerator {

inline constexpr std::uint32_t kRootRecord = 5;
inline constexpr std::uint32_t kReparseAttribute = 0x400;

// 1 to 255 units, none of NUL, "/", "\" and ":", neither "." nor "..".
bool is_entry_name(std::u16string_view name);

// The name as a path component (UTF-8, lone surrogates kept byte for byte).
std::string name_component(std::u16string_view name);

// The record number of a reference as 32 bits; 0 (unknown) when it needs more.
std::uint32_t record_of(std::uint64_t reference);

// A folder of the cloud-placeholder kind: its record (sequence checked) is a
// directory whose reparse tag is 0x9000001A in any of its flag variants.
bool is_cloud_placeholder_dir(const std::string& source, std::uint64_t reference);

// The UTF-16 length of a path.
std::size_t path_units(std::string_view path);

}  // namespace native_runtime::file_search::accelerator
