// The refusals of the scan-folder check in the page's own words: the native
// sentence names a Windows drive, while here it answers the system's own
// folders ("/", /usr, /etc, ...) as well. Everything else as the shared
// table shows it.
import { errorText } from "../../client";
import { tr } from "../../shared/i18n/i18n";
import { nativeMessage } from "./native_sentences";

export const SYSTEM_FOLDER_REFUSAL =
  "System drive root is blocked. Please choose a user folder such as Downloads, Desktop, Videos, or a project export folder.";

export function scanMessage(error: unknown): string {
  if (errorText(error).trim() === SYSTEM_FOLDER_REFUSAL) return tr("fileTools.systemFolder");
  return nativeMessage(error);
}
