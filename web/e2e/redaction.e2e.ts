// Redaction in Chromium: the security worker's policy in the real worker, and the "Redact PDF"
// workspace from marking to the saved, verified copy on the fake IPC's in-memory disk, read
// back with poppler.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve, webRoot } from "./harness";
import { bytesOf, makePdf } from "./pdfs";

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

function pdftotext(bytes: Uint8Array): string {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync("pdftotext", [join(dir, "in.pdf"), "-"], { encoding: "utf8" });
    if (r.error) throw new Error(`pdftotext could not run (Debian package poppler-utils): ${r.error.message}`);
    return r.stdout;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function openFile(page: Page, path: string, bytes: Uint8Array) {
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    [path, bytesOf(bytes)] as const,
  );
}

// A filtered inline image under the mark: the exact path refuses it, the rasterise path answers.
const INLINE_IMAGE = `${webRoot}/../../shared/corpus/py-pdf/008-reportlab-inline-image__inline-image.pdf`;

const REPORT = makePdf(["Agent Smith met Jones at noon\nThe second line stays"]);

const redaction = (page: Page) => page.evaluate(() => window.__tarvikE2E!.redaction());

async function until(page: Page, what: (s: Awaited<ReturnType<typeof redaction>>) => boolean) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const s = await redaction(page);
    if (what(s)) return s;
    if (Date.now() > deadline) throw new Error(`the workspace stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

describe("the security worker's redaction", () => {
  it("reports removing and checking once each for a copy that verifies, and refuses a second request meanwhile", async () => {
    const { page, close } = await start();
    try {
      const answer = await page.evaluate(async (bytes) => {
        const pdf = new Uint8Array(bytes);
        const client = window.__tarvikE2E!.pdf.createPdfSecurityClient();
        const inspection = (await client.inspect(pdf, "redact")) as { pages: { words: { text: string; rect: number[] }[] }[] };
        const word = inspection.pages[0].words.find((w) => w.text === "Smith")!;
        const steps: unknown[] = [];
        const result = (await client.redact(pdf, [{ page: 1, rect: word.rect }], undefined, (p) => steps.push(p))) as {
          bytes: Uint8Array;
          notices: string[];
          proof: { verdict: string; html: string };
          redactionMs: number;
        };
        // The worker itself: one request at a time.
        const worker = window.__tarvikE2E!.pdf.startPdfToolWorker("pdfSecurity");
        const replies: { id: number; type: string; error?: string }[] = [];
        const second = new Promise<void>((resolve) => {
          worker.onmessage = (e) => {
            replies.push(e.data);
            if (e.data.id === 2) resolve();
          };
        });
        worker.postMessage({ id: 1, payload: { type: "redact", bytes: pdf.slice(), regions: [{ page: 1, rect: word.rect }] } });
        worker.postMessage({ id: 2, payload: { type: "redact", bytes: pdf.slice(), regions: [{ page: 1, rect: word.rect }] } });
        await second;
        worker.terminate();
        client.jobs.destroy();
        return { steps, verdict: result.proof.verdict, html: result.proof.html.length, ms: result.redactionMs, bytes: Array.from(result.bytes), busy: replies.find((r) => r.id === 2) };
      }, bytesOf(REPORT));
      expect(answer.steps).toEqual(["removing", "checking"]);
      expect(answer.verdict).toBe("verified");
      expect(answer.html).toBeGreaterThan(100);
      expect(answer.ms).toBeGreaterThanOrEqual(0);
      expect(answer.busy).toMatchObject({ type: "error", error: "Another PDF operation is still in progress." });
      const text = pdftotext(Uint8Array.from(answer.bytes));
      expect(text).not.toContain("Smith");
      expect(text).toContain("Jones");
    } finally {
      await close();
    }
  });
});

describe("the fall-back in the worker", () => {
  // A refused first attempt has no proof: removing twice, checking once, for the one proof made.
  it.skipIf(!existsSync(INLINE_IMAGE))("reports removing again for the rasterise path when the exact path refuses (needs ../shared/corpus)", async () => {
    const { page, close } = await start();
    try {
      const answer = await page.evaluate(async (bytes) => {
        const client = window.__tarvikE2E!.pdf.createPdfSecurityClient();
        const steps: unknown[] = [];
        const result = (await client.redact(new Uint8Array(bytes), [{ page: 1, rect: [100, 500, 300, 700] }], undefined, (p) => steps.push(p))) as {
          notices: string[];
          proof: { verdict: string };
        };
        client.jobs.destroy();
        return { steps, verdict: result.proof.verdict, notices: result.notices };
      }, Array.from(readFileSync(INLINE_IMAGE)));
      expect(answer.steps).toEqual(["removing", "removing", "checking"]);
      expect(answer.verdict).toBe("verified");
      expect(answer.notices.some((n) => n.startsWith("Page 1 became an image"))).toBe(true);
    } finally {
      await close();
    }
  });
});

describe("the Redact PDF workspace", () => {
  it("marks by find, applies, saves the verified copy beside the document, shows its proof in a sandboxed frame and opens it", async () => {
    const { page, close } = await start();
    try {
      await openFile(page, "/docs/report.pdf", REPORT);
      await page.evaluate(() => window.__tarvikE2E!.action("redact"));
      const dialog = page.getByRole("dialog", { name: "Redact PDF" });
      await until(page, (s) => s.state === "marking");
      // The marking surface holds the focus; the viewer's keys are off.
      expect(await page.evaluate(() => document.activeElement?.classList.contains("redaction-surface"))).toBe(true);
      await dialog.getByRole("searchbox", { name: "Find text to redact" }).fill("smith");
      await dialog.getByRole("button", { name: "Mark all (1)" }).click();
      expect((await redaction(page)).marks.map((m) => m.text)).toEqual(["Smith"]);
      await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/report - redacted.pdf" }));
      await dialog.getByRole("button", { name: "Apply redactions" }).click();
      await dialog.getByRole("button", { name: "Apply and save copy" }).click();
      const done = await until(page, (s) => s.state === "result" || (s.state === "marking" && s.notice !== ""));
      expect(done).toMatchObject({ state: "result", proof: { verdict: "verified" }, saved: "report - redacted.pdf" });
      const saved = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/report - redacted.pdf")))!);
      const text = pdftotext(saved);
      expect(text).not.toContain("Smith");
      expect(text).toContain("Jones");
      // The original is untouched.
      expect(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/report.pdf")))!)).toEqual(REPORT);

      await dialog.getByRole("button", { name: "View proof" }).click();
      const frame = () =>
        page.evaluate(() => {
          const f = document.querySelector<HTMLIFrameElement>(".redaction-proof iframe");
          return f ? { sandbox: f.getAttribute("sandbox"), report: f.srcdoc.length, inPage: document.body.innerHTML.includes("<table") } : null;
        });
      await expect.poll(frame).not.toBeNull();
      expect(await frame()).toMatchObject({ sandbox: "", inPage: false });
      expect((await frame())!.report).toBeGreaterThan(100);
      await page.keyboard.press("Escape");
      await expect.poll(frame).toBeNull();

      await dialog.getByRole("button", { name: "Open redacted copy" }).click();
      await dialog.waitFor({ state: "detached" });
      await page.evaluate(() => window.__tarvikE2E!.settle());
      expect((await page.evaluate(() => window.__tarvikE2E!.workspace())).tabs.map((t) => t.name)).toEqual(["report.pdf", "report - redacted.pdf"]);
    } finally {
      await close();
    }
  });

  it("refuses the document's own file as the copy's destination and leaves it unchanged", async () => {
    const { page, close } = await start();
    try {
      await openFile(page, "/docs/report.pdf", REPORT);
      await page.evaluate(() => window.__tarvikE2E!.action("redact"));
      const dialog = page.getByRole("dialog", { name: "Redact PDF" });
      await until(page, (s) => s.state === "marking");
      await dialog.getByRole("searchbox", { name: "Find text to redact" }).fill("Jones");
      await dialog.getByRole("button", { name: "Mark all (1)" }).click();
      await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/report.pdf" }));
      await dialog.getByRole("button", { name: "Apply redactions" }).click();
      await dialog.getByRole("button", { name: "Apply and save copy" }).click();
      const s = await until(page, (x) => x.state === "marking" && x.notice !== "" && x.proof !== null);
      expect(s).toMatchObject({ notice: "Choose a different file name or folder to keep your original unchanged.", saved: null, proof: { verdict: "verified" } });
      expect(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/report.pdf")))!)).toEqual(REPORT);
    } finally {
      await close();
    }
  });

  // Forty marked pages keep the work going long enough for the click on Cancel to meet it
  // on a loaded machine too.
  it("answers Cancel during the work with the original unchanged and keeps the marks", async () => {
    const { page, close } = await start();
    try {
      const pages = Array.from({ length: 40 }, (_, i) => `Agent Smith met Jones at noon ${i}\nThe second line stays`);
      await openFile(page, "/docs/report.pdf", makePdf(pages));
      await page.evaluate(() => window.__tarvikE2E!.action("redact"));
      const dialog = page.getByRole("dialog", { name: "Redact PDF" });
      await until(page, (s) => s.state === "marking");
      await dialog.getByRole("searchbox", { name: "Find text to redact" }).fill("Jones");
      await dialog.getByRole("button", { name: "Mark all (40)" }).click();
      await dialog.getByRole("button", { name: "Apply redactions" }).click();
      await dialog.getByRole("button", { name: "Apply and save copy" }).click();
      await until(page, (s) => s.state === "removing" || s.state === "checking");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      const s = await until(page, (x) => x.state === "marking" && x.notice !== "");
      expect(s.notice).toBe("Cancelled. Your original is unchanged.");
      expect(s.marks).toHaveLength(40);
      expect(await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"))).toEqual([]);
    } finally {
      await close();
    }
  }, 90_000);
});
