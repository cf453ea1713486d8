// Web links open in the user's browser; the page itself never leaves the
// application's origin.
import { call, isDesktop } from "../client";

export function isExternalUrl(href: string): boolean {
  return /^(https?:|mailto:)/i.test(href);
}

export function openExternal(url: string): Promise<unknown> {
  if (!isDesktop()) {
    window.open(url, "_blank", "noopener");
    return Promise.resolve();
  }
  return call("open_url", { url });
}

export function installLinkGuard(root: Document = document): void {
  root.addEventListener(
    "click",
    (event) => {
      const anchor = (event.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
      if (!anchor) return;
      const href = anchor.getAttribute("href") ?? "";
      if (href.startsWith("#")) return;
      event.preventDefault();
      if (isExternalUrl(anchor.href)) void openExternal(anchor.href);
    },
    true,
  );
}
