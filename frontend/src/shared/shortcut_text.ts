// Shortcut text as the native side reads it ("Ctrl+Shift+C"), made from a
// key press.
const NAMED: Record<string, string> = {
  Space: "Space", Tab: "Tab", Enter: "Enter", Backspace: "Backspace", Delete: "Delete", Insert: "Insert",
  Home: "Home", End: "End", PageUp: "PageUp", PageDown: "PageDown", ArrowUp: "Up", ArrowDown: "Down",
  ArrowLeft: "Left", ArrowRight: "Right", Backquote: "Backquote", Backslash: "Backslash", BracketLeft: "BracketLeft",
  BracketRight: "BracketRight", Quote: "Quote", Comma: "Comma", Minus: "Minus", Period: "Period", Slash: "Slash",
  Semicolon: "Semicolon", Equal: "Equal", PrintScreen: "PrintScreen", Pause: "Pause",
};

export function keyName(code: string): string | null {
  let m = /^Key([A-Z])$/.exec(code);
  if (m) return m[1];
  m = /^Digit([0-9])$/.exec(code);
  if (m) return m[1];
  m = /^F([1-9]|1[0-9]|2[0-4])$/.exec(code);
  if (m) return code;
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return "Num" + m[1];
  return NAMED[code] ?? null;
}

export interface KeyPress {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

// The text of a combination, or null while only modifiers are held.
export function shortcutFromKey(e: KeyPress): string | null {
  const key = keyName(e.code);
  if (!key) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey) parts.push("Super");
  parts.push(key);
  return parts.join("+");
}

// A press that is a combination rather than typing.
export function isCombination(e: KeyPress): boolean {
  return e.ctrlKey || e.altKey || e.metaKey || /^F([1-9]|1[0-9]|2[0-4])$/.test(e.code);
}

export interface RecorderActions {
  apply(): void;
  reset(): void;
  record(text: string): void;
}

// A key in a shortcut recorder field: Enter saves, Escape puts the stored
// value back, a combination replaces the text.
export function recorderKey(event: KeyPress & { key: string; preventDefault(): void }, actions: RecorderActions): void {
  if (event.key === "Enter") {
    event.preventDefault();
    actions.apply();
    return;
  }
  if (event.key === "Escape") {
    actions.reset();
    return;
  }
  if (!isCombination(event)) return;
  const text = shortcutFromKey(event);
  if (!text) return;
  event.preventDefault();
  actions.record(text);
}
