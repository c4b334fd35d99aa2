// Saving the page's marks into a PDF: every mark written, updated or removed in one pass
// by the page engine, the document's measurement scale kept in its catalog.
import type { PageEngine } from "./pageEngine";
import type { PageMark } from "./pageMarkupEngine";

// The new bytes; the input is never changed. Fails with the engine's sentence (and its code).
export function addPdfUnderlines(
  engine: PageEngine,
  bytes: Uint8Array,
  marks: readonly PageMark[] | unknown,
  password: string | null,
  measureScale: unknown,
  now: number = Date.now(),
): Uint8Array {
  return engine.addPdfUnderlines(bytes, marks, password, measureScale ?? null, now);
}

// The same, with the standard fonts a free text needs fetched on demand.
export function addPdfUnderlinesAsync(
  engine: PageEngine,
  bytes: Uint8Array,
  marks: readonly PageMark[] | unknown,
  password: string | null,
  measureScale: unknown,
  now: number = Date.now(),
): Promise<Uint8Array> {
  return engine.runWithAsyncAssets(() => addPdfUnderlines(engine, bytes, marks, password, measureScale, now));
}
