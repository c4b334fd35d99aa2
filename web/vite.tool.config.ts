// The Node bundle of the page's assistant modules (dist-tool/ai-tool.mjs) that the script
// tests and the benchmark drive; pdf.js stays an import from node_modules, and the page engine
// comes from its build directory (the driver hands it the wasm bytes).
import { defineConfig } from "vite";
import { pageEngineDir } from "./build/pageAssets";

export default defineConfig({
  resolve: {
    alias: [{ find: /^@tarvik\/page-engine\//, replacement: `${pageEngineDir}/` }],
  },
  build: {
    ssr: true,
    outDir: "dist-tool",
    emptyOutDir: false,
    target: "node20",
    minify: false,
    rollupOptions: {
      input: { "ai-tool": "tool/aiTool.ts" },
      external: [/\?url$/],
      output: { entryFileNames: "[name].mjs", format: "es" },
    },
  },
});
