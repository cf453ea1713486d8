#pragma once
// Shortcut texts such as "Ctrl+Shift+C": the grammar, the program's
// acceptance rule on top of it, and the input methods' own shortcuts, which
// the program never takes. The text itself is what owners store and compare;
// the parsed form is only the identity of a shortcut.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace native_runtime::shortcuts {

// Error texts shared by every owner of a shortcut; owners compare them.
inline constexpr std::string_view kInvalid = "shortcut:invalid";
inline constexpr std::string_view kInputMethod = "shortcut:input-method";
inline constexpr std::string_view kInUse = "shortcut:in-use";
inline constexpr std::string_view kFailed = "shortcut:failed";
inline constexpr std::string_view kUnavailable = "shortcut:unavailable";

inline constexpr std::size_t kMaxShortcutBytes = 80;

// Modifier bits of a parsed shortcut.
inline constexpr std::uint32_t kAlt = 1u << 0;
inline constexpr std::uint32_t kControl = 1u << 1;
inline constexpr std::uint32_t kShift = 1u << 2;
inline constexpr std::uint32_t kSuper = 1u << 3;

// A set of modifiers and one key. Equal values are the same shortcut,
// whatever order, letter case or alias the texts used.
struct ParsedShortcut {
  std::uint32_t modifiers = 0;
  std::uint16_t key = 0;  // index into the key table
  friend bool operator==(const ParsedShortcut&, const ParsedShortcut&) = default;
};

// The key's code value in the UI Events KeyboardEvent code standard ("KeyA").
std::string_view key_code(const ParsedShortcut& shortcut);
// The X11 key symbol of the key.
std::uint32_t key_symbol(const ParsedShortcut& shortcut);

// The grammar alone: "shortcut:invalid" for text outside it.
base::Result<ParsedShortcut> parse_shortcut_grammar(std::string_view text);

// The grammar, at most 80 bytes, and Control, Alt or Super unless the
// shortcut is an input-method one; otherwise "shortcut:invalid".
base::Result<ParsedShortcut> parse_shortcut(std::string_view text);

// The eight input-method shortcuts, in their order, parsed once.
const std::vector<ParsedShortcut>& system_input_shortcuts();
bool is_system_input_shortcut(const ParsedShortcut& shortcut);

}  // namespace native_runtime::shortcuts
