// The system settings panel's side of `system_settings`: the answer read
// into the page's own shape, and the queue that sends one request at a time.
import type { TextKey } from "../../shared/i18n/i18n";

export interface Mode {
  width: number;
  height: number;
  hz: number;
}

export interface DisplayInfo {
  id: string;
  name: string;
  current: Mode;
  modes: Mode[];
}

export type TimeoutSetting = "screenAc" | "sleepAc" | "screenDc" | "sleepDc";
export const TIMEOUT_SETTINGS: readonly TimeoutSetting[] = ["screenAc", "sleepAc", "screenDc", "sleepDc"];

export interface PowerState {
  active: string;
  plans: { id: string; name: string }[];
  timeouts: Record<TimeoutSetting, number | null>;
}

export interface SystemState {
  volume: number | null;
  muted: boolean | null;
  mouseSpeed: number | null;
  transparency: boolean | null;
  power: PowerState | null;
  doubleClick: number;
  wheel: number | null;
  balance: { device: string; left: number; right: number } | null;
  awake: { remainingMs: number; screen: boolean } | null;
  displays: DisplayInfo[];
  displayPreview: { id: number; remainingMs: number } | null;
}

export type SettingsRequest = { action: string } & Record<string, unknown>;

type Loose = Record<string, unknown>;
const isObject = (v: unknown): v is Loose => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const bool = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);

function readMode(v: unknown): Mode | null {
  if (!isObject(v)) return null;
  const width = num(v.width), height = num(v.height), hz = num(v.hz);
  return width !== null && height !== null && hz !== null ? { width, height, hz } : null;
}

function readPower(v: unknown): PowerState | null {
  if (!isObject(v) || typeof v.active !== "string" || !Array.isArray(v.plans)) return null;
  const plans = v.plans.flatMap((p) => (isObject(p) && typeof p.id === "string" ? [{ id: p.id, name: str(p.name) ?? p.id }] : []));
  const t = isObject(v.timeouts) ? v.timeouts : {};
  const timeouts = Object.fromEntries(TIMEOUT_SETTINGS.map((k) => [k, num(t[k])])) as PowerState["timeouts"];
  return { active: v.active, plans, timeouts };
}

function readDisplays(v: unknown): DisplayInfo[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((d) => {
    if (!isObject(d) || typeof d.id !== "string") return [];
    const current = readMode(d.current);
    if (!current) return [];
    const modes = Array.isArray(d.modes) ? d.modes.map(readMode).filter((m): m is Mode => m !== null) : [];
    return [{ id: d.id, name: str(d.name) ?? d.id, current, modes }];
  });
}

// The answer of every successful request: the whole state after it.
export function readState(reply: unknown): SystemState {
  const r = isObject(reply) ? reply : {};
  const balance = isObject(r.balance) && typeof r.balance.device === "string" && num(r.balance.left) !== null && num(r.balance.right) !== null
    ? { device: r.balance.device, left: num(r.balance.left)!, right: num(r.balance.right)! }
    : null;
  const awake = isObject(r.awake) && num(r.awake.remainingMs) !== null
    ? { remainingMs: num(r.awake.remainingMs)!, screen: r.awake.screen === true }
    : null;
  const preview = isObject(r.displayPreview) && num(r.displayPreview.id) !== null
    ? { id: num(r.displayPreview.id)!, remainingMs: num(r.displayPreview.remainingMs) ?? 0 }
    : null;
  return {
    volume: num(r.volume),
    muted: bool(r.muted),
    mouseSpeed: num(r.mouseSpeed),
    transparency: bool(r.transparency),
    power: readPower(r.power),
    doubleClick: num(r.doubleClick) ?? 500,
    wheel: num(r.wheel),
    balance,
    awake,
    displays: readDisplays(r.displays),
    displayPreview: preview,
  };
}

// Requests that change different things share a queue slot only when they
// name the same thing: the two channels, and the four timeouts, are apart.
export function slotOf(request: SettingsRequest): string {
  if (request.action === "channel") return `channel:${String(request.side)}`;
  if (request.action === "timeout") return `timeout:${String(request.setting)}`;
  return request.action;
}

export interface QueueDeps {
  send(request: SettingsRequest): Promise<unknown>;
  state(state: SystemState, request: SettingsRequest): void;
  failed(error: unknown, request: SettingsRequest): void;
}

// One request at a time. While one runs, the next ones wait by what they
// change, a newer one replacing the older; a failed change is followed by a
// fresh read, so the panel shows what the system really holds. Once the panel
// is closed, a pending display trial that an answer reports is reverted: no
// one is left to keep it.
export class SettingsQueue {
  private readonly waiting = new Map<string, SettingsRequest>();
  private running: Promise<void> | null = null;
  private closed = false;
  private revertedPreview: number | null = null;

  constructor(private readonly deps: QueueDeps) {}

  submit(request: SettingsRequest): void {
    const slot = slotOf(request);
    this.waiting.delete(slot);
    this.waiting.set(slot, request);
    this.running ??= this.drain();
  }

  // The panel goes away; answers still arriving are looked at for a trial.
  close(state: SystemState | null): void {
    this.closed = true;
    if (state) this.revertIfClosed(state);
  }

  // Resolves once nothing is running or waiting.
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  private revertIfClosed(state: SystemState): void {
    const preview = state.displayPreview;
    if (!this.closed || !preview || this.revertedPreview === preview.id) return;
    this.revertedPreview = preview.id;
    this.submit({ action: "finishDisplay", id: preview.id, keep: false });
  }

  private async drain(): Promise<void> {
    while (this.waiting.size > 0) {
      const [slot, request] = this.waiting.entries().next().value as [string, SettingsRequest];
      this.waiting.delete(slot);
      try {
        const state = readState(await this.deps.send(request));
        if (!this.closed) this.deps.state(state, request);
        this.revertIfClosed(state);
      } catch (error) {
        if (!this.closed) this.deps.failed(error, request);
        if (request.action !== "read" && !this.waiting.has("read")) this.waiting.set("read", { action: "read" });
      }
    }
    this.running = null;
  }
}

// The command's own error codes, bare.
export function settingsErrorKey(error: unknown): TextKey {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
  const code = text.trim();
  if (["forbidden", "invalid", "unavailable", "write", "busy"].includes(code)) return `systemSettings.errors.${code}` as TextKey;
  return "systemSettings.errors.general";
}

// The panel's block and the setting a change request is about, to show a
// refusal where it belongs and to say which setting was refused.
export type SettingsSection = "sound" | "pointer" | "power" | "awake" | "displays";

const SETTING_OF: Record<string, [SettingsSection, string]> = {
  volume: ["sound", "sound.volume"],
  mute: ["sound", "sound.mute"],
  channel: ["sound", "sound.balance"],
  mouseSpeed: ["pointer", "pointer.speed"],
  doubleClick: ["pointer", "pointer.doubleClick"],
  wheel: ["pointer", "pointer.wheel"],
  transparency: ["pointer", "pointer.transparency"],
  powerPlan: ["power", "power.plan"],
  startAwake: ["awake", "awake.title"],
  stopAwake: ["awake", "awake.title"],
  previewDisplay: ["displays", "displays.title"],
  finishDisplay: ["displays", "displays.title"],
};

export function settingOf(request: SettingsRequest): { section: SettingsSection; label: TextKey } | null {
  if (request.action === "timeout" && TIMEOUT_SETTINGS.includes(request.setting as TimeoutSetting))
    return { section: "power", label: `systemSettings.power.${String(request.setting)}` as TextKey };
  const found = SETTING_OF[request.action];
  return found ? { section: found[0], label: `systemSettings.${found[1]}` as TextKey } : null;
}

// The modes offered for a display: its list, and its current mode even when
// the list leaves it out (the choice would show blank otherwise).
export function offeredModes(display: DisplayInfo): Resolution[] {
  const listed = display.modes.some((m) => m.width === display.current.width && m.height === display.current.height && m.hz === display.current.hz);
  return groupModes(listed ? display.modes : [...display.modes, display.current]);
}

// The three plans every system knows get the page's own names.
const KNOWN_PLANS: Record<string, TextKey> = {
  "381B4222-F694-41F0-9685-FF5BB260DF2E": "systemSettings.plans.balanced",
  "A1841308-3541-4FAB-BC81-F71556F20B4A": "systemSettings.plans.saver",
  "8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C": "systemSettings.plans.performance",
};

export function planLabelKey(id: string): TextKey | null {
  return KNOWN_PLANS[id.toUpperCase()] ?? null;
}

// Modes as the panel offers them: resolutions (largest first), each with its rates.
export interface Resolution {
  width: number;
  height: number;
  rates: number[];
}

export function groupModes(modes: readonly Mode[]): Resolution[] {
  const by = new Map<string, Resolution>();
  for (const m of modes) {
    const key = `${m.width}x${m.height}`;
    const r = by.get(key) ?? { width: m.width, height: m.height, rates: [] };
    if (!r.rates.includes(m.hz)) r.rates.push(m.hz);
    by.set(key, r);
  }
  const out = [...by.values()];
  for (const r of out) r.rates.sort((a, b) => b - a);
  return out.sort((a, b) => b.width * b.height - a.width * a.height || b.width - a.width);
}

// The timeouts offered, in seconds; 0 is "never". A value set elsewhere is offered too.
const TIMEOUT_CHOICES = [0, 60, 120, 180, 300, 600, 900, 1200, 1800, 2700, 3600, 7200, 10800, 18000];

export function timeoutChoices(current: number | null): number[] {
  const list = [...TIMEOUT_CHOICES];
  if (current !== null && !list.includes(current)) list.push(current);
  return list.sort((a, b) => (a === 0 ? -1 : b === 0 ? 1 : a - b));
}

// A countdown as m:ss, or h:mm:ss from an hour on.
export function countdownText(ms: number): string {
  const total = Math.max(0, Math.ceil(ms / 1000));
  const h = Math.floor(total / 3600), m = Math.floor((total % 3600) / 60), s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export const AWAKE_MINUTES = [30, 60, 120] as const;
