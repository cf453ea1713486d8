// The shortcut text grammar, the acceptance rule and the input-method list.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include "native_runtime/shortcuts/fake_service.h"
#include "native_runtime/shortcuts/shortcut.h"

namespace {

using namespace shortcut_test;

// Modifiers are a set of bits, so their order and repeats ("Ctrl+Ctrl+Shift+C") make no
// difference. Blanks around each part are trimmed, and case is ignored in modifiers and keys.
TEST(ShortcutGrammar, OrderCaseAndAliasDoNotChangeTheShortcut) {
  const auto reference = parsed("Ctrl+Shift+C");
  EXPECT_EQ(describe(reference), "Control+Shift+KeyC");
  for (const char* text : {"ctrl+shift+c", "Ctrl + Shift + C", "SHIFT+CONTROL+C", "shift+ctrl+c", "Shift+Ctrl+KeyC",
                           "CmdOrCtrl+Shift+c", "commandorcontrol+shift+C", "Ctrl+Ctrl+Shift+C", "\tCtrl+Shift +C "}) {
    auto p = sc::parse_shortcut(text);
    ASSERT_TRUE(p) << text;
    EXPECT_EQ(*p, reference) << text;
  }
  EXPECT_EQ(describe(parsed("option+cmd+a")), "Alt+Super+KeyA");
  // Command and Super set the same bit, so naming both adds nothing.
  EXPECT_EQ(describe(parsed("Alt+Command+Super+1")), "Alt+Super+Digit1");
}

// Two kinds of text share one error. Some break the grammar: an empty part, a key before a
// modifier, two keys, no key, or a name it doesn't know, such as "Win" or "Return". Others are
// well formed but break the acceptance rule, which takes neither a bare key ("F5") nor Shift alone
// with a key such as A or F5.
TEST(ShortcutGrammar, TextsOutsideTheGrammarOrTheRuleAreInvalid) {
  for (const char* text : {" A", "A ", "Ctrl++A", "Ctrl+A+", "+A", "+", "A+Ctrl", "Ctrl+A+B", "Ctrl+Shift", "Ctrl",
                           "Win+S", "Ctrl+Win", "Ctrl+Plus", "Ctrl+Return", "Ctrl+Del", "Ctrl+Ins", "Ctrl+F25",
                           "Ctrl+F0", "Ctrl+Numpad", "Ctrl+é", "", "F5", "Shift+F5", "Shift+A", "F9", "A", "Space",
                           "Ctrl+\xE3\x80\x80", "Ctrl+\"", "Ctrl+KeyAB"}) {
    auto p = sc::parse_shortcut(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error(), "shortcut:invalid") << text;
  }
  // Shift+Space passes here although Shift+A does not. The probe can therefore answer
  // "shortcut:input-method" for it instead of "shortcut:invalid".
  for (const char* text : {"Super+S", "Alt+F5", "Ctrl+Shift+Space", "Shift+Space", "Ctrl+`", "Alt+\\", "Ctrl+=",
                           "Ctrl+Alt+Delete", "Alt+F24", "Super+NumPadPlus", "Ctrl+MediaTrackPrev"}) {
    EXPECT_TRUE(sc::parse_shortcut(text)) << text;
  }
  // The grammar alone takes keys without modifiers; the rule does not.
  EXPECT_TRUE(sc::parse_shortcut_grammar("F8"));
  EXPECT_TRUE(sc::parse_shortcut_grammar("Shift+A"));
  // Without a "+" the text is not trimmed, so the leading blank makes the key name unknown, while
  // "Ctrl + Shift + C" is accepted.
  EXPECT_FALSE(sc::parse_shortcut_grammar(" F8"));
}

TEST(ShortcutGrammar, EightyBytesAreParsedEightyOneAreNot) {
  // Repeated modifiers keep the shortcut what it is while the text grows.
  std::string text = "Ctrl+A";
  while (text.size() + 5 <= 80) text = "Ctrl+" + text;
  // "Ctrl+A" has 6 bytes and each repeat adds 5: after 14 repeats the text has 76, and one more
  // would make 81. Four blanks fill it up to exactly 80.
  text.insert(0, 80 - text.size(), ' ');  // the first token is trimmed
  ASSERT_EQ(text.size(), 80u);
  ASSERT_TRUE(sc::parse_shortcut(text)) << text;
  EXPECT_EQ(*sc::parse_shortcut(text), parsed("Ctrl+A"));
  const std::string longer = " " + text;
  ASSERT_EQ(longer.size(), 81u);
  // The grammar still takes 81 bytes, so the limit belongs to parse_shortcut. It counts the raw
  // text: the extra byte is a blank that trimming would have dropped.
  EXPECT_TRUE(sc::parse_shortcut_grammar(longer));
  EXPECT_EQ(sc::parse_shortcut(longer).error(), "shortcut:invalid");
}

// Several names may lead to one code ("esc" and "escape", "`" and "backquote"), in any case. The
// code is the single spelling that describe prints, so a changed code also changes the texts other
// suites compare.
TEST(ShortcutGrammar, EveryKeyNameNamesItsCode) {
  struct Case {
    const char* name;
    const char* code;
  };
  for (const Case c : {Case{"a", "KeyA"}, Case{"KEYZ", "KeyZ"}, Case{"0", "Digit0"}, Case{"digit9", "Digit9"},
                       Case{"f1", "F1"}, Case{"F24", "F24"}, Case{"num0", "Numpad0"}, Case{"NUMPAD9", "Numpad9"},
                       Case{"`", "Backquote"}, Case{"backquote", "Backquote"}, Case{"\\", "Backslash"},
                       Case{"[", "BracketLeft"}, Case{"]", "BracketRight"}, Case{"'", "Quote"}, Case{",", "Comma"},
                       Case{"-", "Minus"}, Case{".", "Period"}, Case{"/", "Slash"}, Case{";", "Semicolon"},
                       Case{"=", "Equal"}, Case{"space", "Space"}, Case{"tab", "Tab"}, Case{"enter", "Enter"},
                       Case{"backspace", "Backspace"}, Case{"esc", "Escape"}, Case{"escape", "Escape"},
                       Case{"delete", "Delete"}, Case{"insert", "Insert"}, Case{"home", "Home"}, Case{"end", "End"},
                       Case{"pageup", "PageUp"}, Case{"pagedown", "PageDown"}, Case{"up", "ArrowUp"},
                       Case{"arrowdown", "ArrowDown"}, Case{"left", "ArrowLeft"}, Case{"ARROWRIGHT", "ArrowRight"},
                       Case{"capslock", "CapsLock"}, Case{"numlock", "NumLock"}, Case{"scrolllock", "ScrollLock"},
                       Case{"printscreen", "PrintScreen"}, Case{"pausebreak", "Pause"}, Case{"numplus", "NumpadAdd"},
                       Case{"numpadsubtract", "NumpadSubtract"}, Case{"nummultiply", "NumpadMultiply"},
                       Case{"numpaddivide", "NumpadDivide"}, Case{"numdecimal", "NumpadDecimal"},
                       Case{"numenter", "NumpadEnter"}, Case{"numpadequal", "NumpadEqual"},
                       Case{"volumeup", "AudioVolumeUp"}, Case{"audiovolumedown", "AudioVolumeDown"},
                       Case{"volumemute", "AudioVolumeMute"}, Case{"mediaplay", "MediaPlay"},
                       Case{"mediapause", "MediaPause"}, Case{"mediaplaypause", "MediaPlayPause"},
                       Case{"mediastop", "MediaStop"}, Case{"mediatracknext", "MediaTrackNext"},
                       Case{"mediatrackprevious", "MediaTrackPrevious"}}) {
    // The prefix puts the name in the key's place. Checking that the modifiers are exactly Alt
    // shows that the name was read as a key and set no modifier bit of its own.
    auto p = sc::parse_shortcut_grammar(std::string("Alt+") + c.name);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(sc::key_code(*p), c.code) << c.name;
    EXPECT_EQ(p->modifiers, sc::kAlt);
  }
}

// Letters map to the lower-case symbol, the one the key gives without Shift. Keypad digits have
// symbols of their own (XK_KP_3, not XK_3), and X11 calls Page Up "Prior".
TEST(ShortcutGrammar, KeysCarryTheirX11Symbols) {
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+C")), std::uint32_t{XK_c});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+7")), std::uint32_t{XK_7});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+F12")), std::uint32_t{XK_F12});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+Num3")), std::uint32_t{XK_KP_3});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+PageUp")), std::uint32_t{XK_Prior});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+Enter")), std::uint32_t{XK_Return});
  EXPECT_EQ(sc::key_symbol(parsed("Ctrl+VolumeUp")), std::uint32_t{XF86XK_AudioRaiseVolume});
}

// The comparison fixes the order of the list as well as its content. The texts come from describe,
// hence "Shift+Super+Space" with Shift first.
TEST(SystemInputShortcuts, TheEightInTheirOrder) {
  std::vector<std::string> listed;
  for (const auto& s : sc::system_input_shortcuts()) listed.push_back(describe(s));
  EXPECT_EQ(listed, (std::vector<std::string>{"Control+Space", "Control+Shift+Space", "Shift+Space", "Super+Space",
                                              "Shift+Super+Space", "Control+Super+Space", "Super+Slash",
                                              "Control+Period"}));
  // Membership goes by the parsed shortcut, not by its text: the other modifier order and the "."
  // alias both match.
  EXPECT_TRUE(sc::is_system_input_shortcut(parsed("Super+Shift+Space")));
  EXPECT_TRUE(sc::is_system_input_shortcut(parsed("ctrl+.")));
  EXPECT_FALSE(sc::is_system_input_shortcut(parsed("Alt+Space")));
  // The modifiers must match too: Space is in the list only together with certain modifiers, not
  // alone or with Alt.
  EXPECT_FALSE(sc::is_system_input_shortcut(parsed("Space")));
}

}  // namespace
