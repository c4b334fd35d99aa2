// The library search's work under Node, for bench/library_search.py: indexing PDFs with pdf.js
// (the page's page-text rule and index limits) and one query over a full 64 MB index. Prints
// one JSON line per measurement.
import { getDocument } from "pdfjs-dist/legacy/build/pdf.mjs";
import { readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";
import { isMainThread, parentPort, Worker, workerData } from "node:worker_threads";
import { buildIndexRecord, DOCUMENT_LIMIT, TOTAL_LIMIT, recordBytes } from "../web/src/search/indexBuilder";
import { SearchCore, type IndexRecord } from "../web/src/search/searchCore";

const [mode, ...args] = isMainThread ? process.argv.slice(2) : ["slot"];
const assets: string = isMainThread ? process.env.PDFJS_DIR! : (workerData as { assets: string }).assets;

async function pageTexts(file: string): Promise<string[]> {
  const doc = await getDocument({
    data: new Uint8Array(readFileSync(file)),
    standardFontDataUrl: `${assets}/standard_fonts/`,
    cMapUrl: `${assets}/cmaps/`,
    cMapPacked: true,
    enableXfa: false,
    isEvalSupported: false,
    verbosity: 0,
  }).promise;
  const out: string[] = [];
  for (let n = 1; n <= doc.numPages; n++) {
    const page = await doc.getPage(n);
    const content = await page.getTextContent();
    let text = "";
    for (const item of content.items) {
      if (!("str" in item)) continue;
      text += item.str;
      if (item.hasEOL) text += "\n";
    }
    out.push(text);
    page.cleanup();
  }
  await doc.destroy();
  return out;
}

const held = new SearchCore();

async function indexOne(file: string) {
  let texts: string[];
  try {
    texts = await pageTexts(file);
  } catch {
    // Protected or unreadable: the indexer records an issue and goes on.
    return null;
  }
  const record = await buildIndexRecord({
    id: file,
    hash: "bench",
    pageCount: texts.length,
    pageText: async (n) => texts[n - 1],
    ocr: new Map(),
    storedBytes: 0,
  });
  // The search worker's share: the record is held and its texts prepared.
  if (record) held.put(record);
  return { pages: record?.pages.length ?? 0, bytes: record?.bytes ?? 0 };
}

// As the page does: documents side by side, one pdf.js per slot (the page's rule for the
// number of slots: the cores less one, at most four).
async function index(files: string[]) {
  const slots = Math.max(1, Math.min(4, availableParallelism() - 1, files.length));
  const start = performance.now();
  let pages = 0;
  let bytes = 0;
  const indexed: string[] = [];
  const queue = files.slice();
  await Promise.all(
    Array.from({ length: slots }, () => {
      const worker = new Worker(new URL(import.meta.url), { workerData: { assets } });
      return new Promise<void>((resolve, reject) => {
        let current: string | undefined;
        const next = () => {
          current = queue.shift();
          if (current === undefined) {
            void worker.terminate().then(() => resolve());
            return;
          }
          worker.postMessage(current);
        };
        worker.on("message", (answer: { pages: number; bytes: number } | null) => {
          if (answer) {
            pages += answer.pages;
            bytes += answer.bytes;
            indexed.push(current!);
          }
          next();
        });
        worker.on("error", reject);
        next();
      });
    }),
  );
  console.log(JSON.stringify({ mode, seconds: (performance.now() - start) / 1000, files: indexed, pages, bytes, slots }));
}

// Records of at most 4 MiB each from the books' page texts, repeated until the index is full;
// the page texts also go to a plain text file for grep.
async function query(word: string, textFile: string, files: string[]) {
  const texts: string[] = [];
  for (const file of files) texts.push(...(await pageTexts(file)).filter((t) => t.length > 0 && 2 * t.length <= 524_288));
  const core = new SearchCore();
  const ids: string[] = [];
  const putStart = performance.now();
  const plain: string[] = [];
  let total = 0;
  let at = 0;
  while (total < TOTAL_LIMIT - DOCUMENT_LIMIT) {
    const id = `doc-${ids.length}`;
    const pages: IndexRecord["pages"] = [];
    let bytes = recordBytes(id, "bench", []);
    while (bytes < DOCUMENT_LIMIT - 600_000) {
      const text = texts[at++ % texts.length];
      pages.push({ page: pages.length + 1, text, source: "pdf" });
      bytes += 2 * text.length + 128;
      plain.push(text);
    }
    core.put({ version: 1, id, hash: "bench", pages, bytes, complete: true });
    ids.push(id);
    total += bytes;
  }
  const putSeconds = (performance.now() - putStart) / 1000;
  writeFileSync(textFile, plain.join("\n\f\n"));
  const run = async () => {
    let count = 0;
    let pagesFound = 0;
    const start = performance.now();
    await core.search({ requestId: 1, query: word, options: {}, ids, offset: 0 }, (r) => {
      if (r.done) {
        count = r.count;
        pagesFound = r.pageCount;
      }
    }, () => new Promise((resolve) => setImmediate(resolve)));
    return { seconds: (performance.now() - start) / 1000, count, pages: pagesFound };
  };
  const first = await run();
  const second = await run();
  console.log(JSON.stringify({ mode, indexBytes: total, documents: ids.length, pageTexts: plain.length, putSeconds, first, second }));
}

if (mode === "slot") parentPort!.on("message", (file: string) => void indexOne(file).then((answer) => parentPort!.postMessage(answer)));
else if (mode === "index") await index(args);
else if (mode === "query") await query(args[0], args[1], args.slice(2));
