import { defineConfig } from "vitest/config";

// Benchmarks (never part of the tests): the built page in Debian's Chromium.
export default defineConfig({
  test: {
    environment: "node",
    include: ["bench/**/*.bench.ts"],
    testTimeout: 900_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
