import { beforeEach, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { codeOfSystemEntry, DICTIONARY_LANGUAGES, preferenceFromStorage, resolvePreference } from "../src/i18n/languages";
import { applyPreference, currentLanguage, resetLanguagesForTests, setDictionaryFetch, t, translateIn, tt } from "../src/i18n/i18n";
import { placeholdersOf, TEMPLATE_KEYS, translateByTemplate } from "../src/i18n/templates";
import { foldTurkish, lowerTurkish, turkishVariants } from "../src/i18n/turkish";
import { pageStrings } from "./strings";

const webRoot = join(__dirname, "..");
const dictionary = (code: string): Record<string, string> => JSON.parse(readFileSync(join(webRoot, "public/i18n", `${code}.json`), "utf8"));

describe("choosing the language", () => {
  it.each([
    [["pt_BR", "en-US"], "pt"],
    [["zh-TW"], "zh-Hans"],
    [["zh"], "zh-Hans"],
    [[" DE-at "], "de"],
    [["xx", "yy-ZZ"], "en"],
    [["a".repeat(101), "fr"], "fr"],
    [[], "en"],
  ])("%j resolves to %s", (list, code) => {
    expect(resolvePreference("system", list)).toBe(code);
  });

  it("reads the stored preference, or Turkish from the language older versions stored", () => {
    expect(preferenceFromStorage("ja", "tr")).toBe("ja");
    expect(preferenceFromStorage(null, "tr")).toBe("tr");
    expect(preferenceFromStorage("klingon", "de")).toBe("system");
    expect(codeOfSystemEntry(42)).toBeNull();
  });
});

describe("translation", () => {
  const de = { "Page {n} of {total}": "Seite {n} von {total}", "Save": "Speichern", "Highlight {color}": "{color} markieren", Yellow: "gelb" };

  it("uses the English or Turkish text directly, the dictionary, then its templates", () => {
    expect(translateIn("tr", de, "Save", "Kaydet")).toBe("Kaydet");
    expect(translateIn("en", de, "Save", "Kaydet")).toBe("Save");
    expect(translateIn("de", undefined, "Save", "Kaydet")).toBe("Save");
    expect(translateIn("de", de, "Save", "Kaydet")).toBe("Speichern");
    expect(translateIn("de", de, "Page 3 of 10", "Sayfa 3 / 10")).toBe("Seite 3 von 10");
    expect(translateIn("de", de, "Not in the dictionary", "Sözlükte yok")).toBe("Not in the dictionary");
    expect(translateIn("de", de, "Highlight yellow (H)", "Sarı vurgula (H)")).toBe("Gelb markieren (H)");
  });

  it("fills numbered placeholders by the captures' order", () => {
    expect(translateByTemplate("Page 2: 5 matches", { "Page {1}: {2} matches": "{2} Treffer auf Seite {1}" })).toBe("5 Treffer auf Seite 2");
  });

  describe("switching", () => {
    beforeEach(() => {
      resetLanguagesForTests();
      localStorage.clear();
      setDictionaryFetch(async (code) => dictionary(code));
    });

    it("applies a language once its dictionary has loaded and stores the preference", async () => {
      await applyPreference("de");
      expect(currentLanguage()).toBe("de");
      expect(localStorage.getItem("tarvik:language-preference")).toBe("de");
      expect(document.documentElement.lang).toBe("de");
      expect(tt("Page {n} of {total}", "Sayfa {n} / {total}", { n: 3, total: 10 })).toContain("3");
      await applyPreference("ar");
      expect(document.documentElement.dir).toBe("rtl");
      await applyPreference("en");
      expect(document.documentElement.dir).toBe("ltr");
      expect(t("Save", "Kaydet")).toBe("Save");
    });

    it("stays in English when a dictionary cannot be loaded", async () => {
      setDictionaryFetch(async () => {
        throw new Error("offline");
      });
      await expect(applyPreference("ja")).rejects.toThrow("Could not load the language file.");
      expect(currentLanguage()).toBe("en");
    });
  });
});

describe("Turkish-aware text", () => {
  it("folds every i to i, lower-cases the Turkish way, and lists a query's variants", () => {
    expect(foldTurkish("İSTANBUL Istanbul ıstanbul i\u0307")).toBe("istanbul istanbul istanbul i");
    expect(lowerTurkish("Iİ")).toBe("ıi");
    expect(turkishVariants("Iı").sort()).toHaveLength(16);
    expect(turkishVariants("İIıii")).toHaveLength(4);
    expect(turkishVariants("abc")).toEqual(["abc"]);
  });
});

describe("the dictionaries", () => {
  const { strings, problems } = pageStrings(webRoot);

  it("are given only literal texts", () => {
    expect(problems).toEqual([]);
    expect(strings.length).toBeGreaterThan(200);
  });

  it("keep every template's placeholders, in English and Turkish", () => {
    const bad = strings
      .filter((s) => s.template && placeholdersOf(s.en).sort().join() !== placeholdersOf(s.tr).sort().join())
      .map((s) => s.where);
    expect(bad).toEqual([]);
    const unknown = strings.filter((s) => s.template && !TEMPLATE_KEYS.includes(s.en)).map((s) => `${s.where} ${s.en}`);
    expect(unknown).toEqual([]);
  });

  it.each(DICTIONARY_LANGUAGES.map((code) => [code]))("%s has every page text and keeps placeholders", (code) => {
    const words = dictionary(code);
    const missing = new Set<string>();
    for (const s of strings) {
      if (typeof words[s.en] === "string") continue;
      if (!s.template && translateByTemplate(s.en, words) !== null) continue;
      missing.add(s.en);
    }
    expect(Array.from(missing)).toEqual([]);
    const broken = Object.entries(words)
      .filter(([en, translated]) => placeholdersOf(en).sort().join() !== placeholdersOf(translated).sort().join())
      .map(([en]) => en);
    expect(broken).toEqual([]);
    const empty = Object.entries(words).filter(([, translated]) => typeof translated !== "string" || translated.trim() === "").map(([en]) => en);
    expect(empty).toEqual([]);
  });
});
