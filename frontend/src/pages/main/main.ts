// The index page: the whole toolbox in `main`, or the colour-picker overlay
// when the address carries screen-picker=1.
import { mount } from "svelte";
import "../../styles/app.css";

const params = new URLSearchParams(location.search);
const role = params.get("screen-picker") === "1" ? "screen-picker" : "main";
const target = document.getElementById("app")!;

if (role === "screen-picker") {
  const { default: Overlay } = await import("../../tools/color_picker/Overlay.svelte");
  mount(Overlay, { target });
} else {
  const { startMain } = await import("./start");
  await startMain(target);
}

if (__PROBE__) {
  const { startProbeRunner } = await import("../../probe/runner");
  startProbeRunner(role);
}
