// The page engine's redaction wrapper in Node: an abort after the first marked page ends
// redactPdfDetailed with the signal's reason on both paths (the next page never starts), and
// refusals come back as PdfSecurityError with their code. Prints one JSON line.
//   node redact_abort.mjs PDF MARKS.json FONTDIR (TARVIK_PAGE_ENGINE, TARVIK_PAKO set)
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
const engineDir = process.env.TARVIK_PAGE_ENGINE, pakoDir = process.env.TARVIK_PAKO;
const { default: create } = await import(pathToFileURL(join(engineDir, "tarvik-engine.mjs")).href);
const pako = await import(pathToFileURL(join(pakoDir, "dist", "pako.esm.mjs")).href);
const engine = await create({ wasmBinary: readFileSync(join(engineDir, "tarvik-engine.wasm")), pako });
for (const family of ["Sans", "Serif", "Mono"])
  for (const style of ["Regular", "Bold", "Italic", "BoldItalic"]) {
    const file = `Liberation${family}-${style}.ttf`;
    engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(process.argv[4], file))));
  }
const pdf = new Uint8Array(readFileSync(process.argv[2]));
const regions = JSON.parse(readFileSync(process.argv[3], "utf8"));
const out = {};
for (const fallback of ["none", "rasterise"]) {
  const controller = new AbortController();
  const seen = [];
  try {
    await engine.redactPdfDetailed(pdf, { regions, fallback, signal: controller.signal, onProgress: (p) => {
      seen.push(p.page);
      controller.abort(new Error("stop here"));
    } });
    out[fallback] = "finished";
  } catch (e) {
    out[fallback] = { message: e.message, seen };
  }
}
try {
  await engine.redactPdfDetailed(pdf, { regions: [], fallback: "none" });
} catch (e) {
  out.refusal = { name: e.name, code: e.code, message: e.message };
}
try {
  engine.inspectSecurityPdf(pdf, { operation: "other" });
} catch (e) {
  out.inspect = { name: e.name, code: e.code, message: e.message };
}
process.stdout.write(JSON.stringify(out) + "\n");
