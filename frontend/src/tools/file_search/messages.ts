// The message shown for a failure of the search command.
import { errorMessageKey } from "../../client";
import { tr } from "../../shared/i18n/i18n";

export function errorMessage(error: unknown): string {
  if (error === null || error === undefined || error === "") return "";
  return tr(errorMessageKey(error));
}
