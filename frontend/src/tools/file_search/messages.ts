// The message shown for a failure of the search command.
import { errorMessageKey, errorText } from "../../client";
import { tr, type TextKey } from "../../shared/i18n/i18n";

// The elevation helper could not even be started: no prompt was shown, so
// the page must not say that one was declined.
const HELPER_MISSING = "file-search:authorization-cancelled:helper-missing";

export function messageKey(error: unknown): TextKey {
  if (errorText(error).trim() === HELPER_MISSING) return "errors.file-search.helper-missing";
  return errorMessageKey(error);
}

export function errorMessage(error: unknown): string {
  if (error === null || error === undefined || error === "") return "";
  return tr(messageKey(error));
}
