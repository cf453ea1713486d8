// The page of the quick-screenshot windows; its roles come with that tool.
const role = new URLSearchParams(location.search).get("role") || "capture";
document.documentElement.dataset.role = role;

if (__PROBE__) {
  const { startProbeRunner } = await import("../../probe/runner");
  startProbeRunner(`screenshot-${role}`);
}
