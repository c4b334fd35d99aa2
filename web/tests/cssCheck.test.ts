// @vitest-environment node
// A style sheet with a syntax fault fails the page's build, in both of its modes (`npm run
// build` and `npm run build:e2e`), through the page's own Vite configuration.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build, type Rollup } from "vite";
import { engineMissing } from "./engineModule";

const webRoot = resolve(dirname(fileURLToPath(import.meta.url)), "..");
let root: string;

beforeAll(() => {
  root = mkdtempSync(join(tmpdir(), "tarvik-css-"));
  writeFileSync(join(root, "index.html"), `<!doctype html><html><head></head><body><script type="module" src="./main.ts"></script></body></html>\n`);
  writeFileSync(join(root, "main.ts"), `import "./sheet.css";\n`);
});

afterAll(() => rmSync(root, { recursive: true, force: true }));

// An unclosed block before a rule: the minifier alone would only warn and drop `.after`.
const UNCLOSED = `.before {\n  right: -7px;\n.after {\n  color: red;\n}\n`;
// A stray closing brace.
const STRAY = `.a { color: red; }\n}\n.b { color: blue; }\n`;
const GOOD = `.before {\n  right: -7px;\n}\n.after {\n  color: red;\n}\n`;

function buildPage(mode: string, sheet: string) {
  writeFileSync(join(root, "sheet.css"), sheet);
  return build({
    configFile: join(webRoot, "vite.config.ts"),
    mode,
    root,
    logLevel: "silent",
    build: { outDir: join(root, "out"), write: false, emptyOutDir: true },
  });
}

function cssOf(output: Awaited<ReturnType<typeof buildPage>>): string {
  const bundles = (Array.isArray(output) ? output : [output]) as Rollup.RollupOutput[];
  return bundles
    .flatMap((b) => b.output)
    .filter((f): f is Rollup.OutputAsset => f.type === "asset" && f.fileName.endsWith(".css"))
    .map((f) => String(f.source))
    .join("");
}

describe.skipIf(engineMissing !== null)("CSS syntax check", () => {
  for (const mode of ["production", "e2e"]) {
    it(`fails the ${mode} build on a CSS syntax warning, naming the sheet and the line`, { timeout: 120_000 }, async () => {
      await expect(buildPage(mode, UNCLOSED)).rejects.toThrow(/sheet\.css:6:1: Expected "}" to go with "{" \(The unbalanced "{" is here: 1:9\)/);
      await expect(buildPage(mode, STRAY)).rejects.toThrow(/sheet\.css:2:1: Unexpected "}"/);
      // The same rules, closed, build; both survive minifying.
      const css = cssOf(await buildPage(mode, GOOD));
      expect(css).toContain(".before{right:-7px}");
      expect(css).toContain(".after{color:red}");
    });
  }
});
