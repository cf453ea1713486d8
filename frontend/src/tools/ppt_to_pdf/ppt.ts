// What the page says for a warning of a presentation's conversion: the
// native side's English sentence as a sentence in the page's language; a
// warning meant for developers is not shown.
import { tr } from "../../shared/i18n/i18n";

export function pptWarningText(warning: string): string | null {
  if (warning.startsWith("PDF page count could not be verified exactly")) return tr("pptToPdf.warnings.unverified");
  const differs = /^Rendered PDF page count \((\d+)\) differs from PPT slide count \((\d+)\)/.exec(warning);
  if (differs) return tr("pptToPdf.warnings.differs", { pages: Number(differs[1]), slides: Number(differs[2]) });
  if (warning.includes("development")) return null;
  return tr("pptToPdf.warnings.other");
}
