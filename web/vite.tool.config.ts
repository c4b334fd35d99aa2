// The Node bundle of the page's assistant modules (dist-tool/ai-tool.mjs) that the script
// tests and the benchmark drive; pdf.js stays an import from node_modules.
import { defineConfig } from "vite";

export default defineConfig({
  build: {
    ssr: true,
    outDir: "dist-tool",
    emptyOutDir: false,
    target: "node20",
    minify: false,
    rollupOptions: {
      input: { "ai-tool": "tool/aiTool.ts" },
      output: { entryFileNames: "[name].mjs", format: "es" },
    },
  },
});
