// The accessibility dialog's rules that need no page: the languages offered, the audit's
// summary line, the preparation's options and the failure sentences.
import { t, tt } from "../i18n/i18n";
import type { PdfUaInspection } from "../engine/pageEngine";

export const PDFUA_LANGUAGES: readonly { code: string; label: string }[] = [
  { code: "en-GB", label: "English (UK)" },
  { code: "en-US", label: "English (US)" },
  { code: "tr-TR", label: "Türkçe (tr-TR)" },
  { code: "de-DE", label: "Deutsch (de-DE)" },
  { code: "fr-FR", label: "Français (fr-FR)" },
  { code: "es-ES", label: "Español (es-ES)" },
  { code: "pt-PT", label: "Português (pt-PT)" },
  { code: "ru-RU", label: "Русский (ru-RU)" },
  { code: "ar", label: "العربية (ar)" },
  { code: "zh-CN", label: "中文 (zh-CN)" },
  { code: "ja-JP", label: "日本語 (ja-JP)" },
];

export interface AuditSummary {
  passed: number;
  total: number;
  text: string;
}

// "Ready (7/9)" for a document ready for PDF/UA, else "7/9 checks passed"; 0/9 before the
// first audit.
export function pdfUaAuditSummary(inspection: Pick<PdfUaInspection, "readyForUa" | "checks"> | null): AuditSummary {
  const checks = inspection?.checks ?? [];
  const passed = checks.filter((c) => c.passed).length;
  const total = inspection ? checks.length : 9;
  const text = inspection?.readyForUa
    ? tt("Ready ({n}/{total})", "Hazır ({n}/{total})", { n: passed, total })
    : tt("{n}/{total} checks passed", "{n}/{total} denetim geçti", { n: passed, total });
  return { passed, total, text };
}

export interface PdfUaChoices {
  fileName: string;
  title: string;
  language: string;
  prefix: string;
  autoTag: boolean;
}

// What the preparation is asked for: a blank title is the suggested one (else "Document"),
// a language not offered is en-GB, a blank prefix "Figure".
export function pdfUaPrepareOptions(choices: PdfUaChoices, inspection: Pick<PdfUaInspection, "suggestedTitle"> | null): Record<string, unknown> {
  const title = choices.title.trim() || inspection?.suggestedTitle?.trim() || "Document";
  const language = PDFUA_LANGUAGES.some((l) => l.code === choices.language) ? choices.language : "en-GB";
  return {
    fileName: choices.fileName,
    title,
    language,
    defaultFigureAlt: choices.prefix.trim() || "Figure",
    autoTagUntagged: choices.autoTag,
  };
}

// The engine's sentence, else the dialog's own.
export function pdfUaErrorSentence(error: unknown, operation: "inspect" | "prepare"): string {
  const message = error instanceof Error ? error.message : (error as { message?: unknown } | null)?.message;
  if (typeof message === "string" && message) return message;
  return operation === "inspect"
    ? t("Couldn't inspect this PDF for PDF/UA.", "Bu PDF, PDF/UA için denetlenemedi.")
    : t("Couldn't prepare the PDF/UA copy.", "PDF/UA kopyası hazırlanamadı.");
}
