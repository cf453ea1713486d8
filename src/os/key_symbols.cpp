/*
 * Answers the X11 key symbol for a key's code name from a hash table built on the first call and
 * kept for the life of the process. Letters, digits and function keys are computed as offsets from
 * the first symbol of their run; the other keys are listed one by one. A name outside the table
 * gives none.
 */
#include "os/key_symbols.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <string>
#include <unordered_map>

namespace os {
namespace {

// The loops rely on X11 numbering each run without gaps. emplace keeps the first entry for a name,
// so a second line for the same name would be ignored without an error.
std::unordered_map<std::string, std::uint32_t> build_table() {
  std::unordered_map<std::string, std::uint32_t> table;
  // Letters take the lowercase symbols, which a key gives without Shift: "KeyC" is XK_a + 2, which
  // is XK_c.
  for (char c = 'A'; c <= 'Z'; ++c) table.emplace(std::string("Key") + c, XK_a + static_cast<std::uint32_t>(c - 'A'));
  for (char c = '0'; c <= '9'; ++c) {
    table.emplace(std::string("Digit") + c, XK_0 + static_cast<std::uint32_t>(c - '0'));
    // The keypad digits have symbols of their own, so "Numpad7" and "Digit7" stay distinct.
    table.emplace(std::string("Numpad") + c, XK_KP_0 + static_cast<std::uint32_t>(c - '0'));
  }
  // The offset is n - 1 because the run starts at F1: "F12" is XK_F1 + 11.
  for (int n = 1; n <= 24; ++n) table.emplace("F" + std::to_string(n), XK_F1 + static_cast<std::uint32_t>(n - 1));
  table.emplace("Backquote", XK_grave);
  table.emplace("Backslash", XK_backslash);
  table.emplace("BracketLeft", XK_bracketleft);
  table.emplace("BracketRight", XK_bracketright);
  table.emplace("Quote", XK_apostrophe);
  table.emplace("Comma", XK_comma);
  table.emplace("Minus", XK_minus);
  table.emplace("Period", XK_period);
  table.emplace("Slash", XK_slash);
  table.emplace("Semicolon", XK_semicolon);
  table.emplace("Equal", XK_equal);
  table.emplace("Space", XK_space);
  table.emplace("Tab", XK_Tab);
  table.emplace("Enter", XK_Return);
  table.emplace("Backspace", XK_BackSpace);
  table.emplace("Escape", XK_Escape);
  table.emplace("Delete", XK_Delete);
  table.emplace("Insert", XK_Insert);
  table.emplace("Home", XK_Home);
  table.emplace("End", XK_End);
  // X11 calls the page keys Prior and Next.
  table.emplace("PageUp", XK_Prior);
  table.emplace("PageDown", XK_Next);
  table.emplace("ArrowUp", XK_Up);
  table.emplace("ArrowDown", XK_Down);
  table.emplace("ArrowLeft", XK_Left);
  table.emplace("ArrowRight", XK_Right);
  table.emplace("CapsLock", XK_Caps_Lock);
  table.emplace("NumLock", XK_Num_Lock);
  table.emplace("ScrollLock", XK_Scroll_Lock);
  table.emplace("PrintScreen", XK_Print);
  table.emplace("Pause", XK_Pause);
  table.emplace("NumpadAdd", XK_KP_Add);
  table.emplace("NumpadSubtract", XK_KP_Subtract);
  table.emplace("NumpadMultiply", XK_KP_Multiply);
  table.emplace("NumpadDivide", XK_KP_Divide);
  table.emplace("NumpadDecimal", XK_KP_Decimal);
  table.emplace("NumpadEnter", XK_KP_Enter);
  table.emplace("NumpadEqual", XK_KP_Equal);
  table.emplace("AudioVolumeUp", XF86XK_AudioRaiseVolume);
  table.emplace("AudioVolumeDown", XF86XK_AudioLowerVolume);
  table.emplace("AudioVolumeMute", XF86XK_AudioMute);
  table.emplace("MediaPlay", XF86XK_AudioPlay);
  table.emplace("MediaPause", XF86XK_AudioPause);
  // X11 has one symbol for the play key, whether it plays or toggles.
  table.emplace("MediaPlayPause", XF86XK_AudioPlay);
  table.emplace("MediaStop", XF86XK_AudioStop);
  table.emplace("MediaTrackNext", XF86XK_AudioNext);
  table.emplace("MediaTrackPrevious", XF86XK_AudioPrev);
  return table;
}

}  // namespace

std::optional<std::uint32_t> key_symbol_for_code(std::string_view code) {
  // The language guarantees that a local static is initialized once even when threads race here;
  // after that the table is only read.
  static const auto table = build_table();
  // The map hashes std::string, so the view is copied for the lookup. The match is exact and minds
  // case: "keya" finds nothing.
  auto it = table.find(std::string(code));
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace os
