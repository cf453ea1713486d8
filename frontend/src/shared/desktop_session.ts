// What the desktop session lets the program do (desktop_session_facilities),
// asked once per page: the session does not change while the program runs.
import { call, isDesktop, type DesktopSessionFacilities } from "../client";

let asked: Promise<DesktopSessionFacilities | null> | null = null;

export function desktopSession(): Promise<DesktopSessionFacilities | null> {
  if (!isDesktop()) return Promise.resolve(null);
  asked ??= call("desktop_session_facilities").catch(() => {
    asked = null;
    return null;
  });
  return asked;
}

// Whether the desktop lets programs take no global keys, so that the user
// binds the program's command lines in the desktop's own keyboard settings.
export const desktopKeysOnly = (facilities: DesktopSessionFacilities | null) =>
  facilities?.globalShortcuts === "command-line";

// Whether the clipboard is heard only while a window of the program is focused.
export const clipboardFocusedOnly = (facilities: DesktopSessionFacilities | null) =>
  facilities?.clipboard === "focused";
