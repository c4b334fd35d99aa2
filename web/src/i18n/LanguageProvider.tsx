// The language provider: every component reads the language in effect and `t` from here.
import { createContext, useContext, useEffect, useSyncExternalStore, type ReactNode } from "react";
import { applyPreference, languageState, setLanguage, setPreference, startLanguages, subscribeLanguage, t } from "./i18n";
import type { Language, Preference } from "./languages";

export interface LanguageContextValue {
  language: Language;
  systemLanguage: Language;
  preference: Preference;
  applyPreference(preference: Preference, signal?: AbortSignal): Promise<void>;
  setPreference(preference: Preference): Promise<void>;
  setLanguage(language: Language): Promise<void>;
  t(en: string, tr: string): string;
}

const LanguageContext = createContext<LanguageContextValue | null>(null);

export function LanguageProvider({ children }: { children: ReactNode }) {
  const state = useSyncExternalStore(subscribeLanguage, languageState);
  useEffect(() => {
    void startLanguages();
  }, []);
  const value: LanguageContextValue = { ...state, applyPreference, setPreference, setLanguage, t };
  return <LanguageContext.Provider value={value}>{children}</LanguageContext.Provider>;
}

export function useLanguage(): LanguageContextValue {
  const value = useContext(LanguageContext);
  if (!value) throw new Error("useLanguage outside the language provider");
  return value;
}
