// After a page change the keyboard starts on the new page's heading, and the
// document's title names the page, so a screen reader announces where the
// user landed and the next Tab reaches the page's own controls.
const APP_TITLE = "PlovArix Desktop";

function pageHeading(): HTMLElement | null {
  return document.querySelector<HTMLElement>("#pv-content [data-page-heading]");
}

export function focusPageHeading(): boolean {
  const heading = pageHeading();
  if (!heading) return false;
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
  return true;
}

export function titleDocument(): void {
  const heading = pageHeading();
  const name = heading?.dataset.pageTitle || heading?.textContent?.trim() || "";
  document.title = name ? `${name} - ${APP_TITLE}` : APP_TITLE;
}
