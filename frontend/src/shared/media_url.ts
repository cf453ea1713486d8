// Background sources a page shows: the built-in picture, blob and data URLs,
// and http(s) on the loopback address or localhost. Anything else counts as
// unavailable.
export const BUILT_IN_BACKGROUND = "/assets/backgrounds/default-dark-mountain.jpg";

export function isShowableMediaUrl(url: unknown): url is string {
  if (typeof url !== "string" || url === "") return false;
  if (url === BUILT_IN_BACKGROUND) return true;
  if (url.startsWith("blob:") || url.startsWith("data:")) return true;
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") return false;
  if (parsed.username || parsed.password) return false;
  return parsed.hostname === "127.0.0.1" || parsed.hostname === "localhost";
}
