import { describe, expect, it } from "vitest";
import { parseOcrPages, remapOcrPages, validateOcrPage } from "../src/ocr/pages";
import { canvasSizeFor, recognitionScale } from "../src/ocr/recognise";
import { searchOcrText, MAX_OCR_MATCHES } from "../src/ocr/search";
import { defaultOcrLanguage, OCR_LANGUAGE_TABLE, textLocaleOf } from "../src/ocr/languages";
import { groupOcrMatches } from "../src/ocr/ocrFind";
import { RECOGNITION_FAILED, startOcrWorker, validOcrBase } from "../src/ocr/ocr.worker";
import { searchableName } from "../src/ocr/searchableExport";
import type { OcrPageResult } from "../src/storage/ocrCache";

const ENTER = "Enter a page or range, such as 1-5, 8.";
const VALID = "Choose valid pages, up to 50 per run.";
const AT_MOST = "Choose at most 50 pages per run.";

// A page result whose words are the text's space-separated runs.
function page(n: number, text: string, language: OcrPageResult["language"] = "eng"): OcrPageResult {
  const words = [];
  for (const m of text.matchAll(/\S+/g)) words.push({ text: m[0], start: m.index, end: m.index + m[0].length, confidence: 90, quad: [0, 10, 5, 10, 5, 0, 0, 0] });
  return { version: 1, page: n, language, text, words, rotation: 0, viewBox: [0, 0, 612, 792] };
}

describe("parseOcrPages", () => {
  it.each([
    ["3", 10, [3]],
    ["2–4", 10, [2, 3, 4]],
    ["2-4", 10, [2, 3, 4]],
    [" 1 - 3 , 3, 8 ", 10, [1, 2, 3, 8]],
    ["5,1", 10, [1, 5]],
    ["1-50", 60, Array.from({ length: 50 }, (_, i) => i + 1)],
  ])("%j of %i pages is %j", (text, count, pages) => {
    expect(parseOcrPages(text, count)).toEqual(pages);
  });

  it.each([
    ["", 10, ENTER],
    ["   ", 10, ENTER],
    ["1".repeat(1001), 10, ENTER],
    ["a", 10, ENTER],
    ["3-", 10, ENTER],
    ["1-2-3", 10, ENTER],
    ["1,,2", 10, ENTER],
    ["3-1", 10, VALID],
    ["0", 10, VALID],
    ["11", 10, VALID],
    ["1-51", 60, VALID],
    ["1-30, 31-60", 60, AT_MOST],
  ])("%j of %i pages is refused with %j", (text, count, sentence) => {
    expect(() => parseOcrPages(text, count)).toThrow(sentence);
  });
});

describe("rendering for recognition", () => {
  it.each([
    // 200 dpi below every cap.
    [612, 792, 1700, 2200],
    // The pixel cap is the smallest limit: scale √1.5.
    [2000, 2000, 2450, 2450],
    // A long strip: the 4,000-pixel side.
    [200, 3000, 267, 4000],
  ])("a page of %i × %i points renders at %i × %i pixels", (w, h, pw, ph) => {
    const scale = recognitionScale(w, h);
    expect(canvasSizeFor(w * scale, h * scale)).toEqual({ width: pw, height: ph });
    expect(pw * ph).toBeLessThanOrEqual(6_000_000 + pw + ph);
  });
});

describe("searchOcrText", () => {
  const pages = [page(2, "Welcome to İSTANBUL and Istanbul.\nThe Straße is long."), page(1, "istanbul cats cat_ (cat) cat.")];

  it.each([
    ["istanbul", {}, [[1, 0, 8], [2, 11, 19], [2, 24, 32]]],
    ["İSTANBUL", { caseSensitive: true }, [[2, 11, 19]]],
    ["ISTANBUL", { caseSensitive: true }, []],
    ["strasse", {}, [[2, 38, 44]]],
    ["STRASSE", {}, [[2, 38, 44]]],
    ["cat", { entireWord: true }, [[1, 20, 23], [1, 25, 28]]],
    ["cat", {}, [[1, 9, 12], [1, 14, 17], [1, 20, 23], [1, 25, 28]]],
    ["is  long", {}, [[2, 45, 52]]],
    ["   ", {}, []],
    ["x".repeat(5001), {}, []],
  ])("%j with %j", (query, options, expected) => {
    const found = searchOcrText(pages, query, options);
    expect(found.map((m) => [m.page, m.start, m.end])).toEqual(expected);
    for (const m of found) expect(pages.find((p) => p.page === m.page)!.text.slice(m.start, m.end)).toBe(m.text);
  });

  it("maps a match over a run of spaces and a composed letter back to the original", () => {
    const text = "Cafe\u0301   au lait";
    const [m] = searchOcrText([page(1, text, "fra")], "café au", {});
    expect(text.slice(m.start, m.end)).toBe("Cafe\u0301   au");
  });

  it("cuts snippets at 55 characters before and 100 after", () => {
    const text = `${"a ".repeat(40)}needle${" b".repeat(60)}`;
    const [m] = searchOcrText([page(1, text)], "needle");
    expect(m.before.startsWith("…")).toBe(true);
    expect(m.before.length).toBe(56);
    expect(m.after.endsWith("…")).toBe(true);
    expect(m.after.length).toBe(101);
    const [short] = searchOcrText([page(1, "a needle b")], "needle");
    expect([short.before, short.text, short.after]).toEqual(["a ", "needle", " b"]);
  });

  it("whole words in Japanese follow the language's word boundaries", () => {
    const jpn = page(1, "東京都に住んでいます。東京", "jpn");
    const all = searchOcrText([jpn], "東京", {});
    expect(all.length).toBe(2);
    const whole = searchOcrText([jpn], "東京", { entireWord: true });
    expect(whole.map((m) => m.start)).toContain(11);
  });

  it("stops at 10,000 matches, taking pages in order", () => {
    const many = [page(2, "ab ".repeat(6_000).trim()), page(1, "ab ".repeat(6_000).trim())];
    const found = searchOcrText(many, "ab");
    expect(found.length).toBe(MAX_OCR_MATCHES);
    expect(found[0].page).toBe(1);
    expect(found[MAX_OCR_MATCHES - 1]).toMatchObject({ page: 2, start: (MAX_OCR_MATCHES - 6_001) * 3 });
  });
});

describe("stored page results", () => {
  it("validates a result against the page limit", () => {
    const good = page(3, "one two");
    expect(validateOcrPage(good, 3)).toBe(good);
    expect(() => validateOcrPage(good, 2)).toThrow("Invalid saved OCR text.");
    expect(() => validateOcrPage({ ...good, words: [{ ...good.words[0], text: "two" }] })).toThrow("Invalid saved OCR text.");
    expect(() => validateOcrPage(null)).toThrow("Invalid saved OCR text.");
  });

  it("moves results with a page edit and drops removed pages", () => {
    const results = [page(1, "a"), page(2, "b"), page(3, "c")];
    expect(remapOcrPages(results, { 1: 3, 3: 1 }, [2]).map((r) => [r.page, r.text])).toEqual([
      [1, "c"],
      [3, "a"],
    ]);
  });
});

describe("languages", () => {
  it.each([
    ["en", "eng+tur"],
    ["tr", "eng+tur"],
    ["de", "deu"],
    ["zh-Hans", "chi_sim"],
    ["ar", "ara"],
    ["xx", "eng+tur"],
  ])("interface %s starts with %s", (lang, id) => {
    expect(defaultOcrLanguage(lang)).toBe(id);
  });

  it("lists eleven entries, the mixed one first, Arabic right to left, English rules for the mix", () => {
    expect(OCR_LANGUAGE_TABLE.map((l) => l.id)).toEqual(["eng+tur", "eng", "tur", "deu", "fra", "spa", "por", "chi_sim", "jpn", "ara", "rus"]);
    expect(OCR_LANGUAGE_TABLE.filter((l) => l.direction === "rtl").map((l) => l.id)).toEqual(["ara"]);
    expect(textLocaleOf("eng+tur")).toBe("en");
  });
});

describe("the scanned-text results list", () => {
  it("groups by page, marks the current match, lists at most 100 pages", () => {
    const pages = Array.from({ length: 120 }, (_, i) => page(i + 1, "cat and cat"));
    const matches = searchOcrText(pages, "cat");
    const { groups, pages: count } = groupOcrMatches(matches, (n) => pages[n - 1].text, 3);
    expect(count).toBe(120);
    expect(groups.length).toBe(100);
    expect(groups[1]).toEqual({
      page: 2,
      count: 2,
      parts: [
        { text: "cat", match: "other" },
        { text: " and ", match: null },
        { text: "cat", match: "current" },
      ],
    });
  });
});

describe("the ocr worker", () => {
  const ORIGIN = "http://127.0.0.1:5173";
  it.each([
    [`${ORIGIN}/ocr/`, `${ORIGIN}/ocr/`],
    [`${ORIGIN}/app/ocr/`, `${ORIGIN}/app/ocr/`],
    [`${ORIGIN}/ocr`, null],
    [`${ORIGIN}/ocr/?x=1`, null],
    [`${ORIGIN}/ocr/#a`, null],
    ["http://elsewhere.test/ocr/", null],
    ["ftp://127.0.0.1:5173/ocr/", null],
    [`${ORIGIN}/${"a".repeat(4100)}/ocr/`, null],
    [42, null],
  ])("base %j is %j", (base, expected) => {
    expect(validOcrBase(base, `${ORIGIN}/assets/ocr.worker.js`)).toBe(expected);
  });

  it.each([
    // The program's own page scheme: the URL standard gives it no origin, the host tells apart.
    ["tarvik://localhost/ocr/", "tarvik://localhost/assets/ocr.worker.js", "tarvik://localhost/ocr/"],
    ["tarvik://elsewhere/ocr/", "tarvik://localhost/assets/ocr.worker.js", null],
    ["app://localhost/ocr/", "tarvik://localhost/assets/ocr.worker.js", null],
    ["file:///usr/share/tarvik/ocr/", "file:///usr/share/tarvik/assets/ocr.worker.js", "file:///usr/share/tarvik/ocr/"],
    ["javascript://localhost/ocr/", "javascript://localhost/x.js", null],
  ])("base %j from a worker at %j is %j", (base, own, expected) => {
    expect(validOcrBase(base, own)).toBe(expected);
  });

  function harness() {
    const replies: Record<string, unknown>[] = [];
    const created: unknown[][] = [];
    let release: (() => void) | null = null;
    const engine = {
      setParameters: async () => ({}),
      recognize: async () => {
        (created.at(-1)![2] as { logger(m: unknown): void }).logger({ status: "recognizing text", progress: 0.5 });
        await new Promise<void>((r) => (release = r));
        return { data: { tsv: "level\n5\t1\t1\t1\t1\t1\t0\t0\t5\t5\t90\tword" } };
      },
      FS: async () => ({}),
      terminate: async () => ({}),
    };
    const scope = { location: { origin: ORIGIN, href: `${ORIGIN}/` }, postMessage: (m: unknown) => replies.push(m as Record<string, unknown>), onmessage: null as ((e: MessageEvent) => void) | null };
    startOcrWorker(scope, (async (...args: unknown[]) => {
      created.push(args);
      return engine;
    }) as never);
    const send = (data: unknown) => scope.onmessage!({ data } as MessageEvent);
    const settle = () => new Promise((r) => setTimeout(r, 0));
    return { replies, created, send, settle, release: () => release?.() };
  }

  const base = `${ORIGIN}/ocr/`;
  const png = new Uint8Array([137, 80, 78, 71]);
  it.each([
    ["not an object", "hello"],
    ["id 0", { id: 0, payload: { type: "init", language: "eng", base } }],
    ["id 1.5", { id: 1.5, payload: { type: "init", language: "eng", base } }],
    ["another type", { id: 1, payload: { type: "detect", language: "eng", base } }],
    ["an unknown language", { id: 1, payload: { type: "init", language: "klingon", base } }],
    ["a foreign base", { id: 1, payload: { type: "init", language: "eng", base: "https://cdn.test/ocr/" } }],
    ["an image that is not bytes", { id: 1, payload: { type: "recognize", language: "eng", base, image: "png" } }],
    ["an image above 32 MiB", { id: 1, payload: { type: "recognize", language: "eng", base, image: new Uint8Array(33_554_433) } }],
  ])("refuses %s", async (_name, message) => {
    const h = harness();
    h.send(message);
    await h.settle();
    expect(h.replies.at(-1)).toMatchObject({ type: "error", error: RECOGNITION_FAILED });
    expect(h.created).toEqual([]);
  });

  it("keeps one engine per language and base, refuses a second request while busy, answers the TSV", async () => {
    const h = harness();
    h.send({ id: 1, payload: { type: "init", language: "eng", base } });
    await h.settle();
    await h.settle();
    expect(h.replies.at(-1)).toEqual({ id: 1, type: "done", result: "" });
    const [language, oem, options] = h.created[0] as [string, number, Record<string, unknown>];
    expect([language, oem]).toEqual(["eng", 1]);
    expect(options).toMatchObject({ workerPath: `${base}worker.min.js`, corePath: `${base}core`, langPath: `${base}languages`, cacheMethod: "none", workerBlobURL: false });
    h.send({ id: 2, payload: { type: "recognize", language: "eng", base, image: png } });
    await h.settle();
    h.send({ id: 3, payload: { type: "init", language: "eng", base } });
    await h.settle();
    expect(h.replies.at(-1)).toEqual({ id: 3, type: "error", error: RECOGNITION_FAILED });
    // The engine made for request 1 reports its progress to request 2.
    expect(h.replies).toContainEqual({ id: 2, type: "progress", progress: { status: "recognizing text", progress: 0.5 } });
    h.release();
    await h.settle();
    await h.settle();
    expect(h.replies.at(-1)).toMatchObject({ id: 2, type: "done" });
    expect(h.created.length).toBe(1);
    h.send({ id: 4, payload: { type: "init", language: "deu", base } });
    await h.settle();
    await h.settle();
    expect(h.created.length).toBe(2);
  });
});

it("names the searchable copy after the document", () => {
  expect(searchableName("Scan.PDF")).toBe("Scan - searchable.pdf");
  expect(searchableName("notes.pdf.txt")).toBe("notes.pdf.txt - searchable.pdf");
});

describe("failure sentences", () => {
  it.each([
    ["en", { message: "The page geometry changed. Recognise this page again before exporting.", code: "STALE_OCR" }, "The page geometry changed. Recognise this page again before exporting."],
    ["tr", { message: "The page geometry changed. Recognise this page again before exporting.", code: "STALE_OCR" }, "Sayfa geometrisi değişti. Dışa aktarmadan önce bu sayfayı yeniden tanıyın."],
    ["tr", { message: "Digitally signed PDFs cannot be exported without invalidating their signatures.", code: "PDF_SIGNED" }, "Dijital olarak imzalanmış PDF'ler imzaları geçersiz kılınmadan dışa aktarılamaz."],
    ["tr", { message: "Something else.", code: "OTHER" }, "Something else."],
    ["en", {}, "Couldn't save the searchable PDF."],
  ])("in %s, %j reads %j", async (language, error, sentence) => {
    const i18n = await import("../src/i18n/i18n");
    i18n.resetLanguagesForTests();
    i18n.setDictionaryFetch(async () => ({}));
    await i18n.applyPreference(language as "en" | "tr");
    const { ocrFailureSentence } = await import("../src/ocr/sentences");
    expect(ocrFailureSentence(error, "Couldn't save the searchable PDF.")).toBe(sentence);
    i18n.resetLanguagesForTests();
  });
});
