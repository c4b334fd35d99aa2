// @vitest-environment node
// The batch runner over the real page engine, its page ranges and output names, and its
// archive read back by Debian's python3 zipfile and unzip.
import { beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { loadPageEngine, type PageEngine } from "../src/engine/pageEngine";
import {
  batchOutputNames,
  batchZipBytes,
  batchZipParts,
  parseBatchPages,
  runBatch,
  type BatchFile,
  type BatchResults,
  type BatchRuntime,
  type BatchStep,
  type BatchUpdate,
} from "../src/batch/batch";
import { BatchError } from "../src/batch/batchErrors";
import { crc32 } from "../src/batch/batchZip";
import { batchErrorSentence, batchPagesText, canQueue, interfaceOcrLanguage, stepOfType } from "../src/batch/batchDialogRules";
import { saveBatchResults } from "../src/batch/batchSave";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

// A PDF of `pages` pages, page i showing "Page i".
function pdfOf(pages: number): Uint8Array {
  const objects = ["<< /Type /Catalog /Pages 2 0 R >>", ""];
  const kids: string[] = [];
  objects.push("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (let i = 1; i <= pages; i++) {
    const content = `BT /F1 24 Tf 40 100 Td (Page ${i}) Tj ET`;
    const pageNumber = objects.length + 1;
    kids.push(`${pageNumber} 0 R`);
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents ${pageNumber + 1} 0 R >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(" ")}] /Count ${pages} >>`;
  return writePdf(objects);
}

function withTemp<T>(body: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-batch-"));
  try {
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function pageTexts(bytes: Uint8Array): string[] {
  return withTemp((dir) => {
    writeFileSync(join(dir, "a.pdf"), bytes);
    const r = spawnSync("pdftotext", ["-layout", join(dir, "a.pdf"), "-"], { encoding: "utf8" });
    if (r.error) throw new Error(`pdftotext could not run (Debian package poppler-utils): ${r.error.message}`);
    return r.stdout.split("\f").map((t) => t.trim()).filter((t) => t !== "");
  });
}

const file = (id: string, name: string, bytes: Uint8Array): BatchFile => ({ id, name, read: () => bytes });
const rangeError = (f: () => unknown) => {
  try {
    f();
  } catch (e) {
    return `${(e as BatchError).code} ${(e as Error).message}`;
  }
  return "no error";
};

describe("parseBatchPages", () => {
  it.each([
    ["1-3, 5", 6, false, [1, 2, 3, 5]],
    [" 5 ,1\u20132,2 ", 6, false, [1, 2, 5]],
    ["ALL", 3, true, [1, 2, 3]],
    ["4", 4, false, [4]],
  ] as const)("%j of %d pages", (text, count, all, expected) => {
    expect(parseBatchPages(text, count, all)).toEqual(expected);
  });

  it.each([
    ["all", 3, false, "RANGE_INVALID Enter pages such as 1-3, 5."],
    ["", 3, true, "RANGE_INVALID Enter pages such as 1-3, 5."],
    ["1,,2", 3, true, "RANGE_INVALID Enter pages such as 1-3, 5."],
    ["1-2-3", 3, true, "RANGE_INVALID Enter pages such as 1-3, 5."],
    ["x".repeat(1001), 3, true, "RANGE_INVALID Enter pages such as 1-3, 5."],
    ["3-2", 3, true, "RANGE_INVALID Choose pages between 1 and 3 in the current PDF."],
    ["0", 3, true, "RANGE_INVALID Choose pages between 1 and 3 in the current PDF."],
    ["4999-5000", 4000, true, "RANGE_INVALID Choose pages between 1 and 4000 in the current PDF."],
    ["1", 0, true, "RANGE_INVALID This PDF must contain between 1 and 5,000 pages."],
    ["1", 5001, true, "RANGE_INVALID This PDF must contain between 1 and 5,000 pages."],
  ] as const)("%j of %d pages is refused", (text, count, all, expected) => {
    expect(rangeError(() => parseBatchPages(text, count, all))).toBe(expected);
  });
});

describe("batchOutputNames", () => {
  it("cleans, numbers and folds names", () => {
    const names = ["Report.pdf", "Report.pdf", "report.PDF", "con.pdf", "LPT1", "a<b>:c?.pdf", "  ..dots.. ", "", "Stra\u00dfe.pdf", "STRASSE.pdf", "e\u0301.pdf"];
    expect(batchOutputNames(names.map((name) => ({ name })))).toEqual([
      "Report - batch.pdf",
      "Report - batch (2).pdf",
      "report - batch (3).pdf",
      "document con - batch.pdf",
      "document LPT1 - batch.pdf",
      "a b c - batch.pdf",
      "dots - batch.pdf",
      "document - batch.pdf",
      "Stra\u00dfe - batch.pdf",
      "STRASSE - batch (2).pdf",
      "\u00e9 - batch.pdf",
    ]);
  });

  it("cuts a long UTF-8 name at 180 bytes without splitting a character", () => {
    const long = "\u00e7".repeat(150) + ".pdf"; // 300 bytes of two-byte characters
    const [name] = batchOutputNames([{ name: long }]);
    const stem = name.slice(0, -" - batch.pdf".length);
    expect(new TextEncoder().encode(stem).length).toBe(180);
    expect(stem).toBe("\u00e7".repeat(90));
    const [odd] = batchOutputNames([{ name: "a" + "\u20ac".repeat(100) }]); // 1 + 300 bytes
    expect(new TextEncoder().encode(odd.slice(0, -" - batch.pdf".length)).length).toBe(178);
  });
});

describe("the dialog's rules", () => {
  it("answers the queue, step defaults, languages and Turkish sentences", () => {
    expect(canQueue(new Array(49).fill(1), [1])).toBe(true);
    expect(canQueue(new Array(50).fill(1), [1])).toBe(false);
    expect(canQueue([314_572_800], [1])).toBe(false);
    expect(canQueue([], [0])).toBe(false);
    expect(stepOfType("ocr", "ja")).toEqual({ type: "ocr", pages: "all", language: "jpn" });
    expect(stepOfType("delete", "en")).toEqual({ type: "delete", pages: "1" });
    expect(stepOfType("rotate", "en")).toEqual({ type: "rotate", pages: "all", angle: 90 });
    expect(["en", "tr", "de", "zh-Hans", "it"].map(interfaceOcrLanguage)).toEqual(["eng+tur", "eng+tur", "deu", "chi_sim", "eng+tur"]);
    expect(batchPagesText(" TÜMÜ ", "tr")).toBe("all");
    expect(batchPagesText("tümü", "en")).toBe("tümü");
    expect(batchErrorSentence("Encrypted PDFs are not supported by page management yet.", "PDF_UNSUPPORTED", "tr")).toBe(
      "Parola korumalı PDF bu işlemde desteklenmiyor.",
    );
    expect(batchErrorSentence("Digitally signed PDFs cannot be reorganised without invalidating their signatures.", undefined, "tr")).toBe(
      "Dijital imzalı PDF değiştirilemez.",
    );
    expect(batchErrorSentence("Choose pages between 1 and 1 in the current PDF.", "RANGE_INVALID", "tr")).toMatch(/^Sayfa aralığı/);
    expect(batchErrorSentence("Out of memory", undefined, "tr")).toBe("Bu PDF işlenemedi. Dosyayı tek başına açıp kontrol edin.");
    expect(batchErrorSentence("Out of memory", undefined, "en")).toBe("Out of memory");
  });
});

describe("runBatch", () => {
  const steps = (list: BatchStep[]) => list;
  const fakeRuntime: BatchRuntime = {
    inspect: async () => ({ pageCount: 1 }),
    edit: async (b) => b,
    ocr: async (b) => b,
  };

  it.each([
    [[], "INVALID_BATCH Choose between 1 and 8 actions."],
    [new Array(9).fill({ type: "rotate", pages: "all", angle: 90 }), "INVALID_BATCH Choose between 1 and 8 actions."],
    [[{ type: "crop", pages: "1" }], "INVALID_BATCH Choose a supported batch action."],
    [[{ type: "delete", pages: "all" }], "RANGE_INVALID Enter pages such as 1-3, 5."],
    [[{ type: "rotate", pages: "all", angle: 45 }], "INVALID_BATCH Choose a rotation of 90, 180 or 270 degrees."],
    [[{ type: "ocr", pages: "all", language: "xx" }], "INVALID_BATCH Choose a supported recognition language."],
  ])("refuses the steps %j", async (list, expected) => {
    const r = await runBatch([file("a", "a.pdf", pdfOf(1))], list as BatchStep[], fakeRuntime, new AbortController().signal).then(
      () => "no error",
      (e) => `${e.code} ${e.message}`,
    );
    expect(r).toBe(expected);
  });

  it("refuses files and a runtime it cannot use", async () => {
    const ok = steps([{ type: "rotate", pages: "all", angle: 90 }]);
    const signal = new AbortController().signal;
    const a = file("a", "a.pdf", pdfOf(1));
    const fail = (p: Promise<unknown>) => p.then(() => "no error", (e) => e.message);
    expect(await fail(runBatch([a, a], ok, fakeRuntime, signal))).toBe("Choose between 1 and 200 PDFs with unique IDs.");
    expect(await fail(runBatch([a, file("b", "b", pdfOf(1))], ok, fakeRuntime, signal, undefined, undefined, 1))).toBe(
      "Choose between 1 and 1 PDFs with unique IDs.",
    );
    expect(await fail(runBatch([a], ok, { inspect: fakeRuntime.inspect } as BatchRuntime, signal))).toBe(
      "The local batch processor is not ready.",
    );
    expect(await fail(runBatch([a], ok, fakeRuntime, signal, undefined, 314_572_801))).toBe("The local batch processor is not ready.");
  });

  it("a signed PDF's OCR step is refused before recognition", async () => {
    let recognised = 0;
    const runtime: BatchRuntime = {
      inspect: async () => ({ pageCount: 2, unsupportedReason: "Digitally signed PDFs cannot be reorganised without invalidating their signatures." }),
      edit: async (b) => b,
      ocr: async (b) => {
        recognised++;
        return b;
      },
    };
    const [r] = await runBatch([file("a", "a.pdf", pdfOf(1))], [{ type: "ocr", pages: "all", language: "eng" }], runtime, new AbortController().signal);
    expect(r).toMatchObject({ status: "error", errorCode: "PDF_SIGNED", error: "Digitally signed PDFs cannot be exported without invalidating their signatures." });
    expect(recognised).toBe(0);
  });

  describe.skipIf(!engineBuilt)("over the page engine", () => {
    let engine: PageEngine;
    let runtime: BatchRuntime;
    beforeAll(async () => {
      engine = await loadPageEngine({ wasmBinary: wasmBinary() });
      runtime = {
        inspect: async (bytes) => engine.inspectPdfPages(bytes),
        edit: async (bytes, plan) => engine.editPdfPages(bytes, [], plan),
        ocr: async () => {
          throw new Error("Searchable PDF export is not available yet.");
        },
      };
    });

    it("steps see the pages the previous step left; a range too large fails that file only", async () => {
      const updates: BatchUpdate[] = [];
      const results = await runBatch(
        [file("a", "Report.pdf", pdfOf(3)), file("b", "report.PDF", pdfOf(1)), file("c", "third.pdf", pdfOf(3))],
        [
          { type: "delete", pages: "1" },
          { type: "delete", pages: "1" },
        ],
        runtime,
        new AbortController().signal,
        (u) => updates.push(u),
      );
      expect(results.map((r) => [r.outputName, r.status])).toEqual([
        ["Report - batch.pdf", "done"],
        ["report - batch (2).pdf", "error"],
        ["third - batch.pdf", "done"],
      ]);
      expect(pageTexts(results[0].bytes!())).toEqual(["Page 3"]);
      // Its one page goes with the first step: nothing would be left.
      expect(results[1]).toMatchObject({ errorCode: "EMPTY_DOCUMENT", error: "Keep at least one page in the PDF." });
      expect(updates.filter((u) => u.id === "a").map((u) => [u.status, u.step])).toEqual([
        ["reading", undefined],
        ["processing", 1],
        ["processing", 2],
        ["done", undefined],
      ]);

      const extract = await runBatch(
        [file("a", "one.pdf", pdfOf(1)), file("b", "three.pdf", pdfOf(3))],
        [
          { type: "extract", pages: "2-3" },
          { type: "rotate", pages: "2", angle: 270 },
        ],
        runtime,
        new AbortController().signal,
      );
      expect(extract[0]).toMatchObject({ status: "error", errorCode: "RANGE_INVALID", error: "Choose pages between 1 and 1 in the current PDF." });
      expect(extract[1].status).toBe("done");
      expect(pageTexts(extract[1].bytes!())).toEqual(["Page 2", "Page 3"]);
      expect(engine.inspectPdfPages(extract[1].bytes!()).pages).toEqual([
        { width: 300, height: 200 },
        { width: 200, height: 300 },
      ]);
    });

    it("stopping during the second of three files: done, cancelled, skipped", async () => {
      const controller = new AbortController();
      let edits = 0;
      const stopping: BatchRuntime = {
        ...runtime,
        edit: async (bytes, plan, signal) => {
          edits++;
          if (edits === 2) controller.abort();
          return runtime.edit(bytes, plan, signal);
        },
      };
      const results = await runBatch(
        ["a", "b", "c"].map((id) => file(id, `${id}.pdf`, pdfOf(2))),
        [{ type: "rotate", pages: "all", angle: 90 }],
        stopping,
        controller.signal,
      );
      expect(results.map((r) => r.status)).toEqual(["done", "cancelled", "skipped"]);
      expect(results.archive?.entries.map((e) => e.name)).toEqual(["a - batch.pdf"]);
    });

    it("the archive reads back with zipfile and unzip, and a rebuilt one is the same", async () => {
      const results: BatchResults = await runBatch(
        [file("a", "Report.pdf", pdfOf(2)), file("b", "Rapor çalışma.pdf", pdfOf(3))],
        [{ type: "rotate", pages: "1", angle: 180 }],
        runtime,
        new AbortController().signal,
      );
      const zip = batchZipBytes(results);
      const parts = batchZipParts(results);
      expect(parts.length).toBeGreaterThan(1);
      expect(Buffer.concat(parts)).toEqual(Buffer.from(zip));
      // Results without their archive (as after a reload) give the same bytes.
      const plain = [...results];
      expect(Buffer.from(batchZipBytes(plain))).toEqual(Buffer.from(zip));
      expect(batchZipParts(plain)).toHaveLength(1);

      withTemp((dir) => {
        const path = join(dir, "out.zip");
        writeFileSync(path, zip);
        const check = `
import sys, zipfile, zlib, json
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
out = []
for i in z.infolist():
    data = z.read(i)
    out.append([i.filename, i.compress_type, i.flag_bits, list(i.date_time), i.CRC, zlib.crc32(data), len(data)])
print(json.dumps(out))
`;
        const py = spawnSync("/usr/bin/python3", ["-c", check, path], { encoding: "utf8" });
        expect(py.stderr).toBe("");
        const entries = JSON.parse(py.stdout);
        expect(entries.map((e: unknown[]) => e[0])).toEqual(["Report - batch.pdf", "Rapor çalışma - batch.pdf"]);
        for (const [i, e] of entries.entries()) {
          expect(e.slice(1, 4)).toEqual([0, 0x0800, [1980, 1, 1, 0, 0, 0]]);
          expect(e[4]).toBe(e[5]);
          expect(e[4]).toBe(crc32(results[i].bytes!()));
          expect(e[6]).toBe(results[i].byteLength);
        }
        const unzip = spawnSync("unzip", ["-t", path], { encoding: "utf8" });
        if (unzip.error) throw new Error(`unzip could not run (Debian package unzip): ${unzip.error.message}`);
        expect(unzip.status).toBe(0);
        expect(unzip.stdout).toContain("No errors detected");
      });

      const swapped = [{ ...results[0], bytes: () => results[1].bytes!() }, results[1]] as BatchResults;
      Object.defineProperty(swapped, "archive", { value: results.archive });
      expect(Buffer.from(batchZipBytes(swapped))).not.toEqual(Buffer.from(zip));
      expect(() => batchZipBytes([{ ...results[0], status: "error" }])).toThrow("There are no completed PDFs to save.");
      expect(() => batchZipBytes("x")).toThrow("Choose completed PDFs to save.");
    });

    it("saves through the desktop bridge, or downloads without it", async () => {
      const results = await runBatch([file("a", "a.pdf", pdfOf(1))], [{ type: "rotate", pages: "all", angle: 90 }], runtime, new AbortController().signal);
      const calls: [string, number][] = [];
      const bridge = {
        saveBatchZip: async (name: string, bytes: Uint8Array) => (calls.push([name, bytes.length]), { saved: true }),
        saveEditedPdf: async (name: string, bytes: Uint8Array) => (calls.push([name, bytes.length]), { saved: false }),
      };
      expect(await saveBatchResults(results, undefined, { bridge })).toBe("Copy saved.");
      expect(await saveBatchResults(results, results[0], { bridge })).toBe("Save cancelled. Your results are still here.");
      expect(calls).toEqual([
        ["Tarvik - processed.zip", batchZipBytes(results).length],
        ["a - batch.pdf", results[0].byteLength],
      ]);
      const downloads: [string, string][] = [];
      expect(await saveBatchResults(results, undefined, { bridge: null, download: (name, _parts, type) => downloads.push([name, type]) })).toBe("Copy saved.");
      expect(downloads).toEqual([["Tarvik - processed.zip", "application/zip"]]);
      const failing = { ...bridge, saveBatchZip: async () => Promise.reject(new Error("")) };
      expect(await saveBatchResults(results, undefined, { bridge: failing })).toBe("Couldn't save these PDFs.");
    });
  });
});
