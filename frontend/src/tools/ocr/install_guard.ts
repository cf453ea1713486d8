// A model install that runs while the main window unloads is cancelled, so
// no download goes on for a page that is gone.
const running = new Map<string, () => void>();
let hooked = false;

function hook(): void {
  if (hooked || typeof window === "undefined") return;
  hooked = true;
  window.addEventListener("pagehide", () => {
    for (const cancel of running.values()) cancel();
  });
}

// `cancel` is sent at unload until `installDone` is called with the same name.
export function installStarted(name: string, cancel: () => void): void {
  hook();
  running.set(name, cancel);
}

export function installDone(name: string): void {
  running.delete(name);
}

export function installsRunning(): string[] {
  return [...running.keys()];
}
