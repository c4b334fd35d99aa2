// The forms worker in Chromium through the page's forms client: the real worker script,
// the engine's WebAssembly module and the standard fonts served with the test build,
// held to the same module under Node.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser } from "playwright-core";
import { liberationDir, pageEngineDir } from "../build/pageAssets";
import { STANDARD_FONT_FILES } from "../src/engine/standardFonts";
import { makeFormPdf } from "../tests/formPdf";
import { launch, openPage, serve } from "./harness";
import { protectPdf } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

// The module under Node with the twelve font programs in its asset store, as the worker
// loads them.
async function nodeEngine() {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  const engine = await create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
  for (const file of STANDARD_FONT_FILES) engine.putAsset(`fonts/standard/${file}`, new Uint8Array(readFileSync(join(liberationDir, file))));
  return engine;
}

const fromBase64 = (text: string) => new Uint8Array(Buffer.from(text, "base64"));

async function open() {
  const shell = await openPage(browser, site.url, {});
  await shell.page.waitForSelector("#root main");
  return shell;
}

describe("the forms worker", () => {
  it("inspect, apply and detect answer what the Node module answers for the same bytes", async () => {
    const shell = await open();
    const input = Array.from(makeFormPdf());
    const answer = await shell.page.evaluate(async (bytes) => {
      const toBase64 = (b: Uint8Array) => {
        let text = "";
        for (let i = 0; i < b.length; i += 0x8000) text += String.fromCharCode(...b.subarray(i, i + 0x8000));
        return btoa(text);
      };
      const client = window.__tarvikE2E!.pdf.createPdfFormsClient();
      try {
        const inspection = await client.inspect(new Uint8Array(bytes));
        const proposals = await client.detect(inspection.pagesTextItems);
        const filled = await client.apply(new Uint8Array(bytes), { values: { name: "Ada Lovelace", agree: true } });
        const created = await client.apply(new Uint8Array(bytes), {
          createFields: proposals.filter((p) => p.page === 2).map((p) => ({ ...p, page: String(p.page) })),
        });
        return {
          inspection,
          proposals,
          filled: toBase64(filled),
          filledIsBytes: filled instanceof Uint8Array,
          created: toBase64(created),
        };
      } finally {
        client.jobs.destroy();
      }
    }, input);
    const engine = await nodeEngine();
    const bytes = new Uint8Array(input);
    const inspection = engine.formsInspect(bytes);
    expect(inspection.ok).toBe(true);
    expect(answer.inspection).toEqual(inspection.result);
    expect(answer.proposals).toEqual(engine.formsDetect(inspection.result.pagesTextItems).result);
    expect(answer.proposals.map((p: { name: string }) => p.name)).toEqual(["name", "phone", "email_address"]);
    expect(answer.filledIsBytes).toBe(true);
    const filled = engine.formsApply(bytes, { values: { name: "Ada Lovelace", agree: true } });
    expect(Buffer.from(fromBase64(answer.filled)).equals(Buffer.from(filled.result))).toBe(true);
    const created = engine.formsApply(bytes, {
      createFields: answer.proposals.filter((p: { page: number }) => p.page === 2).map((p: object) => ({ ...p, page: "2" })),
    });
    expect(Buffer.from(fromBase64(answer.created)).equals(Buffer.from(created.result))).toBe(true);
    const after = engine.formsInspect(fromBase64(answer.created)).result;
    expect(after.fields.map((f: { name: string }) => f.name)).toEqual(["name", "agree", "phone", "email_address"]);
    expect(shell.errors).toEqual([]);
    await shell.close();
  });

  it("refuses an encrypted PDF with the unlock sentence and its code", async () => {
    const shell = await open();
    const locked = Array.from(protectPdf(makeFormPdf(), "secret"));
    const outcome = await shell.page.evaluate(async (bytes) => {
      const client = window.__tarvikE2E!.pdf.createPdfFormsClient();
      try {
        return await client.apply(new Uint8Array(bytes), { values: { name: "x" } }).then(
          () => null,
          (e: Error & { code?: string }) => ({ message: e.message, code: e.code }),
        );
      } finally {
        client.jobs.destroy();
      }
    }, locked);
    expect(outcome).toEqual({ message: "Unlock the PDF before changing its form fields.", code: "UNSUPPORTED" });
    await shell.close();
  });

  it("with one request running and one waiting a third is refused, and so is a raw second message", async () => {
    const shell = await open();
    const outcome = await shell.page.evaluate(async (bytes) => {
      const pdf = window.__tarvikE2E!.pdf;
      const client = pdf.createPdfFormsClient();
      const settle = (p: Promise<unknown>) =>
        p.then(
          () => "done",
          (e: Error) => e.message,
        );
      const first = settle(client.inspect(new Uint8Array(bytes)));
      const second = settle(client.apply(new Uint8Array(bytes), { values: { name: "x" } }));
      const third = await settle(client.inspect(new Uint8Array(bytes)));
      const rest = await Promise.all([first, second]);
      client.jobs.destroy();

      const raw = await new Promise<unknown[]>((resolve) => {
        const worker = pdf.startPdfToolWorker("pdfForms");
        const seen: { id: number; type: string; error?: string }[] = [];
        worker.onmessage = (event) => {
          seen.push(event.data);
          if (seen.some((r) => r.id === 1) && seen.some((r) => r.id === 2)) {
            worker.terminate();
            resolve(seen.map((r) => ({ id: r.id, type: r.type, error: r.type === "error" ? r.error : undefined })));
          }
        };
        worker.postMessage({ id: 1, payload: { type: "inspect", bytes: new Uint8Array(bytes) } });
        worker.postMessage({ id: 2, payload: { type: "inspect", bytes: new Uint8Array(bytes) } });
      });
      return { third, rest, raw };
    }, Array.from(makeFormPdf()));
    expect(outcome.third).toBe("Another PDF operation is still in progress.");
    expect(outcome.rest).toEqual(["done", "done"]);
    expect(outcome.raw).toEqual([
      { id: 2, type: "error", error: "Another PDF operation is still in progress." },
      { id: 1, type: "done", error: undefined },
    ]);
    await shell.close();
  });
});
