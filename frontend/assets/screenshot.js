import { hasBridge } from "/assets/ipc.js";

const view = document.getElementById("screenshot");
view.dataset.ready = "1";
view.dataset.bridge = hasBridge() ? "1" : "0";
