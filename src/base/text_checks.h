#pragma once
// Characters that must not reach names, settings, header values or paths,
// and the escaped form in which outside text is quoted inside error texts.
#include <string>
#include <string_view>

namespace base {

// A Unicode control character: C0 (U+0000 to U+001F), DEL or C1 (U+0080 to U+009F).
constexpr bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// An ASCII control byte: C0 or DEL.
constexpr bool is_ascii_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Whether UTF-8 `text` holds a control character in is_control_character's
// sense. The bytes need not be well-formed: C1 is judged by its two-byte form.
bool holds_control_character(std::string_view text);

// Whether any byte is below 0x20 (for byte paths, where DEL and C1 may stand).
bool holds_c0_control(std::string_view bytes);

// Only tabs, blanks and visible ASCII (what a plain header value may hold).
bool is_printable_ascii_or_tab(std::string_view text);

// Appends `text` read as UTF-8 (each invalid part as U+FFFD) with quotes,
// backslashes, line feeds, carriage returns, tabs and NUL escaped by a
// backslash ("\n", "\0") and other control characters as "\u{7f}".
void append_escaped(std::string& out, std::string_view text);

}  // namespace base
