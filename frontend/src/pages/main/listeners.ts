// Events of the native side that the main window follows for as long as it
// runs, whichever page it shows.
import { listenAll, type Unlisten } from "../../client";
import { navigate } from "./navigation";
import { colourEvents, COLOUR_EVENTS } from "../../tools/color_picker/events";
import { tr } from "../../shared/i18n/i18n";
import { showToast } from "../../shared/toast";
import { screenshotErrorKey, screenshotPlace } from "./screenshot_events";
import { EVENTS as FILE_SEARCH_EVENTS } from "../../tools/file_search/protocol";

export function startMainListeners(): Promise<Unlisten> {
  return listenAll([
    // The overlay's results reach the colour tool even when another page is shown.
    [COLOUR_EVENTS.picked, (sample: unknown) => {
      colourEvents.picked(sample);
      navigate({ page: "tool", tool: "color-picker" });
    }],
    [COLOUR_EVENTS.ready, () => colourEvents.ready()],
    [COLOUR_EVENTS.cancelled, () => colourEvents.cancelled()],
    [COLOUR_EVENTS.closed, () => colourEvents.closed()],
    // The screenshot windows send main to a page, or report a failure.
    ["screenshot-navigate", (target: unknown) => {
      const next = screenshotPlace(target);
      if (next) navigate(next);
    }],
    ["screenshot-error", (text: unknown) => showToast(tr(screenshotErrorKey(text)), "error")],
    // The capture's "open the manager" and the native side's own request both show the text tool.
    ["local-ocr-open", () => navigate({ page: "tool", tool: "ocr" })],
    // The search windows hand a search over to the main window's tool.
    [FILE_SEARCH_EVENTS.navigate, () => navigate({ page: "tool", tool: "file-search" })],
  ]);
}
