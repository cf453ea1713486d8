// The text a page shows for a failed command: the message of its area's
// code, or the general message with what the native side said.
import { errorMessageKey, errorText } from "../../client";
import { tr } from "../../shared/i18n/i18n";

export function failureText(error: unknown): string {
  const key = errorMessageKey(error);
  return key === "errors.general" ? tr("toolShared.failedWith", { reason: errorText(error) }) : tr(key);
}
