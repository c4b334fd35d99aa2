/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { pageShell } from "./build/pageShell";
import { pageAssets, pageEngineDir, pdfjsAssets } from "./build/pageAssets";
import { cssSyntaxCheck } from "./build/cssCheck";

export default defineConfig({
  plugins: [cssSyntaxCheck(), react(), pageShell(), pageAssets(), pdfjsAssets()],
  resolve: {
    alias: [{ find: /^@tarvik\/page-engine\//, replacement: `${pageEngineDir}/` }],
  },
  // The PDF tool workers are ES modules: they load the engine on their first message.
  worker: { format: "es" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    sourcemap: false,
  },
  server: { fs: { allow: [".", pageEngineDir] } },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    // Engine-backed tests run the WebAssembly build; on a loaded machine they take seconds.
    // No test is bound by the clock (speed lives in bench/).
    testTimeout: 60_000,
  },
});
