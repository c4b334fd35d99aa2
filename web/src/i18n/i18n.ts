// The language in effect, its dictionary, and translation. Every page text is written as an
// English and a Turkish variant; the other languages translate the English text through
// their dictionary (a page asset fetched once) and its templates.
import { DICTIONARY_LANGUAGES, directionOf, isLanguage, preferenceFromStorage, resolvePreference } from "./languages";
import type { Language, Preference } from "./languages";
import { fill, translateByTemplate, translateColourPhrase } from "./templates";
import { localStore } from "../shell/storage";

export type Dictionary = Record<string, string>;

const PREFERENCE_KEY = "tarvik:language-preference";
const LANGUAGE_KEY = "tarvik:language";

interface State {
  language: Language;
  preference: Preference;
  systemLanguage: Language;
}

const dictionaries = new Map<Language, Dictionary>();
const loading = new Map<Language, Promise<Dictionary>>();
const listeners = new Set<() => void>();
let state: State = { language: "en", preference: "system", systemLanguage: "en" };

export function currentLanguage(): Language {
  return state.language;
}

export function languageState(): State {
  return state;
}

export function subscribeLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function setState(next: Partial<State>): void {
  state = { ...state, ...next };
  const root = document.documentElement;
  root.setAttribute("lang", state.language);
  root.setAttribute("dir", directionOf(state.language));
  try {
    localStore.write(LANGUAGE_KEY, state.language);
  } catch {
    // Shown as chosen for this run.
  }
  for (const listener of Array.from(listeners)) listener();
}

// Translation in a given language; `dictionary` is that language's, when loaded.
export function translateIn(language: Language, dictionary: Dictionary | undefined, en: string, tr: string): string {
  if (language === "tr") return tr;
  if (language === "en" || !dictionary) return en;
  const direct = dictionary[en];
  if (typeof direct === "string") return direct;
  return translateColourPhrase(en, dictionary) ?? translateByTemplate(en, dictionary) ?? en;
}

// The string in the language in effect.
export function t(en: string, tr: string): string {
  return translateIn(state.language, dictionaries.get(state.language), en, tr);
}

// A dynamic string from its template: the English template is the dictionary key.
export function tt(en: string, tr: string, values: Record<string, string | number>): string {
  const language = state.language;
  if (language === "tr") return fill(tr, values);
  const dictionary = dictionaries.get(language);
  const translated = language === "en" || !dictionary ? undefined : dictionary[en];
  return fill(typeof translated === "string" ? translated : en, values);
}

// Strings shown before the language provider has started (start-up notices).
export function earlyText(en: string, tr: string): string {
  return (document.documentElement.getAttribute("lang") ?? "").startsWith("tr") ? tr : en;
}

let dictionaryFetch = async (language: Language): Promise<Dictionary> => {
  const response = await fetch(`/i18n/${language}.json`);
  if (!response.ok) throw new Error(String(response.status));
  const value: unknown = await response.json();
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error("dictionary");
  return value as Dictionary;
};

// Tests load dictionaries from the files themselves.
export function setDictionaryFetch(fetcher: (language: Language) => Promise<Dictionary>): void {
  dictionaryFetch = fetcher;
}

export function loadDictionary(language: Language): Promise<Dictionary | undefined> {
  if (!(DICTIONARY_LANGUAGES as readonly string[]).includes(language)) return Promise.resolve(undefined);
  const known = dictionaries.get(language);
  if (known) return Promise.resolve(known);
  let pending = loading.get(language);
  if (!pending) {
    pending = dictionaryFetch(language).then(
      (dictionary) => {
        dictionaries.set(language, dictionary);
        loading.delete(language);
        return dictionary;
      },
      (reason: unknown) => {
        // The next attempt fetches again.
        loading.delete(language);
        throw reason;
      },
    );
    loading.set(language, pending);
  }
  return pending;
}

export class LanguageError extends Error {}

// Switches to a language once its dictionary is there; English stays on a failed load.
async function switchTo(language: Language, preference: Preference): Promise<void> {
  try {
    await loadDictionary(language);
  } catch {
    setState({ preference });
    throw new LanguageError(t("Could not load the language file.", "Dil dosyası yüklenemedi."));
  }
  setState({ language, preference });
}

let systemList: readonly unknown[] = [];
let systemRead = 0;

async function systemLanguages(): Promise<unknown[]> {
  const bridge = window.quenlowPdfDesktop;
  let fromBridge: unknown[] = [];
  if (bridge && typeof bridge.getSystemLanguages === "function") {
    try {
      const answer = await bridge.getSystemLanguages();
      if (Array.isArray(answer)) fromBridge = answer;
    } catch {
      // The browser's list alone.
    }
  }
  return [...fromBridge, ...Array.from(navigator.languages ?? [navigator.language])];
}

// Reads the system language list again; an answer overtaken by a newer read is dropped.
export async function refreshSystemLanguage(): Promise<void> {
  const read = ++systemRead;
  const list = await systemLanguages();
  if (read !== systemRead) return;
  systemList = list;
  const systemLanguage = resolvePreference("system", list);
  if (systemLanguage === state.systemLanguage && state.preference !== "system") return;
  state = { ...state, systemLanguage };
  if (state.preference === "system" && systemLanguage !== state.language) {
    await switchTo(systemLanguage, "system").catch(() => undefined);
  } else {
    for (const listener of Array.from(listeners)) listener();
  }
}

// Applies a preference from Settings, the menu or an action: the dictionary first, then the
// stored preference, read back.
export async function applyPreference(preference: Preference, signal?: AbortSignal): Promise<void> {
  const language = resolvePreference(preference, systemList);
  try {
    await loadDictionary(language);
  } catch {
    throw new LanguageError(t("Could not load the language file.", "Dil dosyası yüklenemedi."));
  }
  if (signal?.aborted) return;
  let stored: string | null = null;
  try {
    localStore.write(PREFERENCE_KEY, preference);
    stored = localStore.read(PREFERENCE_KEY);
  } catch {
    stored = null;
  }
  if (stored !== preference) throw new LanguageError(t("Language preference was not saved.", "Dil tercihi kaydedilmedi."));
  await switchTo(language, preference);
}

export function setPreference(preference: Preference): Promise<void> {
  return applyPreference(preference);
}

export function setLanguage(language: Language): Promise<void> {
  return switchTo(language, state.preference);
}

let started = false;

// Reads the stored preference and follows the system language list from here on.
export async function startLanguages(): Promise<void> {
  if (started) return;
  started = true;
  const preference = preferenceFromStorage(localStore.read(PREFERENCE_KEY), localStore.read(LANGUAGE_KEY));
  state = { ...state, preference };
  systemList = await systemLanguages();
  const systemLanguage = resolvePreference("system", systemList);
  state = { ...state, systemLanguage };
  const language = isLanguage(preference) ? preference : systemLanguage;
  await switchTo(language, preference).catch(() => setState({ language: "en" }));
  const again = () => void refreshSystemLanguage();
  window.addEventListener("languagechange", again);
  window.addEventListener("focus", again);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible") again();
  });
}

// For tests: back to the start state.
export function resetLanguagesForTests(): void {
  started = false;
  dictionaries.clear();
  loading.clear();
  systemList = [];
  state = { language: "en", preference: "system", systemLanguage: "en" };
}
