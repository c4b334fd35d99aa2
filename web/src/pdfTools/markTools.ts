// The page marks' worker tools: the annotations job tool's three payloads, and the one-shot
// builds `underlines`, `markupRead` and `measureRead` with their own replies. The worker
// script routes messages here; the answers say what to post and which buffers move.
import type { PageEngine } from "../engine/pageEngine";
import { addPdfUnderlinesAsync } from "../engine/underlineEngine";
import { readPdfPageMarkup } from "../engine/pageMarkupEngine";
import { readPdfMeasures } from "../engine/measureEngine";
import { workerErrorSentence } from "./tools";

type Message = Record<string, unknown>;

export interface MarkAnswer {
  message: Message;
  transfer: Transferable[];
}

export const MARK_BUILDS = ["underlines", "markupRead", "measureRead"] as const;
export type MarkBuild = (typeof MARK_BUILDS)[number];

export const MARK_BUILD_FALLBACKS: Record<MarkBuild, string> = {
  underlines: "Couldn't save page annotations.",
  markupRead: "Couldn't read PDF annotations.",
  measureRead: "Couldn't read PDF measurements.",
};

export const isMarkBuild = (name: string): name is MarkBuild => (MARK_BUILDS as readonly string[]).includes(name);

function bytesOf(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  throw new TypeError("Expected PDF bytes.");
}

// Returned PDFs move by transfer; bytes that share a larger buffer are copied first.
function movable(bytes: Uint8Array): Uint8Array {
  return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes : bytes.slice();
}

const passwordOf = (value: unknown): string | null => (value === undefined || value === null ? null : String(value));

async function save(e: PageEngine, message: Message, now: number): Promise<Uint8Array> {
  const data = bytesOf(message.data);
  return movable(await addPdfUnderlinesAsync(e, data, message.marks, passwordOf(message.password), message.measureScale ?? null, now));
}

const markup = (e: PageEngine, message: Message) => readPdfPageMarkup(e, bytesOf(message.bytes), passwordOf(message.password));

const measures = (e: PageEngine, message: Message, now: number) => ({
  ...readPdfMeasures(e, bytesOf(message.bytes), passwordOf(message.password), now),
});

// One payload of the annotations job tool: its result (failures are thrown; the job tool
// words them and adds their code).
export async function sessionAnnotationsResult(e: PageEngine, payload: Message, now = Date.now()): Promise<{ result: unknown; transfer?: Transferable[] }> {
  switch (payload.type) {
    case "markupRead":
      return { result: { type: "markupRead", marks: markup(e, payload) } };
    case "measureRead":
      return { result: { type: "measureRead", ...measures(e, payload, now) } };
    default: {
      const bytes = await save(e, payload, now);
      return { result: { type: "underlines", bytes }, transfer: [bytes.buffer] };
    }
  }
}

// One message of a one-shot build: {ok: true, ...} or {ok: false, error}.
export async function markBuildReply(name: MarkBuild, e: PageEngine, message: Message, now = Date.now()): Promise<MarkAnswer> {
  try {
    if (name === "underlines") {
      const data = await save(e, message, now);
      return { message: { ok: true, data }, transfer: [data.buffer] };
    }
    if (name === "markupRead") return { message: { ok: true, marks: markup(e, message) }, transfer: [] };
    return { message: { ok: true, ...measures(e, message, now) }, transfer: [] };
  } catch (error) {
    return { message: { ok: false, error: workerErrorSentence(error, MARK_BUILD_FALLBACKS[name]) }, transfer: [] };
  }
}
