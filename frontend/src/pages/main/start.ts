// Start of the main window: language, theme, the tray-quit answer, the
// output-root check, the window frame, then the interface.
import { mount } from "svelte";
import { errorText, call, isDesktop } from "../../client";
import { applyAppearance, applyTheme, followSystemTheme } from "../../shared/appearance";
import { setLang } from "../../shared/i18n/i18n";
import { installerLanguage, normaliseStored, resolveLanguage } from "../../shared/language";
import { installLinkGuard } from "../../shared/links";
import { reconcileOutputRoot } from "../../shared/output_folder";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";
import { installTrayQuitAnswer } from "../../shared/tray_quit";
import App from "./App.svelte";
import { startFrame } from "./frame_controller";
import { applyCustomFonts } from "./fonts";
import { followScreenshotContext } from "./screenshot_context";
import { startSearchContext } from "./search_context";
import { askOfferedTools } from "../../tools/catalogue";

async function startLanguage(): Promise<void> {
  const stored = normaliseStored(readStored(STORAGE_KEYS.language, null));
  let installer = stored.installerSeen ?? "zh";
  if (isDesktop()) {
    try {
      const config = await call("get_install_config");
      installer = installerLanguage(config?.language);
    } catch (error) {
      console.warn("install config unreadable:", errorText(error));
    }
  }
  const resolved = resolveLanguage(installer, stored);
  writeStored(STORAGE_KEYS.language, resolved.stored);
  setLang(resolved.lang);
  // A language the user picked also goes to the tray, which starts from the installer's.
  if (isDesktop() && resolved.stored.picked) {
    call("set_tray_lang", { lang: resolved.lang }).catch(() => {});
  }
}

export async function startMain(target: HTMLElement): Promise<void> {
  installTrayQuitAnswer();
  installLinkGuard();
  applyTheme();
  applyAppearance();
  followSystemTheme();
  await startLanguage();
  mount(App, { target });
  if (!isDesktop()) return;
  startFrame();
  followScreenshotContext();
  // The capture window is built by the first capture, not here: it has a
  // data folder of its own, so a window made at start costs a web and a
  // network process for as long as the program runs, used or not.
  startSearchContext();
  void askOfferedTools();
  void applyCustomFonts();
  reconcileOutputRoot().catch((error) => console.warn("output root check failed:", errorText(error)));
}
