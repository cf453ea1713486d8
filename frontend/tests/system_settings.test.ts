import { describe, expect, it } from "vitest";
import {
  countdownText, groupModes, planLabelKey, readState, settingsErrorKey, SettingsQueue, timeoutChoices,
  type SettingsRequest, type SystemState,
} from "../src/tools/system_settings/settings";

const STATE = {
  supported: true, volume: 40, muted: false, mouseSpeed: 10, transparency: null,
  power: { active: "381B4222-F694-41F0-9685-FF5BB260DF2E", plans: [{ id: "381B4222-F694-41F0-9685-FF5BB260DF2E", name: "balanced" }],
    timeouts: { screenAc: 300, sleepAc: 0, screenDc: null, sleepDc: null } },
  doubleClick: 400, wheel: null, balance: { device: "sink", left: 100, right: 80 }, awake: null,
  displays: [{ id: "DP-1", name: "DP-1", current: { width: 1920, height: 1080, hz: 60 }, modes: [] }],
  displayPreview: null,
};

// A command stand-in whose answers the test releases one by one.
function harness(reply: (request: SettingsRequest) => unknown = () => STATE) {
  const sent: SettingsRequest[] = [];
  const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
  const states: SystemState[] = [];
  const failures: string[] = [];
  let inFlight = 0;
  let most = 0;
  const queue = new SettingsQueue({
    send: (request) => {
      sent.push(request);
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve, reject) => {
        pending.push({
          resolve: () => { inFlight--; resolve(reply(request)); },
          reject: (e) => { inFlight--; reject(e); },
        });
      });
    },
    state: (s) => states.push(s),
    failed: (e) => failures.push(String(e)),
  });
  const answer = async (fail?: string) => {
    const next = pending.shift()!;
    if (fail) next.reject(fail);
    else next.resolve();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { queue, sent, states, failures, answer, most: () => most };
}

describe("the settings queue", () => {
  it("sends one request at a time, and a newer request of an action replaces the waiting one", async () => {
    const h = harness();
    h.queue.submit({ action: "read" });
    h.queue.submit({ action: "volume", value: 10 });
    h.queue.submit({ action: "mute", value: true });
    h.queue.submit({ action: "volume", value: 30 });
    expect(h.sent).toEqual([{ action: "read" }]);
    await h.answer();
    await h.answer();
    await h.answer();
    await h.queue.idle();
    expect(h.sent).toEqual([{ action: "read" }, { action: "mute", value: true }, { action: "volume", value: 30 }]);
    expect(h.most()).toBe(1);
    expect(h.states).toHaveLength(3);
  });

  it("keeps the two channels and the four timeouts apart", async () => {
    const h = harness();
    h.queue.submit({ action: "read" });
    h.queue.submit({ action: "channel", side: 0, value: 10, device: "d" });
    h.queue.submit({ action: "channel", side: 1, value: 20, device: "d" });
    h.queue.submit({ action: "timeout", setting: "screenAc", plan: "p", seconds: 60 });
    h.queue.submit({ action: "timeout", setting: "sleepAc", plan: "p", seconds: 0 });
    h.queue.submit({ action: "channel", side: 0, value: 15, device: "d" });
    for (let i = 0; i < 5; i++) await h.answer();
    await h.queue.idle();
    expect(h.sent.map((r) => [r.action, r.side ?? r.setting, r.value ?? r.seconds])).toEqual([
      ["read", undefined, undefined], ["channel", 1, 20], ["timeout", "screenAc", 60], ["timeout", "sleepAc", 0], ["channel", 0, 15],
    ]);
  });

  it("reads again after a failed write, and not after a failed read", async () => {
    const h = harness();
    h.queue.submit({ action: "volume", value: 50 });
    await h.answer("write");
    await h.answer();
    await h.queue.idle();
    expect(h.sent.map((r) => r.action)).toEqual(["volume", "read"]);
    expect(h.failures).toEqual(["write"]);
    h.queue.submit({ action: "read" });
    await h.answer("unavailable");
    await h.queue.idle();
    expect(h.sent.map((r) => r.action)).toEqual(["volume", "read", "read"]);
  });

  it("reverts a display trial that an answer reports once the panel is closed, once", async () => {
    let preview: unknown = { id: 7, remainingMs: 12000 };
    const h = harness((r) => (r.action === "finishDisplay" ? { ...STATE, displayPreview: (preview = null) } : { ...STATE, displayPreview: preview }));
    h.queue.submit({ action: "previewDisplay", display: "DP-1", mode: { width: 1280, height: 720, hz: 60 } });
    h.queue.close(null);
    await h.answer();
    await h.answer();
    await h.queue.idle();
    expect(h.sent[1]).toEqual({ action: "finishDisplay", id: 7, keep: false });
    expect(h.sent).toHaveLength(2);
    // Closed: the page hears of nothing more.
    expect(h.states).toHaveLength(0);
  });

  it("leaves a trial alone while the panel is open", async () => {
    const h = harness(() => ({ ...STATE, displayPreview: { id: 3, remainingMs: 15000 } }));
    h.queue.submit({ action: "previewDisplay", display: "DP-1", mode: { width: 1280, height: 720, hz: 60 } });
    await h.answer();
    await h.queue.idle();
    expect(h.sent).toHaveLength(1);
    expect(h.states[0].displayPreview).toEqual({ id: 3, remainingMs: 15000 });
  });
});

describe("the settings answer", () => {
  it("reads the record, null members as absent", () => {
    const s = readState(STATE);
    expect(s.balance).toEqual({ device: "sink", left: 100, right: 80 });
    expect(s.power?.timeouts).toEqual({ screenAc: 300, sleepAc: 0, screenDc: null, sleepDc: null });
    expect(s.wheel).toBeNull();
    const bare = readState({ ...STATE, volume: null, muted: null, balance: null, power: null, displays: [] });
    expect([bare.volume, bare.balance, bare.power, bare.displays]).toEqual([null, null, null, []]);
  });

  it.each([
    ["invalid", "systemSettings.errors.invalid"],
    ["busy", "systemSettings.errors.busy"],
    ["write", "systemSettings.errors.write"],
    ["invalid args `request` for command `system_settings`: x", "systemSettings.errors.general"],
  ])("error %s has its message", (code, key) => expect(settingsErrorKey(code)).toBe(key));

  it("names the three standard plans itself, in any case", () => {
    expect(planLabelKey("8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c")).toBe("systemSettings.plans.performance");
    expect(planLabelKey("00000000-0000-0000-0000-000000000000")).toBeNull();
  });

  it("groups modes by resolution, largest first, rates high to low", () => {
    const modes = [
      { width: 1280, height: 720, hz: 50 }, { width: 1280, height: 720, hz: 60 }, { width: 1920, height: 1080, hz: 60 },
      { width: 1280, height: 720, hz: 60 }, { width: 800, height: 600, hz: 60 },
    ];
    expect(groupModes(modes)).toEqual([
      { width: 1920, height: 1080, rates: [60] }, { width: 1280, height: 720, rates: [60, 50] }, { width: 800, height: 600, rates: [60] },
    ]);
  });

  it("offers never first and keeps a value set elsewhere", () => {
    expect(timeoutChoices(420).slice(0, 2)).toEqual([0, 60]);
    expect(timeoutChoices(420)).toContain(420);
  });

  it.each([
    [1_800_000, "30:00"], [1_799_001, "30:00"], [15_000, "0:15"], [3_600_000, "1:00:00"], [0, "0:00"], [-5, "0:00"],
  ])("counts %d ms down as %s", (ms, text) => expect(countdownText(ms)).toBe(text));
});
