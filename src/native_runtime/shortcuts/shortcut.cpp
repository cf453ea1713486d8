/*
 * Turns a shortcut text into modifier bits and an index into a key table that is built on first
 * use. The text is split at "+", and each token is upper-cased and looked up first as a modifier,
 * then as a key, so aliases and letter case end in equal values. parse_shortcut puts the length
 * and modifier rules on top and lets the input-method list through as an exception. That list is
 * parsed from text with the same grammar.
 */
#include "native_runtime/shortcuts/shortcut.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "base/strings.h"
#include "os/key_symbols.h"
#include "payload/read.h"

namespace native_runtime::shortcuts {
namespace {

struct KeyEntry {
  std::string code;
  std::vector<std::string> names;  // upper case
};

struct KeyTable {
  std::vector<KeyEntry> keys;
  // Maps each accepted name to a position in keys, the number that ParsedShortcut::key holds.
  // Inserting a key shifts the numbers after it, so they mean something only within one build of
  // the table.
  std::unordered_map<std::string, std::uint16_t> by_name;
};

KeyTable build_key_table() {
  KeyTable table;
  auto add = [&table](std::string code, std::vector<std::string> names) {
    // Taken before the entry is appended, so it is the entry's own position: "A" and "KEYA" give
    // 0, "0" gives 26 and "F1" gives 36. The names are registered before they are moved into the
    // entry.
    const auto index = static_cast<std::uint16_t>(table.keys.size());
    for (const auto& name : names) table.by_name.emplace(name, index);
    table.keys.push_back({std::move(code), std::move(names)});
  };
  for (char c = 'A'; c <= 'Z'; ++c) {
    const std::string letter(1, c);
    add("Key" + letter, {letter, "KEY" + letter});
  }
  for (char c = '0'; c <= '9'; ++c) {
    const std::string digit(1, c);
    add("Digit" + digit, {digit, "DIGIT" + digit});
  }
  for (int n = 1; n <= 24; ++n) {
    const std::string name = "F" + std::to_string(n);
    add(name, {name});
  }
  for (char c = '0'; c <= '9'; ++c) {
    const std::string digit(1, c);
    add("Numpad" + digit, {"NUM" + digit, "NUMPAD" + digit});
  }
  add("Backquote", {"`", "BACKQUOTE"});
  add("Backslash", {"\\", "BACKSLASH"});
  add("BracketLeft", {"[", "BRACKETLEFT"});
  add("BracketRight", {"]", "BRACKETRIGHT"});
  add("Quote", {"'", "QUOTE"});
  add("Comma", {",", "COMMA"});
  add("Minus", {"-", "MINUS"});
  add("Period", {".", "PERIOD"});
  add("Slash", {"/", "SLASH"});
  add("Semicolon", {";", "SEMICOLON"});
  add("Equal", {"=", "EQUAL"});
  add("Space", {"SPACE"});
  add("Tab", {"TAB"});
  add("Enter", {"ENTER"});
  add("Backspace", {"BACKSPACE"});
  add("Escape", {"ESC", "ESCAPE"});
  add("Delete", {"DELETE"});
  add("Insert", {"INSERT"});
  add("Home", {"HOME"});
  add("End", {"END"});
  add("PageUp", {"PAGEUP"});
  add("PageDown", {"PAGEDOWN"});
  add("ArrowUp", {"UP", "ARROWUP"});
  add("ArrowDown", {"DOWN", "ARROWDOWN"});
  add("ArrowLeft", {"LEFT", "ARROWLEFT"});
  add("ArrowRight", {"RIGHT", "ARROWRIGHT"});
  add("CapsLock", {"CAPSLOCK"});
  add("NumLock", {"NUMLOCK"});
  add("ScrollLock", {"SCROLLLOCK"});
  add("PrintScreen", {"PRINTSCREEN"});
  add("Pause", {"PAUSE", "PAUSEBREAK"});
  // The "+" character separates tokens and can never be a key name, so this key is reached by
  // words only.
  add("NumpadAdd", {"NUMADD", "NUMPLUS", "NUMPADADD", "NUMPADPLUS"});
  add("NumpadSubtract", {"NUMSUBTRACT", "NUMPADSUBTRACT"});
  add("NumpadMultiply", {"NUMMULTIPLY", "NUMPADMULTIPLY"});
  add("NumpadDivide", {"NUMDIVIDE", "NUMPADDIVIDE"});
  add("NumpadDecimal", {"NUMDECIMAL", "NUMPADDECIMAL"});
  add("NumpadEnter", {"NUMENTER", "NUMPADENTER"});
  add("NumpadEqual", {"NUMEQUAL", "NUMPADEQUAL"});
  add("AudioVolumeUp", {"VOLUMEUP", "AUDIOVOLUMEUP"});
  add("AudioVolumeDown", {"VOLUMEDOWN", "AUDIOVOLUMEDOWN"});
  add("AudioVolumeMute", {"VOLUMEMUTE", "AUDIOVOLUMEMUTE"});
  add("MediaPlay", {"MEDIAPLAY"});
  add("MediaPause", {"MEDIAPAUSE"});
  add("MediaPlayPause", {"MEDIAPLAYPAUSE"});
  add("MediaStop", {"MEDIASTOP"});
  add("MediaTrackNext", {"MEDIATRACKNEXT"});
  add("MediaTrackPrevious", {"MEDIATRACKPREV", "MEDIATRACKPREVIOUS"});
  return table;
}

const KeyTable& key_table() {
  // Initialised once, even with several threads, and never changed afterwards, so the views that
  // key_code returns stay valid.
  static const KeyTable table = build_key_table();
  return table;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only a to z change, whatever the locale; the bytes of non-ASCII characters pass through and
    // then match no name.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<std::uint32_t> modifier_named(const std::string& upper) {
  if (upper == "ALT" || upper == "OPTION") return kAlt;
  // The "command or control" spellings mean Control here, while "CMD" alone means Super.
  if (upper == "CTRL" || upper == "CONTROL" || upper == "CMDORCTRL" || upper == "CMDORCONTROL" ||
      upper == "COMMANDORCTRL" || upper == "COMMANDORCONTROL") {
    return kControl;
  }
  if (upper == "SUPER" || upper == "CMD" || upper == "COMMAND") return kSuper;
  if (upper == "SHIFT") return kShift;
  return std::nullopt;
}

std::optional<std::uint16_t> key_named(const std::string& upper) {
  const auto& names = key_table().by_name;
  auto it = names.find(upper);
  if (it == names.end()) return std::nullopt;
  return it->second;
}

std::unexpected<std::string> invalid() { return base::fail(std::string(kInvalid)); }

// The list as the program carries it: a JSON array of shortcut texts.
constexpr std::string_view kSystemInputShortcuts =
    R"(["Ctrl+Space","Ctrl+Shift+Space","Shift+Space","Super+Space","Shift+Super+Space","Ctrl+Super+Space",)"
    R"("Super+Slash","Ctrl+Period"])";

// The list is built into the program, so an entry that does not parse is a programming error and
// ends the process.
[[noreturn]] void assertion_failed(const char* what, const std::string& detail) {
  std::fprintf(stderr, "assertion failed: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::vector<ParsedShortcut> build_system_input_shortcuts() {
  auto texts = payload::from_text<std::vector<std::string>>(kSystemInputShortcuts);
  if (!texts) assertion_failed("system input shortcut list", texts.error());
  std::vector<ParsedShortcut> out;
  for (const auto& text : *texts) {
    // parse_shortcut cannot be used here: for "Shift+Space" it consults this very list, which is
    // still being built.
    auto parsed = parse_shortcut_grammar(text);
    if (!parsed) assertion_failed("valid system input shortcut", text);
    out.push_back(*parsed);
  }
  return out;
}

}  // namespace

// A key number outside the table throws std::out_of_range. A default-made shortcut has key 0,
// which is "KeyA".
std::string_view key_code(const ParsedShortcut& shortcut) { return key_table().keys.at(shortcut.key).code; }

std::uint32_t key_symbol(const ParsedShortcut& shortcut) {
  // 0 stands for a key whose code has no symbol.
  return os::key_symbol_for_code(key_code(shortcut)).value_or(0);
}

base::Result<ParsedShortcut> parse_shortcut_grammar(std::string_view text) {
  if (text.find('+') == std::string_view::npos) {
    // A single key is taken as it stands, surrounding blanks included.
    auto key = key_named(ascii_upper(text));
    // " A" is refused here, although " Ctrl + A " is accepted below, where tokens are trimmed. A
    // lone "Ctrl" fails too, as modifiers are not in the key table.
    if (!key) return invalid();
    return ParsedShortcut{0, *key};
  }
  ParsedShortcut out;
  bool have_key = false;
  std::size_t start = 0;
  // For "ctrl + shift + c" the passes set kControl (2) and kShift (4), giving modifiers 6, and
  // then key 2.
  while (true) {
    const std::size_t end = text.find('+', start);
    const std::string_view token =
        base::trim_unicode(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    // Empty tokens rule out "+A", "Ctrl+" and "Ctrl++A". Nothing may follow the key, so "A+Ctrl"
    // is invalid.
    if (token.empty() || have_key) return invalid();
    const std::string upper = ascii_upper(token);
    if (auto modifier = modifier_named(upper)) {
      // Repeating a modifier changes nothing: "Ctrl+Control+A" equals "Ctrl+A".
      out.modifiers |= *modifier;
    } else if (auto key = key_named(upper)) {
      out.key = *key;
      have_key = true;
    } else {
      return invalid();
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Reached by modifiers alone, such as "Ctrl+Shift".
  if (!have_key) return invalid();
  return out;
}

base::Result<ParsedShortcut> parse_shortcut(std::string_view text) {
  if (text.size() > kMaxShortcutBytes) return invalid();
  auto parsed = parse_shortcut_grammar(text);
  if (!parsed) return parsed;
  // Shift does not count: "Shift+A" has only bit 4 and goes on to the list check, where it fails,
  // while "Shift+Space" is found and accepted. Success therefore does not mean the shortcut is
  // free to take; callers test for input-method shortcuts themselves, as probe_shortcut_available
  // does.
  if ((parsed->modifiers & (kControl | kAlt | kSuper)) != 0) return parsed;
  if (is_system_input_shortcut(*parsed)) return parsed;
  return invalid();
}

const std::vector<ParsedShortcut>& system_input_shortcuts() {
  static const std::vector<ParsedShortcut> list = build_system_input_shortcuts();
  return list;
}

bool is_system_input_shortcut(const ParsedShortcut& shortcut) {
  for (const auto& entry : system_input_shortcuts()) {
    // Modifiers must match exactly, so "Ctrl+Alt+Space" is not caught by the entry "Ctrl+Space".
    if (entry == shortcut) return true;
  }
  return false;
}

}  // namespace native_runtime::shortcuts
