// node dist-tool/ai-tool.mjs SUBCOMMAND ...: the page's assistant modules from the command line,
// for the script tests and the benchmark. Each subcommand prints one JSON line.
import { readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { ASSISTANT_INSTRUCTIONS, HOSTED_INSTRUCTIONS_ADDENDUM, buildReferences, documentTextFor, pageRelevance, trimConversation, type QuestionMessage, type ReferenceDocument } from "../src/ai/reference";
import { actionsFromRequest, answerForDisplay, normaliseAction, parseActions, type AssistantAction } from "../src/ai/actions";
import { auditCitations, detectTitle, extractTables, locateQuote, semanticMatches, verifyNumbers, type Match } from "../src/ai/actionTools";
import { applyAssistantActions, splitHeldActions } from "../src/ai/executor";
import { setPageTextMeasure } from "../src/actionTools/pageText";
import { createBrowserAssetProvider, loadPageEngine } from "../src/engine/pageEngine";
import { rectOf, type DocumentMark } from "../src/marks/types";
import { liberationMeasure } from "./fontMeasure";
import { headlessHost } from "./headlessHost";

function options(args: string[]): { positional: string[]; named: Map<string, string> } {
  const positional: string[] = [];
  const named = new Map<string, string>();
  for (let i = 0; i < args.length; i++) {
    if (args[i].startsWith("--") || args[i] === "-o") {
      const name = args[i].replace(/^--?/, "");
      const next = args[i + 1];
      if (next === undefined || next.startsWith("--")) named.set(name, "");
      else {
        named.set(name, next);
        i++;
      }
    } else positional.push(args[i]);
  }
  return { positional, named };
}

// pdf.js's Node build wants a few of the browser's classes to exist.
function nodeGlobals(): void {
  const g = globalThis as Record<string, unknown>;
  g.DOMMatrix ??= class DOMMatrix {
    a = 1;
    b = 0;
    c = 0;
    d = 1;
    e = 0;
    f = 0;
  };
  g.Path2D ??= class Path2D {};
  g.ImageData ??= class ImageData {};
}

async function pdfjsModule() {
  nodeGlobals();
  const warn = console.warn;
  console.warn = () => undefined;
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  console.warn = warn;
  return pdfjs;
}

async function openPdf(path: string): Promise<ReferenceDocument> {
  const pdfjs = await pdfjsModule();
  const data = new Uint8Array(readFileSync(path));
  return (await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0, stopAtErrors: false }).promise) as unknown as ReferenceDocument;
}

const here = dirname(fileURLToPath(import.meta.url));
const web = resolve(here, "..");
const fontsDir = process.env.TARVIK_LIBERATION_FONTS ?? "/usr/share/fonts/truetype/liberation2";
const engineDir = resolve(process.env.TARVIK_PAGE_ENGINE ?? join(web, "../build/wasm-check/page-engine"));

// The documents the action tools read: pdf.js's Node build with the Liberation widths.
async function openBytes(data: Uint8Array) {
  const pdfjs = await pdfjsModule();
  const pdfjsDir = join(web, "node_modules/pdfjs-dist");
  return (await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0, stopAtErrors: false, standardFontDataUrl: `${pdfjsDir}/standard_fonts/`, cMapUrl: `${pdfjsDir}/cmaps/`, cMapPacked: true })
    .promise) as unknown as Parameters<typeof locateQuote>[0] & { destroy(): Promise<void> };
}

async function openTools(path: string) {
  setPageTextMeasure(liberationMeasure(fontsDir));
  return openBytes(new Uint8Array(readFileSync(path)));
}

const geo = (m: Match) => ({ page: m.page, matchedText: m.matchedText, lineRects: m.lineRects, boundingRect: m.boundingRect });

function markOut(m: DocumentMark) {
  const rect = m.type === "comment" && Array.isArray(m.data.highlightRect) ? (m.data.highlightRect as number[]) : rectOf(m.data);
  return { type: m.type, page: m.page + 1, color: m.color, rect, text: m.text, note: m.note, preview: m.data.redactionPreview === true };
}

async function apply(path: string, named: Map<string, string>) {
  setPageTextMeasure(liberationMeasure(fontsDir));
  const raw = readJson(named.get("actions"));
  const list = (Array.isArray(raw) ? raw : raw && typeof raw === "object" && Array.isArray((raw as { actions?: unknown }).actions) ? (raw as { actions: unknown[] }).actions : [])
    .map((a) => normaliseAction(a))
    .filter((a): a is AssistantAction => a !== null);
  const input = new Uint8Array(readFileSync(path));
  const engine = await loadPageEngine({ wasmBinary: readFileSync(join(engineDir, "tarvik-engine.wasm")) });
  const fetchImpl = (async (url: string) => new Response(readFileSync(join(fontsDir, new URL(url).pathname.split("/").pop()!)))) as unknown as typeof fetch;
  engine.setAssetProvider(createBrowserAssetProvider({ base: "/", standardFonts: "fonts/standard", cmaps: "c", wasm: "w", ocrFonts: "o" }, fetchImpl));
  const host = await headlessHost(engine, input, basename(path), async (bytes) => (await openBytes(bytes)) as never);
  let run = list;
  let heldCount = 0;
  if (named.has("request")) {
    const split = splitHeldActions(named.get("request") ?? "", list, host.pageCount());
    run = split.run;
    heldCount = split.held.length;
  }
  const result = run.length > 0 ? await applyAssistantActions(host, run) : { applied: false, summary: "", SummaryTr: "", pages: [] as number[] };
  let undone = false;
  if (named.has("undo") && "undo" in result && result.undo) undone = await result.undo();
  const out = named.get("o") ?? named.get("out");
  if (out) writeFileSync(out, host.bytes());
  const { undo: _undo, ...shown } = result as typeof result & { undo?: unknown };
  void _undo;
  const marks = host
    .records()
    .filter((m) => !m.data.deleted)
    .map(markOut);
  await host.close();
  return { held: heldCount > 0, heldActions: heldCount, result: shown, marks, undone };
}

const readJson = (path: string | undefined): unknown => (path ? JSON.parse(readFileSync(path, "utf8")) : undefined);
const number = (value: string | undefined, fallback: number) => (value !== undefined && value !== "" && Number.isFinite(Number(value)) ? Number(value) : fallback);

async function main(argv: string[]): Promise<unknown> {
  const [command, ...rest] = argv;
  const { positional, named } = options(rest);
  switch (command) {
    case "reference": {
      const path = positional[0];
      const provider = named.get("provider") ?? "chatgpt";
      const question = named.get("question") ?? "";
      const ocrFile = readJson(named.get("ocr")) as Record<string, string> | undefined;
      const ocr = ocrFile ? Object.fromEntries(Object.entries(ocrFile).map(([k, v]) => [Number(k), String(v)])) : undefined;
      const messages = (readJson(named.get("messages")) as QuestionMessage[] | undefined) ?? [{ role: "user", content: question }];
      const doc = await openPdf(path);
      const gathered = await documentTextFor(provider, doc, ocr, number(named.get("page"), 1), question);
      const document = { name: basename(path), text: gathered.text, truncated: gathered.truncated, focused: gathered.focused };
      const { full, reduced } = buildReferences({ document, messages });
      return { document, full, reduced };
    }
    case "instructions":
      return { text: named.has("hosted") ? ASSISTANT_INSTRUCTIONS + "\n\n" + HOSTED_INSTRUCTIONS_ADDENDUM : ASSISTANT_INSTRUCTIONS };
    case "trim":
      return trimConversation(readJson(named.get("messages")) as QuestionMessage[]);
    case "relevance":
      return {
        score: pageRelevance(number(named.get("page"), 1), number(named.get("pages"), 1), readFileSync(named.get("text") ?? "", "utf8"), named.get("question") ?? ""),
      };
    case "parse-actions":
      return { actions: parseActions(readFileSync(named.get("answer") ?? "", "utf8"), named.get("request") ?? "", number(named.get("pages"), 1), named.get("selection") ?? "") };
    case "request-actions":
      return { actions: actionsFromRequest(named.get("request") ?? "", number(named.get("pages"), 1), named.get("selection") ?? "") };
    case "display":
      return { text: answerForDisplay(readFileSync(named.get("answer") ?? "", "utf8"), named.get("summaries") ? (JSON.parse(named.get("summaries")!) as string[]) : []) };
    case "locate": {
      const doc = await openTools(positional[0]);
      const hint = named.has("page") ? number(named.get("page"), 0) : undefined;
      return { matches: (await locateQuote(doc, named.get("quote") ?? "", hint)).map(geo) };
    }
    case "title": {
      const match = await detectTitle(await openTools(positional[0]));
      return { match: match ? geo(match) : null };
    }
    case "semantic": {
      const doc = await openTools(positional[0]);
      const found = await semanticMatches(doc, named.get("topic") ?? "", named.has("page") ? { page: number(named.get("page"), 1) } : {});
      return { matches: found.map((f) => ({ page: f.geo.page, text: f.geo.matchedText, topicLabel: f.topicLabel, score: f.score, lineRects: f.geo.lineRects })) };
    }
    case "tables": {
      const doc = await openTools(positional[0]);
      const tables = await extractTables(doc as never, { ...(named.has("page") ? { page: number(named.get("page"), 1) } : {}), ...(named.get("query") ? { query: named.get("query") } : {}) });
      return { tables: tables.map((t) => ({ id: t.id, title: t.title, page: t.page, grid: t.grid, markdown: t.markdown, latex: t.latex, csv: t.csv })) };
    }
    case "audit-citations":
    case "verify-numbers": {
      const doc = await openTools(positional[0]);
      const page = named.has("page") ? number(named.get("page"), 1) : undefined;
      const result = command === "audit-citations" ? await auditCitations(doc, page) : await verifyNumbers(doc, page);
      return { ...result, marks: result.marks.map((m) => ({ type: m.type, page: m.page + 1, color: m.color, note: m.note, text: m.text })) };
    }
    case "apply":
      return apply(positional[0], named);
    case "held": {
      const actions = ((readJson(named.get("actions")) as unknown[] | undefined) ?? []).map((a) => normaliseAction(a)).filter((a): a is AssistantAction => a !== null);
      const split = splitHeldActions(named.get("request") ?? "", actions, number(named.get("pages"), 1));
      return { run: split.run.map((a) => a.tool), held: split.held.map((a) => a.tool) };
    }
    default:
      throw new Error(`Unknown subcommand ${command ?? ""}. Use reference, instructions, trim, relevance, parse-actions, request-actions, display, locate, title, semantic, tables, audit-citations, verify-numbers, apply or held.`);
  }
}

main(process.argv.slice(2)).then(
  (answer) => {
    // Exit once the line is written: a pipe takes large answers in several writes.
    process.stdout.write(JSON.stringify(answer) + "\n", () => process.exit(0));
  },
  (reason) => {
    process.stderr.write(String(reason instanceof Error ? reason.message : reason) + "\n");
    process.exit(2);
  },
);
