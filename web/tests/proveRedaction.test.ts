// @vitest-environment node
// The page engine's redaction proof: the argument sentences (it never throws), the fonts it
// fetches before drawing, and a true and a fake redaction read back.
import { beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { loadPageEngine, type AssetProvider, type PageEngine } from "../src/engine/pageEngine";
import { engineBuilt, wasmBinary } from "./engineModule";
import { writePdf } from "./pdfBuild";

const LIBERATION = "/usr/share/fonts/truetype/liberation2";
const MARKS = [{ page: 1, rect: [68, 644, 145, 662] }];

function page(content: string): Uint8Array {
  return writePdf([
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ]);
}

const HEAD = "BT /F1 12 Tf 72 700 Td (Public heading text) Tj ET\n";
const ORIGINAL = page(HEAD + "BT /F1 12 Tf 72 650 Td (Secretword) Tj ET\n");
const REDACTED = page(HEAD + "0 0 0 rg 68 644 77 18 re f\n");

describe.skipIf(!engineBuilt)("proveRedaction", () => {
  let engine: PageEngine;
  const fetched: string[] = [];
  beforeAll(async () => {
    engine = await loadPageEngine({ wasmBinary: wasmBinary() });
    const provider: AssetProvider = {
      fetchAsset: async (_kind, name) => {
        fetched.push(name);
        return new Uint8Array(readFileSync(join(LIBERATION, name)));
      },
    };
    engine.setAssetProvider(provider);
  });

  it("answers wrong arguments with the sentences instead of throwing", async () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ original: "x", redacted: REDACTED }, '"original" must be a Uint8Array of PDF bytes.'],
      [{ original: ORIGINAL, redacted: [1, 2] }, '"redacted" must be a Uint8Array of PDF bytes.'],
      [{ original: ORIGINAL.buffer, redacted: REDACTED, marks: "none" }, "Pass between 1 and 1000 marks, each { page, rect }."],
    ];
    for (const [input, sentence] of cases) {
      const result = await engine.proveRedaction({ marks: MARKS, ...input } as never);
      expect(result.verdict).toBe("could-not-verify");
      expect(result.reasons.join(" ")).toContain(sentence);
      expect(result.html).toContain("<title>Redaction proof</title>");
    }
  });

  it("fetches the standard fonts and verifies a true redaction, but not a fake one", async () => {
    const verified = await engine.proveRedaction({ original: ORIGINAL, redacted: REDACTED, marks: MARKS, date: "2026-12-28" });
    expect(verified.verdict).toBe("verified");
    expect(verified.summary).toBe("Redaction verified: 1 word removed on 1 page, 0 found afterwards, checked on 28 December 2026.");
    expect(fetched).toContain("LiberationSans-Regular.ttf");
    expect(verified.html.toLowerCase()).not.toContain("secretword");
    const fake = await engine.proveRedaction({ original: ORIGINAL, redacted: ORIGINAL, marks: MARKS });
    expect(fake.verdict).toBe("failed");
    expect(fake.checks.find((c) => c.id === "marked-text-gone")?.status).toBe("fail");
    // The local date when none is given.
    const d = new Date();
    expect(fake.summary).toContain(`checked on ${d.getDate()} `);
  });
});
