// The recognition languages in the chooser's order, with the interface language whose case
// and word rules apply to their text.
import { OCR_LANGUAGES, type OcrPageResult } from "../storage/ocrCache";
import { t } from "../i18n/i18n";

export type OcrLanguageId = OcrPageResult["language"];

export interface OcrLanguage {
  id: OcrLanguageId;
  name: () => string;
  interfaceLanguage: string | null;
  direction: "ltr" | "rtl";
}

const fixed = (name: string) => () => name;

export const OCR_LANGUAGE_TABLE: readonly OcrLanguage[] = [
  { id: "eng+tur", name: () => t("English and Turkish", "İngilizce ve Türkçe"), interfaceLanguage: null, direction: "ltr" },
  { id: "eng", name: fixed("English"), interfaceLanguage: "en", direction: "ltr" },
  { id: "tur", name: fixed("Türkçe"), interfaceLanguage: "tr", direction: "ltr" },
  { id: "deu", name: fixed("Deutsch"), interfaceLanguage: "de", direction: "ltr" },
  { id: "fra", name: fixed("Français"), interfaceLanguage: "fr", direction: "ltr" },
  { id: "spa", name: fixed("Español"), interfaceLanguage: "es", direction: "ltr" },
  { id: "por", name: fixed("Português"), interfaceLanguage: "pt", direction: "ltr" },
  { id: "chi_sim", name: fixed("简体中文"), interfaceLanguage: "zh-Hans", direction: "ltr" },
  { id: "jpn", name: fixed("日本語"), interfaceLanguage: "ja", direction: "ltr" },
  { id: "ara", name: fixed("العربية"), interfaceLanguage: "ar", direction: "rtl" },
  { id: "rus", name: fixed("Русский"), interfaceLanguage: "ru", direction: "ltr" },
];

export const CJK_OCR_LANGUAGES: ReadonlySet<string> = new Set(["chi_sim", "jpn"]);

export function isOcrLanguage(value: unknown): value is OcrLanguageId {
  return typeof value === "string" && (OCR_LANGUAGES as readonly string[]).includes(value);
}

/** The interface language whose rules apply to a result's text (English for the mixed entry). */
export function textLocaleOf(language: string): string {
  return OCR_LANGUAGE_TABLE.find((l) => l.id === language)?.interfaceLanguage ?? "en";
}

/** The language offered first: the mixed entry for English and Turkish, else the interface's own. */
export function defaultOcrLanguage(interfaceLanguage: string): OcrLanguageId {
  if (interfaceLanguage === "en" || interfaceLanguage === "tr") return "eng+tur";
  return OCR_LANGUAGE_TABLE.find((l) => l.interfaceLanguage === interfaceLanguage)?.id ?? "eng+tur";
}

/** The trained-data files a language needs. */
export function trainedDataOf(language: OcrLanguageId): string[] {
  return language.split("+");
}
