// The PDF tool workers in Chromium: the real worker script, the engine's WebAssembly
// module and the standard fonts, served with the test build of the page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { existsSync, readFileSync } from "node:fs";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, webRoot } from "./harness";

const CORPUS_PDF = `${webRoot}/../../shared/corpus/debian/microtype-code.pdf`;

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

// A one-page PDF with correct offsets.
function tinyPdf(): number[] {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
  ];
  let out = "%PDF-1.7\n";
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Array.from(new TextEncoder().encode(out));
}

async function open() {
  const shell = await openPage(browser, site.url, {});
  await shell.page.waitForSelector("#root main");
  const requests: string[] = [];
  shell.page.on("request", (r) => requests.push(new URL(r.url()).pathname));
  return { ...shell, requests };
}

const failure = (page: Page, script: string, arg: unknown) =>
  page.evaluate(
    async ([source, value]) => {
      try {
        const result = await new Function("pdf", "arg", `return (${source})(pdf, arg);`)(window.__tarvikE2E!.pdf, value);
        return { ok: true, result: JSON.parse(JSON.stringify(result ?? null)) };
      } catch (e) {
        const error = e as Error & { code?: string };
        return { ok: false, name: error.name, message: error.message, code: error.code };
      }
    },
    [script, arg] as const,
  );

describe("PDF tool workers", () => {
  it("a worker started with a name it does not serve fails at start", async () => {
    const shell = await open();
    const message = await shell.page.evaluate(
      () =>
        new Promise<string>((resolve) => {
          const worker = window.__tarvikE2E!.pdf.startPdfToolWorker("pdfNothing");
          worker.onerror = (event) => {
            event.preventDefault();
            resolve(event.message);
          };
        }),
    );
    expect(message).toContain("Unknown PDF tool worker: pdfNothing");
    await shell.close();
  });

  it("compression: the worker loads the engine and the twelve font files, and answers through its client", async () => {
    const shell = await open();
    const answer = await failure(
      shell.page,
      `async (pdf, bytes) => {
        const client = pdf.createPdfCompressionClient();
        try {
          const r = await client.compress(new Uint8Array(bytes));
          return { ...r, bytes: r.bytes.length };
        } finally {
          client.jobs.destroy();
        }
      }`,
      tinyPdf(),
    );
    if (!answer.ok && answer.message === "compress is not built yet.") {
      // The engine's compress job is not part of this build yet: its refusal, mapped.
      expect(answer).toMatchObject({ code: "PDF_UNSUPPORTED", name: "PdfJobError" });
    } else {
      expect(answer.ok).toBe(true);
      expect(Object.keys(answer.result)).toEqual(["bytes", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed"]);
    }
    const fonts = shell.requests.filter((p) => p.startsWith("/fonts/")).sort();
    expect(fonts).toEqual([
      "/fonts/standard/LiberationMono-Bold.ttf",
      "/fonts/standard/LiberationMono-BoldItalic.ttf",
      "/fonts/standard/LiberationMono-Italic.ttf",
      "/fonts/standard/LiberationMono-Regular.ttf",
      "/fonts/standard/LiberationSans-Bold.ttf",
      "/fonts/standard/LiberationSans-BoldItalic.ttf",
      "/fonts/standard/LiberationSans-Italic.ttf",
      "/fonts/standard/LiberationSans-Regular.ttf",
      "/fonts/standard/LiberationSerif-Bold.ttf",
      "/fonts/standard/LiberationSerif-BoldItalic.ttf",
      "/fonts/standard/LiberationSerif-Italic.ttf",
      "/fonts/standard/LiberationSerif-Regular.ttf",
    ]);
    expect(shell.requests.filter((p) => p.endsWith(".wasm"))).toHaveLength(1);
    expect(shell.errors).toEqual([]);
    expect(await shell.cspViolations()).toEqual([]);
    await shell.close();
  });

  it.skipIf(!existsSync(CORPUS_PDF))("compresses a real-world PDF and answers the sizes", async () => {
    const shell = await open();
    const input = readFileSync(CORPUS_PDF);
    await shell.page.route("**/corpus-input.pdf", (route) => route.fulfill({ body: input, contentType: "application/pdf" }));
    const answer = await failure(
      shell.page,
      `async (pdf) => {
        const bytes = new Uint8Array(await (await fetch("/corpus-input.pdf")).arrayBuffer());
        const client = pdf.createPdfCompressionClient();
        try {
          const r = await client.compress(bytes);
          return { ...r, bytes: r.bytes.length, head: new TextDecoder().decode(r.bytes.subarray(0, 5)), input: bytes.length };
        } finally {
          client.jobs.destroy();
        }
      }`,
      null,
    );
    if (!answer.ok && answer.message === "compress is not built yet.") {
      expect(answer.code).toBe("PDF_UNSUPPORTED");
    } else {
      expect(answer.ok).toBe(true);
      const r = answer.result;
      expect(r.input).toBe(input.length);
      expect(r.originalSize).toBe(input.length);
      expect(r.compressedSize).toBe(r.bytes);
      expect(r.savedBytes).toBe(Math.max(0, input.length - r.bytes));
      expect(r.savedPercent).toBeCloseTo((r.savedBytes / input.length) * 100, 2);
      expect(typeof r.changed).toBe("boolean");
      expect(r.head).toBe("%PDF-");
    }
    await shell.close();
  });

  it("with one request running and one waiting, a third through the client is refused at once", async () => {
    const shell = await open();
    const outcome = await shell.page.evaluate(async (bytes) => {
      const client = window.__tarvikE2E!.pdf.createPdfCompressionClient();
      const settle = (p: Promise<unknown>) =>
        p.then(
          () => "done",
          (e: Error) => e.message,
        );
      const first = settle(client.compress(new Uint8Array(bytes)));
      const second = settle(client.compress(new Uint8Array(bytes)));
      const third = await settle(client.compress(new Uint8Array(bytes)));
      const rest = await Promise.all([first, second]);
      client.jobs.destroy();
      return { third, rest };
    }, tinyPdf());
    expect(outcome.third).toBe("Another PDF operation is still in progress.");
    expect(outcome.rest.every((r) => r !== "Another PDF operation is still in progress.")).toBe(true);
    await shell.close();
  });

  it("a second message sent straight to a busy worker is refused at once", async () => {
    const shell = await open();
    const replies = await shell.page.evaluate(
      (bytes) =>
        new Promise<unknown[]>((resolve) => {
          const worker = window.__tarvikE2E!.pdf.startPdfToolWorker("pdfCompression");
          const seen: { id: number; type: string; error?: string }[] = [];
          worker.onmessage = (event) => {
            seen.push(event.data);
            if (seen.some((r) => r.id === 1 && r.type !== "progress") && seen.some((r) => r.id === 2)) {
              worker.terminate();
              resolve(seen.map((r) => ({ id: r.id, type: r.type, error: r.type === "error" ? r.error : undefined })));
            }
          };
          // Ignored outright: not a job request.
          worker.postMessage({ id: 0, payload: {} });
          worker.postMessage("hello");
          worker.postMessage({ id: 1, payload: { bytes: new Uint8Array(bytes) } });
          worker.postMessage({ id: 2, payload: { bytes: new Uint8Array(bytes) } });
        }),
      tinyPdf(),
    );
    expect(replies[0]).toEqual({ id: 2, type: "error", error: "Another PDF operation is still in progress." });
    expect(replies).toHaveLength(2);
    expect((replies[1] as { id: number }).id).toBe(1);
    await shell.close();
  });

  it("aborting the running request answers Cancelled., and the next request gets a fresh worker", async () => {
    const shell = await open();
    const outcome = await shell.page.evaluate(async (bytes) => {
      const pdf = window.__tarvikE2E!.pdf;
      let started = 0;
      const client = pdf.createPdfCompressionClient(() => {
        started++;
        return pdf.startPdfToolWorker("pdfCompression");
      });
      const controller = new AbortController();
      const running = client.compress(new Uint8Array(bytes), controller.signal).catch((e: Error) => ({ name: e.name, message: e.message }));
      controller.abort();
      const aborted = await running;
      const next = await client.compress(new Uint8Array(bytes)).then(
        () => "done",
        (e: Error) => e.message,
      );
      client.jobs.destroy();
      return { aborted, next, started };
    }, tinyPdf());
    expect(outcome.aborted).toEqual({ name: "AbortError", message: "Cancelled." });
    expect(outcome.next).not.toBe("Cancelled.");
    expect(outcome.started).toBe(2);
    await shell.close();
  });

  it("tools whose engine operations come later say so clearly", async () => {
    const shell = await open();
    const pdfUa = await failure(
      shell.page,
      `async (pdf, bytes) => { const c = pdf.createPdfUaClient(); try { return await c.inspect(new Uint8Array(bytes), { fileName: "a.pdf" }); } finally { c.jobs.destroy(); } }`,
      tinyPdf(),
    );
    expect(pdfUa).toMatchObject({ ok: false, code: "NOT_AVAILABLE", message: "PDF/UA accessibility preparation is not available yet." });
    const pages = await failure(
      shell.page,
      `async (pdf, bytes) => {
        const c = pdf.createPageManagerClient();
        const results = [];
        for (const step of [() => c.dropSources(["a"]), () => c.edit([]), () => c.inspect(new Uint8Array(bytes))])
          results.push(await step().then(() => "ok", (e) => e.message));
        c.close();
        results.push(await c.dropSources([]).then(() => "ok", (e) => e.message));
        return results;
      }`,
      tinyPdf(),
    );
    expect(pages).toEqual({
      ok: true,
      result: ["ok", "Open a PDF before organizing its pages.", "Organizing pages is not available yet.", "The page manager is closed."],
    });
    const editor = await failure(
      shell.page,
      `async (pdf, bytes) => {
        const c = pdf.createTextEditorClient();
        const results = [];
        for (const step of [
          () => c.replace({ id: "l1", text: "a" }, "b", false, 1),
          () => c.inspect(new Uint8Array(3), 1),
          () => c.inspect(new Uint8Array(bytes), 1),
        ]) results.push(await step().then(() => "ok", (e) => e.message));
        c.close();
        return results;
      }`,
      tinyPdf(),
    );
    expect(editor).toEqual({
      ok: true,
      result: ["Choose a PDF page before editing its text.", "Choose a PDF smaller than 100 MB.", "Editing PDF text is not available yet."],
    });
    await shell.close();
  });
});
