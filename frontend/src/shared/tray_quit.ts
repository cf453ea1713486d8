// The answer of the main page to a quit from the tray. The native side
// dispatches "plovarix:tray-quit" with detail.ready, a promise of true; tool
// pages that must not lose work register here, and while any is registered
// detail.ready becomes the promise of all of them agreeing. With none
// registered the quit goes ahead.
export const TRAY_QUIT_EVENT = "plovarix:tray-quit";

export type QuitCheck = () => boolean | Promise<boolean>;

const checks = new Set<QuitCheck>();

export function registerTrayQuitCheck(check: QuitCheck): () => void {
  checks.add(check);
  return () => checks.delete(check);
}

export function trayQuitChecks(): number {
  return checks.size;
}

// True when every check agrees; a check that fails or throws keeps the program.
export async function mayQuit(list: readonly QuitCheck[] = [...checks]): Promise<boolean> {
  const answers = await Promise.all(
    list.map(async (check) => {
      try {
        return (await check()) === true;
      } catch {
        return false;
      }
    }),
  );
  return answers.every(Boolean);
}

export function installTrayQuitAnswer(target: Window = window): () => void {
  const onQuit = (event: Event) => {
    const detail = (event as CustomEvent<{ ready: Promise<boolean> }>).detail;
    if (!detail || checks.size === 0) return;
    const earlier = detail.ready;
    const list = [...checks];
    detail.ready = Promise.resolve(earlier).then((ok) => (ok === false ? false : mayQuit(list)));
  };
  target.addEventListener(TRAY_QUIT_EVENT, onQuit);
  return () => target.removeEventListener(TRAY_QUIT_EVENT, onQuit);
}
