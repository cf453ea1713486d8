// A language chosen by the user: the interface follows, the tray too.
import { call, isDesktop } from "../../client";
import { setLang } from "../../shared/i18n/i18n";
import { normaliseStored, type Lang } from "../../shared/language";
import { readStored, STORAGE_KEYS, writeStored } from "../../shared/storage";

export async function chooseLanguage(lang: Lang): Promise<void> {
  const stored = normaliseStored(readStored(STORAGE_KEYS.language, null));
  writeStored(STORAGE_KEYS.language, { ...stored, picked: lang });
  setLang(lang);
  if (isDesktop()) await call("set_tray_lang", { lang });
}
