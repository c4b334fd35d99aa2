// Build inputs from outside the web workspace: the engine's WebAssembly module (from the
// emscripten build) and the standard font programs (Debian's fonts-liberation2), which
// the page serves under fonts/standard/.
import type { Plugin } from "vite";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";

const webRoot = resolve(dirname(new URL(import.meta.url).pathname), "..");

export const pageEngineDir = resolve(process.env.TARVIK_PAGE_ENGINE ?? join(webRoot, "../build/wasm-check/page-engine"));
export const liberationDir = process.env.TARVIK_LIBERATION_FONTS ?? "/usr/share/fonts/truetype/liberation2";
const liberationCopyright = "/usr/share/doc/fonts-liberation2/copyright";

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
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const match = /^\/fonts\/standard\/([^/?#]+)$/.exec((req.url ?? "").split("?")[0]);
        if (!match || !(STANDARD_FONT_FILES as readonly string[]).includes(match[1])) return next();
        res.setHeader("content-type", "font/ttf");
        res.end(readFileSync(join(liberationDir, match[1])));
      });
    },
    generateBundle() {
      for (const file of STANDARD_FONT_FILES)
        this.emitFile({ type: "asset", fileName: `fonts/standard/${file}`, source: readFileSync(join(liberationDir, file)) });
    },
  };
}

// The licence text of the fonts, for the page's licence notices.
export function liberationLicence(): string | null {
  return existsSync(liberationCopyright) ? readFileSync(liberationCopyright, "utf8") : null;
}
