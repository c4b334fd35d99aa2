// Bundles tool/pageTool.ts (the page's table, export and measure code for Node) into
// dist-tool/page-tool.mjs; pdf.js stays outside the bundle and comes from node_modules.
import { build } from "esbuild";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const web = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const engineDir = resolve(process.env.TARVIK_PAGE_ENGINE ?? join(web, "../build/wasm-check/page-engine"));

await build({
  entryPoints: [join(web, "tool/pageTool.ts")],
  outfile: join(web, "dist-tool/page-tool.mjs"),
  bundle: true,
  platform: "node",
  format: "esm",
  target: "node20",
  external: ["pdfjs-dist", "@napi-rs/canvas"],
  alias: { "@tarvik/page-engine": engineDir },
  plugins: [
    {
      // The page asks Vite for the module's address; the tool hands the module its bytes.
      name: "asset-urls",
      setup(b) {
        b.onResolve({ filter: /\?url$/ }, (args) => ({ path: args.path, external: true }));
      },
    },
  ],
  banner: { js: "import { createRequire as __tarvikRequire } from 'node:module'; const require = __tarvikRequire(import.meta.url);" },
  logLevel: "warning",
});
