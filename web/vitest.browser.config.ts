import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Browser tests: the built page in Debian's Chromium, driven by playwright-core. Each file
// starts a browser of its own and serves the page on a port of its own, so files run side
// by side: a few at a time, leaving room for the browsers' own processes.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.e2e.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: true,
    maxWorkers: Math.max(1, Math.min(6, Math.floor(availableParallelism() / 2))),
  },
});
