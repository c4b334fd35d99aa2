// The sentence a failed run or export shows: the failure's own sentence, with the engine's
// refusals and the fixed recognition sentences in Turkish for a Turkish interface.
import { currentLanguage } from "../i18n/i18n";

const TURKISH_BY_CODE: Record<string, string> = {
  PDF_PASSWORD: "Parola korumalı PDF'ler OCR metniyle dışa aktarılamaz.",
  PDF_SIGNED: "Dijital olarak imzalanmış PDF'ler imzaları geçersiz kılınmadan dışa aktarılamaz.",
  PDF_UNSUPPORTED: "Bu PDF aranabilir dışa aktarma için desteklenmiyor.",
  INVALID_PDF: "Bu dosya PDF olarak açılamadı.",
  INVALID_OCR: "Tanınan metin geçersiz veriler içeriyor.",
  STALE_OCR: "Sayfa geometrisi değişti. Dışa aktarmadan önce bu sayfayı yeniden tanıyın.",
  UNSUPPORTED_GLYPH: "OCR yazı tipi tanınan bir karakteri gösteremiyor. Tanınan metni gözden geçirin.",
};

export function ocrFailureSentence(error: unknown, fallback: string): string {
  const e = error as { message?: unknown; code?: unknown } | null;
  if (currentLanguage() === "tr" && typeof e?.code === "string" && Object.hasOwn(TURKISH_BY_CODE, e.code)) return TURKISH_BY_CODE[e.code];
  return typeof e?.message === "string" && e.message !== "" ? e.message : fallback;
}
