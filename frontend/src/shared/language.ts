// The interface language: the installer's choice, unless the user picked one
// since the installer's value was last seen.
export type Lang = "zh" | "en";

export interface StoredLanguage {
  picked: Lang | null;
  installerSeen: Lang | null;
}

export function installerLanguage(value: unknown): Lang {
  return value === "en" ? "en" : "zh";
}

export function resolveLanguage(installer: Lang, stored: StoredLanguage): { lang: Lang; stored: StoredLanguage } {
  if (stored.installerSeen !== installer) {
    // A new installer value wins over an older pick.
    return { lang: installer, stored: { picked: null, installerSeen: installer } };
  }
  return { lang: stored.picked ?? installer, stored };
}

export function normaliseStored(value: unknown): StoredLanguage {
  const v = (value ?? {}) as Partial<StoredLanguage>;
  const lang = (x: unknown): Lang | null => (x === "zh" || x === "en" ? x : null);
  return { picked: lang(v.picked), installerSeen: lang(v.installerSeen) };
}
