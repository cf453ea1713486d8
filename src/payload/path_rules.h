#pragma once
// Path text rules shared by the file tools. Our own paths are POSIX; rules the
// program states for Windows path text (drive letters, "\\?\" prefixes, "/" and
// "\" as one separator) are kept as pure functions over such text and chosen
// with PathStyle::Windows.
#include <compare>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace payload {

enum class PathStyle { Posix, Windows };
inline constexpr PathStyle kNativePathStyle = PathStyle::Posix;

// Windows: a leading "\\?\" is dropped ("\\?\UNC\" becomes "\\"), ASCII letters
// are lower-cased, "/" becomes "\", trailing "\" go while the key is longer than
// 3 characters. POSIX: the text with trailing "/" removed while longer than 1
// character; case is kept.
std::string path_compare_key(std::string_view path, PathStyle style);

// Part-by-part equality: the same prefix (drive letters without regard to
// case), the same presence of a root and the same names, compared exactly.
// Repeated and trailing separators and "." parts other than a leading one make
// no difference; after "\\?\" only "\" separates and "." and ".." are names.
bool paths_equal(std::string_view a, std::string_view b, PathStyle style);
// Whether `base`'s parts are a leading run of `path`'s parts.
bool path_starts_with(std::string_view path, std::string_view base, PathStyle style);
// A text equal for exactly the paths that `paths_equal` calls equal (for hashing).
std::string path_equality_key(std::string_view path, PathStyle style);

// Windows: a drive letter with a root separator, or a UNC, verbatim or device
// path. POSIX: a leading "/".
bool path_is_absolute(std::string_view path, PathStyle style);
// Whether any part of the path is "..".
bool path_has_parent_part(std::string_view path, PathStyle style);

// Component order: the first differing component decides; a path whose
// components are a leading run of the other's comes first.
std::strong_ordering compare_paths_by_components(std::string_view a, std::string_view b, PathStyle style);

// Among the roots whose key equals the path's key or is a prefix of it ending
// at a separator boundary, the one with the longest root text, the later of
// equally long ones. Returns its index.
std::optional<std::size_t> path_is_within_roots(std::span<const std::string> roots, std::string_view path,
                                                PathStyle style);

// The last component of a POSIX path text (trailing "/" and "." parts
// skipped); none for a root, an empty text or a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

// The form of a path shown in messages: lossy UTF-8 with "\\?\UNC\" turned into
// "\\" and any other leading "\\?\" removed.
std::string display_path_string(std::string_view path_text);
std::string display_path_string(const std::filesystem::path& path);

}  // namespace payload
