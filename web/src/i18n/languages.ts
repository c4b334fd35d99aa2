// The interface languages, and how a preference ("system" or a code) becomes the language in
// effect.
export const LANGUAGES = [
  { code: "en", name: "English", dir: "ltr" },
  { code: "tr", name: "Türkçe", dir: "ltr" },
  { code: "de", name: "Deutsch", dir: "ltr" },
  { code: "fr", name: "Français", dir: "ltr" },
  { code: "es", name: "Español", dir: "ltr" },
  { code: "pt", name: "Português", dir: "ltr" },
  { code: "zh-Hans", name: "简体中文", dir: "ltr" },
  { code: "ja", name: "日本語", dir: "ltr" },
  { code: "ar", name: "العربية", dir: "rtl" },
  { code: "ru", name: "Русский", dir: "ltr" },
] as const;

export type Language = (typeof LANGUAGES)[number]["code"];
export type Preference = Language | "system";

// The languages whose texts come from a dictionary file rather than from the code.
export const DICTIONARY_LANGUAGES = ["de", "fr", "es", "pt", "zh-Hans", "ja", "ar", "ru"] as const;

export function isLanguage(value: unknown): value is Language {
  return typeof value === "string" && LANGUAGES.some((l) => l.code === value);
}

export function directionOf(language: Language): "ltr" | "rtl" {
  return language === "ar" ? "rtl" : "ltr";
}

// One entry of a system language list, as a supported code or null.
export function codeOfSystemEntry(entry: unknown): Language | null {
  if (typeof entry !== "string" || entry.length > 100) return null;
  const first = entry.trim().replace(/_/g, "-").toLowerCase().split("-")[0];
  if (first === "zh") return "zh-Hans";
  return isLanguage(first) ? first : null;
}

export function resolvePreference(preference: Preference, systemLanguages: readonly unknown[]): Language {
  if (preference !== "system") return preference;
  for (const entry of systemLanguages) {
    const code = codeOfSystemEntry(entry);
    if (code) return code;
  }
  return "en";
}

// The stored preference when valid; older versions stored only the language, and only "tr".
export function preferenceFromStorage(stored: string | null, storedLanguage: string | null): Preference {
  if (stored === "system" || isLanguage(stored)) return stored as Preference;
  if (storedLanguage === "tr") return "tr";
  return "system";
}
