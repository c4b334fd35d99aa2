// The page's own build step: the classic start-up scripts and the licence notices.
import type { Plugin } from "vite";
import { existsSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { liberationLicence, notoLicence, pdfjsDecoderLicences, tessdataLicence } from "./pageAssets";

const classicDir = join(dirname(new URL(import.meta.url).pathname), "../src/classic");

// The two classic scripts that run before the application: /boot-check.js as written, and
// /theme-init.js with the stream-iteration addition inlined (classic scripts cannot import).
export function classicScript(name: string): string {
  const source = readFileSync(join(classicDir, name), "utf8");
  if (name !== "theme-init.js") return source;
  const iteration = readFileSync(join(classicDir, "stream-iteration.js"), "utf8").replace(/^export /m, "");
  return `(function () {\n${iteration}\n${source}\n})();\n`;
}

const CLASSIC = ["boot-check.js", "theme-init.js"];

// Runtime packages whose licence texts ship with the page (/licenses/).
const LICENSED = [
  { name: "react", title: "React" },
  { name: "react-dom", title: "React DOM" },
  { name: "scheduler", title: "Scheduler" },
  { name: "pako", title: "pako" },
  { name: "pdfjs-dist", title: "pdf.js" },
  { name: "tesseract.js", title: "Tesseract.js" },
  { name: "tesseract.js-core", title: "Tesseract.js core" },
];

export function pageShell(): Plugin {
  const require = createRequire(import.meta.url);
  return {
    name: "tarvik-page-shell",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        const tags = CLASSIC.map((name) => `<script src="/${name}"></script>`).join("\n    ");
        return html.replace("<!-- classic-scripts -->", tags);
      },
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? "").replace(/^\//, "").split("?")[0];
        if (!CLASSIC.includes(name)) return next();
        res.setHeader("content-type", "text/javascript; charset=utf-8");
        res.end(classicScript(name));
      });
    },
    generateBundle() {
      for (const name of CLASSIC) this.emitFile({ type: "asset", fileName: name, source: classicScript(name) });
      const entries = [];
      for (const item of LICENSED) {
        const root = dirname(require.resolve(`${item.name}/package.json`));
        const { version } = JSON.parse(readFileSync(join(root, "package.json"), "utf8")) as { version: string };
        const file = `${item.name}.txt`;
        this.emitFile({ type: "asset", fileName: `licenses/${file}`, source: readFileSync(join(root, existsSync(join(root, "LICENSE")) ? "LICENSE" : "LICENSE.md"), "utf8") });
        entries.push({ file, title: `${item.title} ${version}` });
      }
      for (const decoder of pdfjsDecoderLicences()) {
        this.emitFile({ type: "asset", fileName: `licenses/${decoder.file}`, source: decoder.text });
        entries.push({ file: decoder.file, title: decoder.title });
      }
      // The standard font programs served to the PDF engine.
      const fonts = liberationLicence();
      if (fonts) {
        this.emitFile({ type: "asset", fileName: "licenses/liberation-fonts.txt", source: fonts });
        entries.push({ file: "liberation-fonts.txt", title: "Liberation Fonts" });
      }
      // The metric fonts of the searchable export.
      const noto = notoLicence();
      if (noto) {
        this.emitFile({ type: "asset", fileName: "licenses/noto-fonts.txt", source: noto });
        entries.push({ file: "noto-fonts.txt", title: "Noto Fonts" });
      }
      // The recognition engine's trained data (one licence for all the languages).
      const tessdata = tessdataLicence();
      if (tessdata) {
        this.emitFile({ type: "asset", fileName: "licenses/tesseract-trained-data.txt", source: tessdata });
        entries.push({ file: "tesseract-trained-data.txt", title: "Tesseract trained data" });
      }
      this.emitFile({
        type: "asset",
        fileName: "licenses/index.json",
        source: JSON.stringify({ version: "2.1.17", entries }, null, 2) + "\n",
      });
    },
  };
}

