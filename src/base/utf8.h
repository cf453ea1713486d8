#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal invalid subpart with U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t code_point);

// Decodes one scalar at `index`; on invalid input returns U+FFFD and advances one byte.
char32_t next_code_point(std::string_view text, std::size_t& index);

// Whether a name holds a character that no file or folder name the program
// makes may hold: a control character (C0, DEL, C1), or a bidirectional
// embedding, override or isolate (U+202A..U+202E, U+2066..U+2069), which
// would show the name reordered ("photo\u202Egnp.exe" shown as
// "photoexe.png"). Bytes that are not UTF-8 are not judged here.
bool holds_unsafe_name_character(std::string_view name);

// UTF-16 code units of a UTF-8 text; characters above U+FFFF become surrogate pairs.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-8 of UTF-16 units; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view units);

// Paths are byte strings that need not be UTF-8. Where a path travels as
// UTF-16, its bytes are read as UTF-8 and each byte of an invalid sequence is
// carried as the lone surrogate U+DC00 + byte, so every byte string survives
// the trip exactly.
std::u16string path_to_utf16(std::string_view path);
// The inverse: U+DC80..U+DCFF alone give their byte back; other unpaired
// surrogates keep their own three-byte forms.
std::string path_from_utf16(std::u16string_view units);

}  // namespace base
