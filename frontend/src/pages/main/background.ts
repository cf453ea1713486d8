// The custom background: the stored file's address on the local media
// server, checked before it is shown; failures are reported to the native log.
import { errorText, call } from "../../client";
import { isShowableMediaUrl } from "../../shared/media_url";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import { valueStore } from "../../shared/store";

export interface StoredBackground {
  path: string;
  media_type: "image" | "video";
}

export interface ShownBackground {
  url: string;
  mediaType: "image" | "video";
}

export const backgroundStore = valueStore<ShownBackground | null>(null);
const show = (next: ShownBackground | null) => backgroundStore.set(next);

export function storedBackground(): StoredBackground | null {
  const v = readStored<Partial<StoredBackground> | null>(STORAGE_KEYS.background, null);
  if (!v || typeof v.path !== "string" || (v.media_type !== "image" && v.media_type !== "video")) return null;
  return { path: v.path, media_type: v.media_type };
}

export async function loadBackground(): Promise<void> {
  const stored = storedBackground();
  if (!stored) return show(null);
  let url: string | null;
  try {
    url = await call("get_custom_background_media_url", { path: stored.path });
  } catch (error) {
    void call("log_custom_background_event", { event: "resolve-failed:" + errorText(error) }).catch(() => {});
    return show(null);
  }
  if (url === null) {
    // The file is gone: the background is dropped.
    writeStored(STORAGE_KEYS.background, null);
    return show(null);
  }
  show(isShowableMediaUrl(url) ? { url, mediaType: stored.media_type } : null);
}

export async function useBackground(imported: StoredBackground): Promise<void> {
  writeStored(STORAGE_KEYS.background, imported);
  await loadBackground();
}

export async function clearBackground(): Promise<void> {
  await call("clear_custom_background");
  writeStored(STORAGE_KEYS.background, null);
  show(null);
}

export function reportMediaError(mediaType: string): void {
  void call("log_custom_background_event", { event: "media-error:" + mediaType }).catch(() => {});
  show(null);
}
