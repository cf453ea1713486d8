#pragma once
// The check that a Word package is a plain document of the shapes the front
// end makes, before it is published or opened: XML parts, PNG images, JPEG
// media and the front end's own embedded fonts, nothing else; no macros,
// ActiveX, embedded objects, templates, external or dangling relationships,
// unsafe names, oversize or over-deep content. The archive is walked
// through its central directory, sizes are judged as declared before
// anything is inflated, and at most one entry is held at a time. The first
// failure is the answer, with no detail; the file is never changed.
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/env.h"

namespace native_runtime::pdf::docx_write {

inline constexpr std::uint64_t kMinPackageEntries = 4;
inline constexpr std::uint64_t kMaxPackageEntries = 4000;
inline constexpr std::size_t kMaxEntryNameBytes = 240;
inline constexpr std::uint64_t kMaxEntryBytes = 67108864;
inline constexpr std::uint64_t kMaxPackageBytes = 268435456;
inline constexpr std::size_t kMaxFontParts = 32;
inline constexpr std::uint64_t kMaxFontPartsBytes = 16777216;
inline constexpr int kMaxXmlDepth = 128;
inline constexpr std::uint32_t kMaxJpegSide = 8192;
inline constexpr std::uint64_t kMaxJpegPixels = 16000000;

// The package at `path`: "pdf-to-word:output-path" when it cannot be opened
// for reading, else as below.
base::Status check_docx_package(os::Env& env, const std::filesystem::path& path);
// The package in `file`, opened by the caller: success,
// "pdf-to-word:output-invalid" or "pdf-to-word:output-large".
base::Status check_docx_package(os::ReadableFile& file);

// One XML part: its bytes, its name as stored and the names of every entry
// of the package, which its relationships must lead to.
base::Status check_docx_xml_part(std::string_view bytes, std::string_view part_name,
                                 const std::set<std::string>& entry_names);

// One JPEG media entry: a whole JPEG whose header gives 1..8192 a side and
// at most 16,000,000 pixels.
base::Status check_docx_jpeg(std::span<const std::uint8_t> bytes);

// `lower` (an entry name already in ASCII lower case) is "word/media/" and a
// file name without "/" ending with ".jpg" or ".jpeg".
bool is_docx_media_entry(std::string_view lower);

// An entry's name as text: its stored bytes when they are UTF-8, else read
// as code page 437 (the ZIP default).
std::string docx_entry_name(std::string_view stored);

}  // namespace native_runtime::pdf::docx_write
