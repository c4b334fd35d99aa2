// node dist-tool/ai-tool.mjs SUBCOMMAND ...: the page's assistant modules from the command line,
// for the script tests and the benchmark. Each subcommand prints one JSON line.
import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { ASSISTANT_INSTRUCTIONS, HOSTED_INSTRUCTIONS_ADDENDUM, buildReferences, documentTextFor, pageRelevance, trimConversation, type QuestionMessage, type ReferenceDocument } from "../src/ai/reference";
import { actionsFromRequest, answerForDisplay, parseActions } from "../src/ai/actions";

function options(args: string[]): { positional: string[]; named: Map<string, string> } {
  const positional: string[] = [];
  const named = new Map<string, string>();
  for (let i = 0; i < args.length; i++) {
    if (args[i].startsWith("--")) {
      const name = args[i].slice(2);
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

async function openPdf(path: string): Promise<ReferenceDocument> {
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
  const warn = console.warn;
  console.warn = () => undefined;
  const pdfjs = await import("pdfjs-dist/legacy/build/pdf.mjs");
  console.warn = warn;
  const data = new Uint8Array(readFileSync(path));
  return (await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0, stopAtErrors: false }).promise) as unknown as ReferenceDocument;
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
    default:
      throw new Error(`Unknown subcommand ${command ?? ""}. Use reference, instructions, trim, relevance, parse-actions, request-actions or display.`);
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
