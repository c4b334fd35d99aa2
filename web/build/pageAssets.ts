// Build inputs from outside the web workspace: the engine's WebAssembly module (from the
// emscripten build) and the standard font programs (Debian's fonts-liberation2), which
// the page serves under fonts/standard/.
import type { Plugin } from "vite";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { gzipSync } from "node:zlib";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";

const webRoot = resolve(dirname(new URL(import.meta.url).pathname), "..");

export const pageEngineDir = resolve(process.env.TARVIK_PAGE_ENGINE ?? join(webRoot, "../build/wasm-check/page-engine"));
export const liberationDir = process.env.TARVIK_LIBERATION_FONTS ?? "/usr/share/fonts/truetype/liberation2";
const liberationCopyright = "/usr/share/doc/fonts-liberation2/copyright";
export const notoDir = process.env.TARVIK_NOTO_FONTS ?? "/usr/share/fonts/truetype/noto";
const notoCopyright = "/usr/share/doc/fonts-noto-core/copyright";
// The searchable export's metric fonts, served under ocr/fonts/ by these names.
export const OCR_FONT_FILES: Record<string, string> = {
  "NotoSans.ttf": "NotoSans-Regular.ttf",
  "NotoSansArabic.ttf": "NotoSansArabic-Regular.ttf",
};

// Recognition: tesseract.js's worker script and LSTM-only cores (from npm), and Debian's
// trained data, gzipped here with no file time so the build is reproducible.
const tesseractDir = join(webRoot, "node_modules/tesseract.js/dist");
const tesseractCoreDir = join(webRoot, "node_modules/tesseract.js-core");
export const tessdataDir = process.env.TARVIK_TESSDATA ?? "/usr/share/tesseract-ocr/5/tessdata";
export const OCR_CORE_FILES = ["tesseract-core-lstm.wasm.js", "tesseract-core-simd-lstm.wasm.js", "tesseract-core-relaxedsimd-lstm.wasm.js"];
export const OCR_TRAINED_DATA = ["ara", "chi_sim", "deu", "eng", "fra", "jpn", "por", "rus", "spa", "tur"];

function ocrAssetFiles(): { name: string; path: string; gzip?: boolean; package: string }[] {
  return [
    { name: "ocr/worker.min.js", path: join(tesseractDir, "worker.min.js"), package: "npm tesseract.js" },
    ...OCR_CORE_FILES.map((file) => ({ name: `ocr/core/${file}`, path: join(tesseractCoreDir, file), package: "npm tesseract.js-core" })),
    ...OCR_TRAINED_DATA.map((id) => ({
      name: `ocr/languages/${id}.traineddata.gz`,
      path: join(tessdataDir, `${id}.traineddata`),
      gzip: true,
      package: `Debian package tesseract-ocr-${id.replace("_", "-")}`,
    })),
  ];
}

const gzipped = new Map<string, Buffer>();
function ocrAssetBytes(file: { path: string; gzip?: boolean }): Buffer {
  if (!file.gzip) return readFileSync(file.path);
  let bytes = gzipped.get(file.path);
  if (!bytes) {
    // Node writes a zero time and no name into the gzip header. Level 9 would save 0.6 % for
    // ten times the build time.
    bytes = gzipSync(readFileSync(file.path), { level: 6 });
    gzipped.set(file.path, bytes);
  }
  return bytes;
}

export function pageEngineMissing(): string | null {
  for (const file of ["tarvik-engine.mjs", "tarvik-engine.wasm"])
    if (!existsSync(join(pageEngineDir, file)))
      return `The page engine is not built (${join(pageEngineDir, file)} is missing); scripts/test builds it with emscripten.`;
  return null;
}

export function pageAssets(): Plugin {
  let building = false;
  return {
    name: "tarvik-page-assets",
    configResolved(config) {
      building = config.command === "build";
    },
    buildStart() {
      if (!building) return;
      const missing = pageEngineMissing();
      if (missing) this.error(missing);
      for (const file of STANDARD_FONT_FILES)
        if (!existsSync(join(liberationDir, file))) this.error(`${join(liberationDir, file)} is missing (Debian package fonts-liberation2)`);
      for (const file of Object.values(OCR_FONT_FILES))
        if (!existsSync(join(notoDir, file))) this.error(`${join(notoDir, file)} is missing (Debian package fonts-noto-core)`);
      for (const file of ocrAssetFiles()) if (!existsSync(file.path)) this.error(`${file.path} is missing (${file.package})`);
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? "").split("?")[0];
        const ocr = /^\/ocr\/fonts\/([^/?#]+)$/.exec(path);
        if (ocr && Object.hasOwn(OCR_FONT_FILES, ocr[1])) {
          res.setHeader("content-type", "font/ttf");
          res.end(readFileSync(join(notoDir, OCR_FONT_FILES[ocr[1]])));
          return;
        }
        const asset = path.startsWith("/ocr/") ? ocrAssetFiles().find((f) => `/${f.name}` === path) : undefined;
        if (asset && existsSync(asset.path)) {
          res.setHeader("content-type", asset.gzip ? "application/gzip" : "text/javascript");
          res.end(ocrAssetBytes(asset));
          return;
        }
        const match = /^\/fonts\/standard\/([^/?#]+)$/.exec(path);
        if (!match || !(STANDARD_FONT_FILES as readonly string[]).includes(match[1])) return next();
        res.setHeader("content-type", "font/ttf");
        res.end(readFileSync(join(liberationDir, match[1])));
      });
    },
    generateBundle() {
      for (const file of STANDARD_FONT_FILES)
        this.emitFile({ type: "asset", fileName: `fonts/standard/${file}`, source: readFileSync(join(liberationDir, file)) });
      for (const [name, file] of Object.entries(OCR_FONT_FILES))
        this.emitFile({ type: "asset", fileName: `ocr/fonts/${name}`, source: readFileSync(join(notoDir, file)) });
      for (const file of ocrAssetFiles()) this.emitFile({ type: "asset", fileName: file.name, source: ocrAssetBytes(file) });
    },
  };
}

// The licence text of the fonts, for the page's licence notices.
export function liberationLicence(): string | null {
  return existsSync(liberationCopyright) ? readFileSync(liberationCopyright, "utf8") : null;
}

export function notoLicence(): string | null {
  return existsSync(notoCopyright) ? readFileSync(notoCopyright, "utf8") : null;
}

export function tessdataLicence(): string | null {
  const path = "/usr/share/doc/tesseract-ocr-eng/copyright";
  return existsSync(path) ? readFileSync(path, "utf8") : null;
}

// pdf.js's own assets, served under /pdfjs/: packed character maps, standard font data,
// decoder modules and the CMYK colour profile.
const pdfjsDir = join(webRoot, "node_modules/pdfjs-dist");
const PDFJS_FOLDERS = ["cmaps", "standard_fonts", "wasm", "iccs"];

function pdfjsFiles(): { name: string; path: string }[] {
  const out: { name: string; path: string }[] = [];
  for (const folder of PDFJS_FOLDERS) {
    const dir = join(pdfjsDir, folder);
    if (!existsSync(dir)) continue;
    for (const file of readdirSync(dir)) out.push({ name: `pdfjs/${folder}/${file}`, path: join(dir, file) });
  }
  return out;
}

// The licences of pdf.js's decoder modules, for the page's licence notices.
export function pdfjsDecoderLicences(): { file: string; title: string; text: string }[] {
  const titles: Record<string, string> = {
    LICENSE_OPENJPEG: "OpenJPEG (pdf.js JPEG 2000 decoder)",
    LICENSE_JBIG2: "JBIG2 decoder (pdf.js)",
    LICENSE_QCMS: "qcms (pdf.js colour management)",
  };
  const out: { file: string; title: string; text: string }[] = [];
  for (const [name, title] of Object.entries(titles)) {
    const path = join(pdfjsDir, "wasm", name);
    if (existsSync(path)) out.push({ file: `pdfjs-${name.toLowerCase()}.txt`, title, text: readFileSync(path, "utf8") });
  }
  return out;
}

export function pdfjsAssets(): Plugin {
  return {
    name: "tarvik-pdfjs-assets",
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const path = (req.url ?? "").split("?")[0];
        const found = path.startsWith("/pdfjs/") ? pdfjsFiles().find((f) => `/${f.name}` === path) : undefined;
        if (!found) return next();
        res.end(readFileSync(found.path));
      });
    },
    generateBundle() {
      for (const file of pdfjsFiles()) this.emitFile({ type: "asset", fileName: file.name, source: readFileSync(file.path) });
    },
  };
}
