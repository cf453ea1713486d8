import { describe, expect, it } from "vitest";
import { setLang, tr } from "../src/shared/i18n/i18n";
import { translationFailureKey } from "../src/tools/translation/translation";

describe("the translation engine's panel", () => {
  it("says each failure of the engine as a sentence in the page's language", () => {
    const codes = ["translation:storage:disk full", "translation:checksum", "translation:engine", "translation:start:spawn", "translation:forbidden"];
    for (const lang of ["zh", "en"] as const) {
      setLang(lang);
      const said = codes.map((c) => tr(translationFailureKey(c)));
      expect(new Set(said).size).toBe(codes.length);
      for (const text of said) {
        expect(text).not.toMatch(/translation:|checksum|storage|engine-|spawn/);
        expect(text).not.toBe(tr("errors.translation.general"));
      }
    }
    setLang("zh");
    expect(tr(translationFailureKey("translation:download:http:404"))).toBe("翻译引擎下载失败。");
    expect(tr(translationFailureKey("translation:not-installed"))).toBe("尚未安装翻译。");
    setLang("en");
    expect(tr(translationFailureKey("translation:checksum"))).toBe("The downloaded translation engine did not pass its check and was discarded; try again.");
  });
});
