// The page of the three search windows; `role` picks the bar, the result
// card or the capsule's menu.
import { mount } from "svelte";
import "../../styles/app.css";

const role = new URLSearchParams(location.search).get("role") || "bar";
document.documentElement.dataset.role = role;
const target = document.getElementById("app")!;

const pages = {
  bar: () => import("./Bar.svelte"),
  results: () => import("./Results.svelte"),
  menu: () => import("./Menu.svelte"),
} as const;
const load = pages[role as keyof typeof pages];
if (load) {
  const { default: Page } = await load();
  mount(Page, { target });
}

if (__PROBE__) {
  const { startProbeRunner } = await import("../../probe/runner");
  startProbeRunner(`file-search-${role}`);
}
