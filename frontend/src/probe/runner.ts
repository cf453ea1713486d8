// Test builds only. Each window looks for "plovarix-probe-<role>.json" in
// the program's temporary folder, runs the listed steps through the public
// IPC (and reads the page where a step asks), and writes
// "plovarix-probe-<role>-result.json" beside it. A request runs once per id.
import { bridge, errorText, fromByteAnswer, probeCallObservers, toByteArray } from "../client";
import { listen } from "../client/events";
import { registerTrayQuitCheck } from "../shared/tray_quit";

interface Step {
  command?: string;
  args?: Record<string, unknown>;
  dom?: string;
  wait?: number;
  // Registers a tray-quit check that answers this value.
  quitAnswer?: boolean;
  // Scrolls the first element that matches into the middle of the view.
  scroll?: string;
  // "read" answers the commands the page sent since the last "clear".
  calls?: "read" | "clear";
  // Clicks the first element that matches, as the page's own script would.
  click?: string;
  // Picks a value in the first <select> that matches, as a user's choice does.
  select?: { selector: string; value: string };
  // Waits until no command of the page is in flight and the page has not
  // changed for this many milliseconds (at most 10 s).
  quiet?: number;
  // Answers every text the page shows (rendered text nodes and field
  // placeholders), each with its element's language.
  texts?: boolean;
  // Answers the data-probe names of every element that matches.
  list?: string;
  // Starts recording these events (answered once the page listens).
  record?: string[];
  // "read" answers the recorded events, in the order they came.
  events?: "read";
  // "start" watches the page's main thread from now on; "read" answers the
  // longest a short timer waited past its time since then, in milliseconds.
  stall?: "start" | "read";
  // Answers how many milliseconds after the last click an element matching
  // this selector was in the page (looked for every 2 ms, at most 10 s), or
  // -1.
  answered?: string;
  // Answers how many milliseconds after the last click the first frame that
  // drew an element matching this selector was painted (performance marks
  // "probe-click" and "probe-painted"; looked for at each frame, at most
  // 10 s), or -1.
  painted?: string;
  // Runs the WCAG 2.1 A and AA rules on the page and answers each violation
  // with the elements it names.
  axe?: true;
  // Answers what has the keyboard focus, and the document's title.
  focused?: true;
  // Takes the focus away, so the next Tab starts at the window's start.
  blur?: true;
}

interface Request {
  id: number;
  steps: Step[];
}

const POLL_MS = 200;
const STALL_TICK_MS = 10;

// The longest the main thread kept a timer waiting while watched.
const stallWatch = { running: false, longest: 0, ticks: 0 };
let lastClickAt = 0;

function watchStalls(): void {
  stallWatch.running = true;
  stallWatch.longest = 0;
  stallWatch.ticks = 0;
  let due = performance.now() + STALL_TICK_MS;
  const tick = () => {
    if (!stallWatch.running) return;
    const now = performance.now();
    stallWatch.longest = Math.max(stallWatch.longest, now - due);
    stallWatch.ticks++;
    due = now + STALL_TICK_MS;
    setTimeout(tick, STALL_TICK_MS);
  };
  setTimeout(tick, STALL_TICK_MS);
}
// Frame by frame until `selector` is in the page, then one frame more: the
// frame that drew it has been painted when the next one starts.
async function paintedAfterClick(selector: string): Promise<{ ok: boolean; value: number }> {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  let found = false;
  do {
    await frame();
    found = document.querySelector(selector) !== null;
  } while (!found && performance.now() - lastClickAt < 10000);
  if (!found) return { ok: false, value: -1 };
  await frame();
  performance.mark("probe-painted");
  const span = performance.measure("probe-click-to-painted", "probe-click", "probe-painted");
  return { ok: true, value: Math.round(span.duration) };
}

const MAX_LOGGED_CALLS = 500;

interface LoggedCall {
  command: string;
  args: unknown;
}

// Every command the page's client sends (the runner talks to the bridge
// itself and stays out), with byte payloads cut to their length.
const callLog: LoggedCall[] = [];

// The events a "record" step asked for, with their payloads.
const eventLog: { event: string; payload: unknown }[] = [];
const recorded = new Set<string>();

function summarise(value: unknown, depth = 0): unknown {
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) return { bytes: (value as ArrayBuffer).byteLength };
  if (Array.isArray(value)) {
    if (value.length > 64 && value.every((v) => typeof v === "number")) return { bytes: value.length };
    return depth > 4 ? "…" : value.map((v) => summarise(v, depth + 1));
  }
  if (value && typeof value === "object") {
    if (depth > 4) return "…";
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, summarise(v, depth + 1)]));
  }
  return value;
}

function logCalls(): void {
  probeCallObservers.push((command, args) => {
    callLog.push({ command, args: summarise(args) });
    if (callLog.length > MAX_LOGGED_CALLS) callLog.shift();
  });
}

async function temporaryFolder(ipc: NonNullable<ReturnType<typeof bridge>>): Promise<string> {
  try {
    const bytes = fromByteAnswer(await ipc.invoke("read_file_bytes", { path: "/proc/self/environ" }));
    for (const entry of new TextDecoder().decode(bytes).split("\0")) {
      if (entry.startsWith("TMPDIR=/")) return entry.slice(7).replace(/\/+$/, "") || "/";
    }
  } catch {
    // The default below.
  }
  return "/tmp";
}

function readDom(selector: string): unknown {
  const all = [...document.querySelectorAll(selector)];
  if (all.length === 0) return null;
  const el = all[0] as HTMLElement;
  const rect = el.getBoundingClientRect();
  return {
    count: all.length,
    text: (el.textContent ?? "").trim(),
    value: (el as HTMLInputElement).value ?? null,
    checked: (el as HTMLInputElement).checked ?? null,
    disabled: (el as HTMLButtonElement).disabled ?? null,
    ariaChecked: el.getAttribute("aria-checked"),
    rect: { x: rect.x, y: rect.y, width: rect.width, height: rect.height },
    devicePixelRatio: window.devicePixelRatio,
    theme: document.documentElement.dataset.theme ?? null,
    lang: document.documentElement.lang,
  };
}

// What the page has in flight: IPC requests not yet answered, and when the
// page last changed or sent or heard back from one.
const activity = { pending: 0, last: 0 };

function watchActivity(): void {
  activity.last = performance.now();
  new MutationObserver(() => (activity.last = performance.now())).observe(document.documentElement, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });
  const plain = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    // The runner's own reads and writes of its files are not the page's.
    const own = typeof init?.body === "string" && init.body.includes("plovarix-probe-");
    if (!url.startsWith("ipc:") || own) return plain(input, init);
    activity.pending++;
    activity.last = performance.now();
    return plain(input, init).finally(() => {
      activity.pending--;
      activity.last = performance.now();
    });
  };
}

// Until nothing is in flight and the page has not changed for `ms` (at most
// 10 s, well within the driver's wait), then until that state is painted.
async function waitQuiet(ms: number): Promise<void> {
  const limit = performance.now() + 10000;
  while (performance.now() < limit && (activity.pending > 0 || performance.now() - activity.last < ms)) {
    await new Promise((r) => setTimeout(r, 25));
  }
  for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(r));
}

function shown(el: Element): boolean {
  if (el.getClientRects().length === 0) return false;
  const style = getComputedStyle(el);
  return style.visibility !== "hidden" && style.display !== "none";
}

// Each text with the language of the element that holds it.
function visibleTexts(): { text: string; lang: string }[] {
  const out = new Map<string, { text: string; lang: string }>();
  const add = (text: string, el: Element) => {
    const lang = el.closest("[lang]")?.getAttribute("lang") ?? "";
    out.set(lang + "\u0000" + text, { text, lang });
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.textContent ?? "").trim();
    const parent = node.parentElement;
    if (text && parent && !parent.closest("script, style, template") && shown(parent)) add(text, parent);
  }
  for (const field of document.querySelectorAll<HTMLInputElement>("[placeholder]")) {
    if (field.placeholder.trim() && shown(field)) add(field.placeholder.trim(), field);
  }
  return [...out.values()];
}

const WCAG_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

async function axeViolations(): Promise<unknown> {
  const axe = (await import("axe-core")).default;
  const result = await axe.run(document, { runOnly: { type: "tag", values: WCAG_TAGS }, resultTypes: ["violations"] });
  return result.violations.map((v) => ({
    id: v.id,
    help: v.help,
    nodes: v.nodes.slice(0, 20).map((n) => ({ target: n.target.join(" "), summary: n.failureSummary ?? "" })),
    count: v.nodes.length,
  }));
}

// The first element of the page's content that Tab stops at, past its heading.
function firstControl(): Element | null {
  const content = document.getElementById("pv-content");
  if (!content) return null;
  const heading = content.querySelector("[data-page-heading]");
  const all = content.querySelectorAll<HTMLElement>("button, [href], input, select, textarea, [tabindex]");
  return (
    [...all].find(
      (el) =>
        el.tabIndex >= 0 &&
        !(el as HTMLButtonElement).disabled &&
        shown(el) &&
        (!heading || (heading.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0),
    ) ?? null
  );
}

function focusedElement(): unknown {
  const el = document.activeElement as HTMLElement | null;
  const named = el?.closest("[data-probe]");
  return {
    tag: el?.tagName.toLowerCase() ?? null,
    probe: el?.getAttribute("data-probe") ?? null,
    within: named?.getAttribute("data-probe") ?? null,
    text: (el?.textContent ?? "").trim().slice(0, 120),
    inContent: el?.closest("#pv-content") != null,
    inDialog: el?.closest("[aria-modal=true]") != null,
    control: el ? el.matches("button, input, select, textarea, a[href], [role=radio], [role=tab], [role=switch], [tabindex='0']") : false,
    firstControl: el !== null && el === firstControl(),
    pageHasControl: firstControl() !== null,
    title: document.title,
  };
}

export function startProbeRunner(role: string): void {
  const ipc = bridge();
  if (!ipc) return;
  void (async () => {
    const folder = await temporaryFolder(ipc);
    watchActivity();
    const requestPath = `${folder}/plovarix-probe-${role}.json`;
    const resultPath = `${folder}/plovarix-probe-${role}-result.json`;
    logCalls();
    let lastId = -1;
    for (;;) {
      await new Promise((r) => setTimeout(r, POLL_MS));
      let request: Request;
      try {
        const bytes = fromByteAnswer(await ipc.invoke("read_file_bytes", { path: requestPath }));
        request = JSON.parse(new TextDecoder().decode(bytes));
      } catch {
        continue;
      }
      if (!request || typeof request.id !== "number" || request.id === lastId || !Array.isArray(request.steps)) continue;
      lastId = request.id;
      const results: unknown[] = [];
      for (const step of request.steps) {
        if (typeof step.quitAnswer === "boolean") {
          const answer = step.quitAnswer;
          registerTrayQuitCheck(() => answer);
          results.push({ ok: true });
        } else if (typeof step.scroll === "string") {
          document.querySelector(step.scroll)?.scrollIntoView({ block: "center", inline: "center" });
          results.push({ ok: true });
        } else if (step.calls === "read") {
          results.push({ ok: true, value: [...callLog] });
        } else if (step.calls === "clear") {
          callLog.length = 0;
          results.push({ ok: true });
        } else if (typeof step.wait === "number") {
          await new Promise((r) => setTimeout(r, step.wait));
          results.push({ ok: true });
        } else if (typeof step.click === "string") {
          const target = document.querySelector<HTMLElement>(step.click);
          performance.mark("probe-click");
          lastClickAt = performance.now();
          target?.click();
          results.push({ ok: target !== null });
        } else if (step.select && typeof step.select.selector === "string") {
          const target = document.querySelector<HTMLSelectElement>(step.select.selector);
          const known = target !== null && [...target.options].some((o) => o.value === step.select!.value);
          if (known) {
            target.value = step.select.value;
            target.dispatchEvent(new Event("change", { bubbles: true }));
          }
          results.push({ ok: known });
        } else if (typeof step.quiet === "number") {
          await waitQuiet(step.quiet);
          results.push({ ok: true });
        } else if (step.texts === true) {
          results.push({ ok: true, value: visibleTexts() });
        } else if (typeof step.list === "string") {
          const names = [...document.querySelectorAll(step.list)].map((el) => el.getAttribute("data-probe"));
          results.push({ ok: true, value: names });
        } else if (Array.isArray(step.record)) {
          for (const event of step.record) {
            if (recorded.has(event)) continue;
            recorded.add(event);
            await listen(event, (payload) => eventLog.push({ event, payload }));
          }
          results.push({ ok: true });
        } else if (step.stall === "start") {
          watchStalls();
          results.push({ ok: true });
        } else if (step.stall === "read") {
          stallWatch.running = false;
          results.push({ ok: true, value: { longestMs: Math.round(stallWatch.longest), ticks: stallWatch.ticks } });
        } else if (typeof step.answered === "string") {
          const selector = step.answered;
          let found = document.querySelector(selector) !== null;
          while (!found && performance.now() - lastClickAt < 10000) {
            await new Promise((r) => setTimeout(r, 2));
            found = document.querySelector(selector) !== null;
          }
          results.push({ ok: found, value: found ? Math.round(performance.now() - lastClickAt) : -1 });
        } else if (typeof step.painted === "string") {
          results.push(await paintedAfterClick(step.painted));
        } else if (step.axe === true) {
          try {
            results.push({ ok: true, value: await axeViolations() });
          } catch (error) {
            results.push({ ok: false, error: String(error) });
          }
        } else if (step.blur === true) {
          (document.activeElement as HTMLElement | null)?.blur();
          results.push({ ok: true });
        } else if (step.focused === true) {
          results.push({ ok: true, value: focusedElement() });
        } else if (step.events === "read") {
          results.push({ ok: true, value: [...eventLog] });
        } else if (typeof step.dom === "string") {
          results.push({ ok: true, value: readDom(step.dom) });
        } else if (typeof step.command === "string") {
          try {
            const value = await ipc.invoke(step.command, step.args ?? {});
            results.push({ ok: true, value: value instanceof ArrayBuffer ? toByteArray(value) : value });
          } catch (error) {
            results.push({ ok: false, error: errorText(error) });
          }
        }
      }
      const text = JSON.stringify({ id: request.id, role, results });
      try {
        await ipc.invoke("write_file_bytes", { path: resultPath, bytes: toByteArray(new TextEncoder().encode(text)) });
      } catch (error) {
        console.warn("probe result not written:", errorText(error));
      }
    }
  })();
  document.documentElement.dataset.probe = role;
}
