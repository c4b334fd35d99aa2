// The protect and compress dialogs' rules that do not need a page: the field checks, the
// names of the saved copies, the result lines and the sentences for the engine's refusals.
import { currentLanguage, t } from "../i18n/i18n";
import { formatSize } from "../library/format";

export const PASSWORD_MAX_LENGTH = 127;

export interface ProtectFields {
  open: string;
  confirm: string;
  restrict: boolean;
  owner: string;
  ownerConfirm: string;
}

// Null when the fields can be used, else the sentence to show.
export function protectFieldsProblem(f: ProtectFields): string | null {
  if (f.open === "" || f.open !== f.confirm) return t("Enter the same password in both fields.", "Her iki alana da aynı parolayı girin.");
  if (f.restrict && (f.owner === "" || f.owner === f.open || f.owner !== f.ownerConfirm))
    return t("Enter and confirm a different permissions password.", "Farklı bir izin parolası girip onaylayın.");
  return null;
}

// "{name without .pdf} - {suffix}.pdf"; the extension is dropped in any letter case.
export function copyName(documentName: string, suffix: "protected" | "compressed" | "pdfua"): string {
  const base = documentName.replace(/\.pdf$/i, "") || "document";
  return `${base} - ${suffix}.pdf`;
}

// The percentage with at most one decimal, in the interface language's digits.
export function percentText(percent: number): string {
  const value = Number.isFinite(percent) ? percent : 0;
  return new Intl.NumberFormat(currentLanguage(), { maximumFractionDigits: 1 }).format(value);
}

export interface CompressLines {
  resultSize: string;
  saved: string;
  sentence: string;
}

export function compressLines(r: { compressedSize: number; savedBytes: number; savedPercent: number; changed: boolean }): CompressLines {
  return {
    resultSize: formatSize(r.compressedSize),
    saved: `${formatSize(Math.max(0, r.savedBytes))} (${percentText(r.savedPercent)}%)`,
    sentence: r.changed
      ? t("Smaller PDF ready. Text, images and annotations retain their original quality.", "Daha küçük PDF hazır. Metin, görseller ve ek açıklamalar özgün kalitelerini korur.")
      : t("No size reduction with lossless compression. The result keeps the original bytes.", "Kayıpsız sıkıştırmayla boyut küçülmedi. Sonuç özgün baytları korur."),
  };
}

interface Failure {
  code?: unknown;
  message?: unknown;
}

const codeOf = (error: unknown) => {
  const code = (error as Failure | null)?.code;
  return typeof code === "string" ? code : "";
};
const messageOf = (error: unknown) => {
  const message = error instanceof Error ? error.message : (error as Failure | null)?.message;
  return typeof message === "string" ? message : "";
};

// The security tool's sentences: in Turkish short ones chosen by the code, in other
// languages the engine's own sentence.
export function securityErrorSentence(error: unknown): string {
  const code = codeOf(error);
  if (currentLanguage() === "tr") {
    switch (code) {
      case "PDF_PASSWORD":
        return "Parola korumalı olmayan özgün bir PDF açın.";
      case "PDF_SIGNED":
        return "Bu PDF dijital olarak imzalı. Değiştirmek imzayı geçersiz kılar.";
      case "PDF_UNSUPPORTED":
      case "REDACTION_UNSAFE":
        return "Bu PDF'in yapısı bu araçla güvenle değiştirilemez.";
      case "INVALID_REGION":
        return "İşaretlenen alan geçersiz.";
      default:
        return "Bu PDF hazırlanamadı.";
    }
  }
  return messageOf(error) || t("Couldn't prepare this PDF.", "Bu PDF hazırlanamadı.");
}

export function compressErrorSentence(error: unknown): string {
  switch (codeOf(error)) {
    case "PDF_SIGNED":
      return t("Signed PDFs cannot be compressed without invalidating their signatures.", "İmzalı PDF'ler imzaları geçersiz kılınmadan sıkıştırılamaz.");
    case "PDF_PASSWORD":
      return t("Choose an unprotected PDF for compression.", "Sıkıştırma için parola korumalı olmayan bir PDF seçin.");
    case "PDF_UNSUPPORTED":
      return t("This PDF cannot be safely compressed. Your original is unchanged.", "Bu PDF güvenle sıkıştırılamıyor. Özgün dosyanız değişmedi.");
    default:
      return t("Couldn't compress this PDF. Your original is unchanged.", "Bu PDF sıkıştırılamadı. Özgün dosyanız değişmedi.");
  }
}

export const isAbort = (error: unknown) => (error as { name?: unknown } | null)?.name === "AbortError";

export const cancelledText = () => t("Cancelled. Your original is unchanged.", "İptal edildi. Özgün dosyanız değişmedi.");
export const savedText = () => t("PDF copy saved. Your original remains open.", "PDF kopyası kaydedildi. Özgün dosyanız açık kalır.");
