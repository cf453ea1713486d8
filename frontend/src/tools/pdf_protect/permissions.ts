// PDF encryption: the password rules the page checks before sending, and
// the permission set the command takes.
import type { PdfEncryptPermissions } from "../../client";
import type { TextKey } from "../../shared/i18n/i18n";

export const PRINTING = ["full", "low", "none"] as const;
export type Printing = (typeof PRINTING)[number];
export const FLAGS = ["modifying", "copying", "annotating", "fillingForms", "contentAccessibility", "documentAssembly"] as const;
export type Flag = (typeof FLAGS)[number];

export interface PermissionChoice {
  printing: Printing;
  flags: Record<Flag, boolean>;
}

export function allowEverything(): PermissionChoice {
  return { printing: "full", flags: Object.fromEntries(FLAGS.map((f) => [f, true])) as Record<Flag, boolean> };
}

export function permissionsOf(choice: PermissionChoice): PdfEncryptPermissions {
  const printing = choice.printing === "full" ? true : choice.printing === "low" ? "lowResolution" : false;
  return { printing, ...choice.flags };
}

const encoder = new TextEncoder();

// At least 8 characters, at most 127 bytes, no line breaks or NUL; typed twice alike.
export function encryptionPasswordProblem(password: string, repeat: string): TextKey | null {
  if (password.length === 0) return "pdfProtect.passwordRequired";
  if ([...password].length < 8) return "pdfProtect.passwordShort";
  if (encoder.encode(password).length > 127) return "pdfProtect.passwordLong";
  if (/[\0\r\n]/.test(password)) return "errors.pdf-encrypt.password-unsupported";
  if (password !== repeat) return "pdfProtect.passwordMismatch";
  return null;
}
