// The build's recognition assets: each one it cannot find stops the build, naming the file.
import { afterEach, describe, expect, it, vi } from "vitest";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

afterEach(() => {
  vi.unstubAllEnvs();
  vi.resetModules();
});

async function buildStartErrors(): Promise<string[]> {
  const { pageAssets } = await import("../build/pageAssets");
  const plugin = pageAssets() as unknown as { configResolved(c: unknown): void; buildStart(this: unknown): void };
  plugin.configResolved({ command: "build" });
  const errors: string[] = [];
  plugin.buildStart.call({ error: (message: string) => errors.push(message) });
  return errors;
}

describe("the recognition assets of the build", () => {
  it("names each trained-data file it cannot find, with its Debian package", async () => {
    const empty = mkdtempSync(join(tmpdir(), "tarvik-tessdata-"));
    try {
      vi.stubEnv("TARVIK_TESSDATA", empty);
      const errors = await buildStartErrors();
      expect(errors.filter((e) => e.includes(empty))).toEqual(
        ["ara", "chi_sim", "deu", "eng", "fra", "jpn", "por", "rus", "spa", "tur"].map(
          (id) => `${join(empty, `${id}.traineddata`)} is missing (Debian package tesseract-ocr-${id.replace("_", "-")})`,
        ),
      );
    } finally {
      rmSync(empty, { recursive: true, force: true });
    }
  });

  it("finds every file where the machine has them", async () => {
    const errors = await buildStartErrors();
    expect(errors.filter((e) => /tesseract|traineddata/.test(e))).toEqual([]);
  });
});
