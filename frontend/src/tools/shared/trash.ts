// "Open Trash": the desktop's Trash in the file manager.
import { call } from "../../client";
import { showToast } from "../../shared/toast";
import { nativeMessage } from "./native_sentences";

export async function openTrash(): Promise<void> {
  try {
    await call("open_recycle_bin");
  } catch (error) {
    showToast(nativeMessage(error), "error");
  }
}
