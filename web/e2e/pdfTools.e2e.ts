// The PDF tool workers in Chromium: the real worker script, the engine's WebAssembly
// module and the standard fonts, served with the test build of the page.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser, Page } from "playwright-core";
import { pageEngineDir } from "../build/pageAssets";
import { launch, openPage, serve, webRoot } from "./harness";

// A real-world file that compression rewrites (it gains about 14 KB).
const CORPUS_PDF = `${webRoot}/../../shared/corpus/debian/alpha-persian-l.userguide.pdf`;

// The same engine module under Node, to hold the browser's answer to.
async function nodeEngine() {
  const { default: create } = await import(pathToFileURL(join(pageEngineDir, "tarvik-engine.mjs")).href);
  const pako = await import("pako");
  return create({ pako, wasmBinary: readFileSync(join(pageEngineDir, "tarvik-engine.wasm")) });
}

// qpdf on bytes: its exit status and output.
function qpdf(bytes: Uint8Array, ...args: string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    const file = join(dir, "in.pdf");
    writeFileSync(file, bytes);
    const r = spawnSync("qpdf", [...args, file], { encoding: "utf8" });
    if (r.error) throw new Error(`qpdf could not run (Debian package qpdf): ${r.error.message}`);
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const base64 = (text: string) => new Uint8Array(Buffer.from(text, "base64"));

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

// A one-page PDF with correct offsets; its content stream is stored uncompressed.
function withTemp<T>(body: (dir: string) => T): T {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    return body(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function tinyPdf(catalogExtra = "", extraObjects: string[] = []): number[] {
  const content = "BT /F1 12 Tf 72 120 Td (Hello) Tj ET\n".repeat(50);
  const objects = [
    `<< /Type /Catalog /Pages 2 0 R ${catalogExtra}>>`,
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
    ...extraObjects,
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
        const toBase64 = (bytes: Uint8Array) => {
          let text = "";
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
          return btoa(text);
        };
        const result = await new Function("pdf", "arg", "toBase64", `return (${source})(pdf, arg, toBase64);`)(
          window.__tarvikE2E!.pdf,
          value,
          toBase64,
        );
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
    const input = tinyPdf();
    const answer = await failure(
      shell.page,
      `async (pdf, bytes, toBase64) => {
        const client = pdf.createPdfCompressionClient();
        try {
          const r = await client.compress(new Uint8Array(bytes.plain));
          const signed = await client.compress(new Uint8Array(bytes.signed)).then(() => null, (e) => ({ code: e.code, message: e.message }));
          return { ...r, bytes: toBase64(r.bytes), isBytes: r.bytes instanceof Uint8Array, signed };
        } finally {
          client.jobs.destroy();
        }
      }`,
      { plain: input, signed: tinyPdf("/AcroForm << /Fields [5 0 R] >> ", ["<< /FT /Sig /T (s) /V << /Type /Sig /Contents <00> >> >>"]) },
    );
    expect(answer).toEqual(expect.objectContaining({ ok: true }));
    expect(Object.keys(answer.result)).toEqual(["bytes", "originalSize", "compressedSize", "savedBytes", "savedPercent", "changed", "isBytes", "signed"]);
    expect(answer.result).toMatchObject({ originalSize: input.length, changed: true, isBytes: true });
    expect(answer.result.signed).toEqual({ code: "PDF_SIGNED", message: "Compressing this digitally signed PDF would invalidate its signature." });
    const output = base64(answer.result.bytes);
    expect(answer.result.compressedSize).toBe(output.length);
    expect(answer.result.savedBytes).toBe(input.length - output.length);
    // The engine's own bytes (as under Node), which qpdf reads without a complaint.
    const reference = (await nodeEngine()).runJob("compress", new Uint8Array(input), {});
    expect(Buffer.from(output).equals(Buffer.from(reference.bytes))).toBe(true);
    expect(qpdf(output, "--check").out).toContain("No syntax or stream encoding errors found");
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

  it.skipIf(!existsSync(CORPUS_PDF))("compresses a real-world PDF: the sizes, and the bytes the engine gives under Node", async () => {
    const shell = await open();
    const input = readFileSync(CORPUS_PDF);
    await shell.page.route("**/corpus-input.pdf", (route) => route.fulfill({ body: input, contentType: "application/pdf" }));
    const answer = await failure(
      shell.page,
      `async (pdf, _, toBase64) => {
        const bytes = new Uint8Array(await (await fetch("/corpus-input.pdf")).arrayBuffer());
        const client = pdf.createPdfCompressionClient();
        try {
          const r = await client.compress(bytes);
          return { ...r, bytes: toBase64(r.bytes), input: bytes.length };
        } finally {
          client.jobs.destroy();
        }
      }`,
      null,
    );
    expect(answer).toEqual(expect.objectContaining({ ok: true }));
    const { bytes: encoded, input: sent, ...fields } = answer.result;
    const output = base64(encoded);
    expect(sent).toBe(input.length);
    expect(fields).toEqual({
      originalSize: input.length,
      compressedSize: output.length,
      savedBytes: input.length - output.length,
      savedPercent: Math.round(((input.length - output.length) / input.length) * 10000) / 100,
      changed: true,
    });
    expect(output.length).toBeLessThan(input.length);
    // Byte for byte what the same module writes under Node (with the page's pako).
    const reference = (await nodeEngine()).runJob("compress", new Uint8Array(input), {});
    expect(reference.ok).toBe(true);
    expect(Buffer.from(output).equals(Buffer.from(reference.bytes))).toBe(true);
    const check = qpdf(output, "--check");
    expect(check.out).toContain("No syntax or stream encoding errors found");
    expect(qpdf(output, "--show-npages").out.trim()).toBe(qpdf(new Uint8Array(input), "--show-npages").out.trim());
    await shell.close();
  });

  it("protection: the security worker answers the encrypted bytes, and refusals carry the page's codes", async () => {
    const shell = await open();
    const sig = "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>";
    const answer = await failure(
      shell.page,
      `async (pdf, [plain, signed], toBase64) => {
        const client = pdf.createPdfSecurityClient();
        const refusal = (p) => p.then(() => null, (e) => ({ name: e.name, code: e.code, message: e.message }));
        try {
          const locked = await client.protect({
            bytes: new Uint8Array(plain),
            openPassword: "open sesame",
            ownerPassword: "permissions",
            permissions: { printing: false, copying: false, editing: false },
          });
          const isBytes = locked instanceof Uint8Array;
          return {
            locked: toBase64(locked),
            isBytes,
            again: await refusal(client.protect({ bytes: locked, openPassword: "x" })),
            signed: await refusal(client.protect({ bytes: new Uint8Array(signed), openPassword: "x" })),
            notPdf: await refusal(client.protect({ bytes: new TextEncoder().encode("%PDF-1.7\\ngarbage\\n"), openPassword: "x" })),
            samePasswords: await refusal(
              client.protect({ bytes: new Uint8Array(plain), openPassword: "x", ownerPassword: "x", permissions: { printing: false, copying: true, editing: true } }),
            ),
          };
        } finally {
          client.jobs.destroy();
        }
      }`,
      [tinyPdf(), tinyPdf("/Perms << /DocMDP 5 0 R >> ", [sig])],
    );
    expect(answer).toEqual(expect.objectContaining({ ok: true }));
    const r = answer.result;
    expect(r.isBytes).toBe(true);
    const locked = base64(r.locked);
    // qpdf opens it only with a password, as AES-256 with nothing allowed but accessibility.
    expect(qpdf(locked, "--check").status).not.toBe(0);
    expect(qpdf(locked, "--password=open sesame", "--check").out).toContain("No syntax or stream encoding errors found");
    const encryption = qpdf(locked, "--password=permissions", "--show-encryption").out;
    expect(encryption).toContain("R = 6");
    expect(encryption).toContain("Supplied password is owner password");
    expect(encryption).toMatch(/extract for accessibility: allowed/);
    for (const right of ["extract for any purpose", "print high resolution", "modify anything"])
      expect(encryption).toContain(`${right}: not allowed`);
    // The page's content, decrypted and decoded by qpdf.
    const firstPage = qpdf(locked, "--password=open sesame", "--show-pages").out;
    const contents = /page 1: (\d+) 0 R\s+content:\s+(\d+) 0 R/.exec(firstPage);
    expect(contents, firstPage).not.toBeNull();
    const pageContent = qpdf(locked, "--password=open sesame", `--show-object=${contents![2]}`, "--filtered-stream-data");
    expect(pageContent.out).toBe("BT /F1 12 Tf 72 120 Td (Hello) Tj ET\n".repeat(50));

    expect(r.again).toEqual({ name: "PdfJobError", code: "PDF_PASSWORD", message: "This PDF requires a password to open." });
    expect(r.signed).toEqual({
      name: "PdfJobError",
      code: "PDF_SIGNED",
      message: "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead.",
    });
    expect(r.notPdf).toEqual({ name: "PdfJobError", code: "PDF_UNSUPPORTED", message: "Invalid PDF: missing Root catalog" });
    expect(r.samePasswords).toEqual({
      name: "PdfJobError",
      code: "INVALID_REQUEST",
      message: "Use a different permissions password when limiting printing, copying or editing.",
    });
    expect(shell.errors).toEqual([]);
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

  it("print copy: the worker answers one progress reply, then the copy; its failures in the worker's words", async () => {
    const shell = await open();
    const input = tinyPdf();
    const layout = {
      total: 1,
      mode: "all",
      range: "",
      currentPage: 1,
      parity: "all",
      reverse: false,
      paper: "A4",
      orientation: "auto",
      sizing: { mode: "fit", scale: 100 },
      nup: 4,
      order: "across",
      border: true,
      markups: "document-and-markups",
    };
    const answer = await failure(
      shell.page,
      `async (pdf, [bytes, layout], toBase64) => {
        const direct = (message) =>
          new Promise((resolve) => {
            const worker = pdf.startPdfToolWorker("printCopy");
            const replies = [];
            worker.onmessage = (event) => {
              const r = event.data;
              if (r.type === "progress") replies.push(r);
              else {
                const result = r.result ? { ...r.result, bytes: toBase64(r.result.bytes), isBytes: r.result.bytes instanceof Uint8Array } : undefined;
                replies.push({ ...r, result });
                worker.terminate();
                resolve(replies);
              }
            };
            worker.postMessage(message);
          });
        const viaClient = await pdf.buildPrintCopyInWorker(new Uint8Array(bytes), { ...layout, nup: 2, order: "down" });
        return {
          built: await direct({ id: 7, bytes: new Uint8Array(bytes), options: layout }),
          notBytes: await direct({ id: 8, bytes: [1, 2, 3], options: layout }),
          range: await direct({ id: 9, bytes: new Uint8Array(bytes), options: { ...layout, mode: "range", range: "9" } }),
          client: { ...viaClient, bytes: toBase64(viaClient.bytes) },
          rejected: await pdf.buildPrintCopyInWorker(new Uint8Array(bytes), { ...layout, parity: "even" }).then(() => null, (e) => e.message),
        };
      }`,
      [input, layout],
    );
    expect(answer).toEqual(expect.objectContaining({ ok: true }));
    const r = answer.result;
    expect(r.built).toHaveLength(2);
    expect(r.built[0]).toEqual({ id: 7, type: "progress", progress: { page: 1, total: 1 } });
    expect(r.built[1]).toMatchObject({ id: 7, ok: true, result: { sheets: 1, paper: [595, 842], landscape: false, scale: 1.4875, isBytes: true } });
    expect(Object.keys(r.built[1].result)).toEqual(["bytes", "sheets", "paper", "landscape", "scale", "isBytes"]);
    // The bytes the same module builds under Node from the pages the worker chose.
    const engine = await nodeEngine();
    const { paper, orientation, sizing, nup, order, border, markups } = layout;
    const reference = engine.buildPrintCopy(new Uint8Array(input), { pages: [1], paper, orientation, sizing, nup, order, border, markups });
    expect(Buffer.from(base64(r.built[1].result.bytes)).equals(Buffer.from(reference.bytes))).toBe(true);
    expect(qpdf(base64(r.built[1].result.bytes), "--check").out).toContain("No syntax or stream encoding errors found");
    expect(r.notBytes).toEqual([
      { id: 8, type: "progress", progress: { page: 1, total: 1 } },
      { id: 8, ok: false, error: "This PDF could not be processed. It may be damaged. The original file has not changed." },
    ]);
    expect(r.range).toEqual([{ id: 9, ok: false, error: "Page 9 is not in this document." }]);
    expect(r.client).toMatchObject({ sheets: 1, paper: [595, 842], landscape: false, scale: 1.4875 });
    expect(r.rejected).toBe("No pages match this choice.");
    expect(shell.errors).toEqual([]);
    await shell.close();
  });

  it("the searchablePdf worker fetches the Latin metrics from /ocr/fonts and writes the layer; a refusal keeps its code", async () => {
    const shell = await open();
    const record = {
      version: 1,
      page: 1,
      language: "eng",
      rotation: 0,
      viewBox: [0, 0, 200, 200],
      text: "Tarvik",
      words: [{ text: "Tarvik", start: 0, end: 6, confidence: 90, quad: [20, 40, 80, 40, 80, 28, 20, 28] }],
    };
    const answer = await failure(
      shell.page,
      `async (pdf, [bytes, record]) => {
        const progress = [];
        const built = await pdf.buildSearchablePdfInWorker(new Uint8Array(bytes), [record], { onProgress: (p) => progress.push(p) });
        const refused = await pdf
          .buildSearchablePdfInWorker(new Uint8Array(bytes), [])
          .then(() => null, (e) => ({ message: e.message, code: e.code }));
        return { bytes: toBase64(built), progress, refused };
      }`,
      [tinyPdf(), record],
    );
    expect(answer).toEqual(expect.objectContaining({ ok: true }));
    const r = answer.result;
    expect(r.progress).toEqual([{ completed: 1, total: 1, page: 1 }]);
    expect(r.refused).toEqual({ message: "Choose recognised text from between 1 and 5000 pages.", code: "INVALID_OCR" });
    const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
    try {
      writeFileSync(join(dir, "out.pdf"), base64(r.bytes));
      const text = spawnSync("pdftotext", [join(dir, "out.pdf"), "-"], { encoding: "utf8" }).stdout;
      expect(text.trim()).toBe("Tarvik");
      const fonts = spawnSync("pdffonts", [join(dir, "out.pdf")], { encoding: "utf8" }).stdout;
      expect(fonts).toMatch(/QuenlowNotoSans +CID TrueType +Identity-H +yes/);
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    expect(qpdf(base64(r.bytes), "--check").out).toContain("No syntax or stream encoding errors found");
    expect(shell.requests).toContain("/ocr/fonts/NotoSans.ttf");
    expect(shell.requests).not.toContain("/ocr/fonts/NotoSansArabic.ttf");
    expect(shell.errors).toEqual([]);
    await shell.close();
  });

  it("the pdfUa worker answers its audit and copy, tools whose engine operations come later say so clearly, and the text editor answers with its sentences", async () => {
    const shell = await open();
    // The pdfUa worker answers its audit and its copy, and passes a refusal's code on.
    const pdfUa = await failure(
      shell.page,
      `async (pdf, bytes) => {
        const c = pdf.createPdfUaClient();
        try {
          const inspection = await c.inspect(new Uint8Array(bytes), { fileName: "a.pdf" });
          const prepared = await c.prepare(new Uint8Array(bytes), { fileName: "a.pdf", title: "A" });
          const refused = await c.inspect(new Uint8Array(7), {}).then(() => null, (e) => ({ message: e.message, code: e.code }));
          return { total: inspection.totalChecks, isBytes: prepared.bytes instanceof Uint8Array, after: prepared.after.passedChecks >= 8, refused };
        } finally { c.jobs.destroy(); }
      }`,
      tinyPdf(),
    );
    expect(pdfUa).toEqual({
      ok: true,
      result: { total: 9, isBytes: true, after: true, refused: { message: "Choose a valid PDF smaller than 300 MB.", code: "INVALID_PDF" } },
    });
    // The text editor answers through the real worker, with the editor's sentences.
    const editor = await failure(
      shell.page,
      `async (pdf, bytes) => {
        const c = pdf.createTextEditorClient();
        const results = [];
        for (const step of [
          () => c.replace({ id: "l1", text: "a" }, "b", false, 1),
          () => c.inspect(new Uint8Array(3), 1),
          () => c.inspect(new Uint8Array(bytes), 1).then((r) => [r.pageCount, r.lines.length, r.lines[0].text, r.lines[0].editable].join(" ")),
          () => c.inspectPage(2),
          () => c.replace({ id: "paragraph:0:0", text: "Goodbye" }, "b", false, 1),
        ]) results.push(await step().then((v) => (typeof v === "string" ? v : "ok"), (e) => e.message));
        c.close();
        return results;
      }`,
      tinyPdf(),
    );
    expect(editor).toEqual({
      ok: true,
      result: [
        "Choose a PDF page before editing its text.",
        "Choose a PDF smaller than 100 MB.",
        "1 50 Hello true",
        "Choose a valid PDF page.",
        "The selected text has changed. Select it again.",
      ],
    });
    await shell.close();
  });
  it("page manager: inspect, add, drop and edit through the real worker", async () => {
    const shell = await open();
    const xfa = tinyPdf("/AcroForm << /Fields [5 0 R] /XFA (template) >>", ["<< /FT /Tx /T (name) >>"]);
    const plain = tinyPdf();
    const locked = withTemp((dir) => {
      writeFileSync(join(dir, "in.pdf"), new Uint8Array(plain));
      const r = spawnSync("qpdf", ["--encrypt", "u", "o", "256", "--", join(dir, "in.pdf"), join(dir, "out.pdf")]);
      if (r.error) throw new Error(`qpdf could not run (Debian package qpdf): ${r.error.message}`);
      return Array.from(readFileSync(join(dir, "out.pdf")));
    });
    const answer = await failure(
      shell.page,
      `async (pdf, [xfa, plain, locked]) => {
        const attempt = (p) => p.then((v) => v, (e) => "error " + e.message);
        const early = pdf.createPageManagerClient();
        const before = await attempt(early.edit([{ sourceId: "original", page: 1 }]));
        early.destroy();
        const c = pdf.createPageManagerClient();
        const inspected = await c.inspect(new Uint8Array(xfa));
        const refused = await c.addSource("locked", new Uint8Array(locked));
        const lockedPlan = await attempt(c.edit([{ sourceId: "locked", page: 1 }]));
        const added = await c.addSource("b", new Uint8Array(plain));
        const edited = await c.edit([{ sourceId: "b", page: 1 }, { sourceId: "original", page: 1, rotate: 90 }]);
        await c.dropSources(["b"]);
        const dropped = await attempt(c.edit([{ sourceId: "b", page: 1 }]));
        c.destroy("Cancelled.");
        const closed = await attempt(c.inspect(new Uint8Array(plain)));
        return { before, inspected, refused, lockedPlan, added, notices: edited.notices, notice: edited.notice,
                 isBytes: edited instanceof Uint8Array, length: edited.length, dropped, closed };
      }`,
      [xfa, plain, locked],
    );
    expect(answer.ok).toBe(true);
    const r = answer.result as Record<string, unknown>;
    const xfaNotice = "XFA form data was removed; standard PDF form fields and values were kept.";
    expect(r).toMatchObject({
      before: "error Open a PDF before organizing its pages.",
      inspected: { pageCount: 1, pages: [{ width: 200, height: 200 }] },
      refused: { pageCount: 0, pages: [], unsupportedReason: "Encrypted PDFs are not supported by page management yet." },
      lockedPlan: "error Choose valid page numbers from the source PDF.",
      added: { pageCount: 1 },
      notices: [xfaNotice],
      notice: xfaNotice,
      isBytes: true,
      dropped: "error Choose valid page numbers from the source PDF.",
      closed: "error The page manager is closed.",
    });
    await shell.close();
  });
});
