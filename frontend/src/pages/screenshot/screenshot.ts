// The page of the quick-screenshot windows: one role per window, from the
// `role` query (the capture editor when it is missing).
import { mount, type Component } from "svelte";
import "../../styles/app.css";
import { screenshotRole, type ScreenshotRole } from "./roles";

const role = screenshotRole(location.search);
document.documentElement.dataset.role = role;

const ROLES: Record<ScreenshotRole, () => Promise<{ default: Component }>> = {
  capture: () => import("./capture/CaptureRole.svelte"),
  history: () => import("./history/HistoryRole.svelte"),
  "history-menu": () => import("./history/MenuRole.svelte"),
  viewer: () => import("./viewer/ViewerRole.svelte"),
  toast: () => import("./Toast.svelte"),
};

const { default: Role } = await ROLES[role]();
mount(Role, { target: document.getElementById("app")! });

if (__PROBE__) {
  const { startProbeRunner } = await import("../../probe/runner");
  startProbeRunner(`screenshot-${role}`);
}
