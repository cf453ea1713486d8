// The page of the file-search windows; its roles come with that tool.
const role = new URLSearchParams(location.search).get("role") || "bar";
document.documentElement.dataset.role = role;

if (__PROBE__) {
  const { startProbeRunner } = await import("../../probe/runner");
  startProbeRunner(`file-search-${role}`);
}
