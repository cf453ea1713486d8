// "Open Trash": the desktop's Trash in the file manager, else its folder of
// files with the desktop's program for folders.
import { call, errorText } from "../../client";
import { tr } from "../../shared/i18n/i18n";
import { showToast } from "../../shared/toast";
import { nativeMessage } from "./native_sentences";

export const TRASH_UNAVAILABLE = "Could not open the Trash";

export function trashMessage(error: unknown): string {
  if (errorText(error).trim() === TRASH_UNAVAILABLE) return tr("fileTools.trashUnavailable");
  return nativeMessage(error);
}

export async function openTrash(): Promise<void> {
  try {
    await call("open_recycle_bin");
  } catch (error) {
    showToast(trashMessage(error), "error");
  }
}
