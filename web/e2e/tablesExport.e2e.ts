// The table panel and the export dialog in Chromium: a table's grid from an area of a page,
// boundary editing that asks before it replaces cell edits, CSV and XLSX saved through the
// desktop's save dialog (read back by python); the export dialog opened by `export:txt` and
// by the Convert panel on their formats, the empty-pages warning (at most 12 pages listed) and
// "Export available text", the Convert panel's PDF/UA entry taking the action's path, and a
// Google document made through the connected Drive folder from the panel's Word menu.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makeDocument, type PageSpec } from "./pdfs";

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

async function start(name: string, pages: PageSpec[], answers: Record<string, { value: unknown }> = {}): Promise<Page> {
  const { page } = await openPage(browser, site.url, { disk: true, answers });
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(
    async ([n, b]) => {
      await window.__tarvikE2E!.open({ name: n as string, data: b as number[] });
    },
    [name, bytesOf(makeDocument(pages))] as const,
  );
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  return page;
}

const disk = (page: Page) => ({
  answer: (path: string) => page.evaluate((p) => (window as unknown as { __fakeDisk: { saveDialog(a: unknown): void } }).__fakeDisk.saveDialog({ path: p }), path),
  read: async (path: string) => Uint8Array.from((await page.evaluate((p) => (window as unknown as { __fakeDisk: { read(p: string): number[] | null } }).__fakeDisk.read(p), path)) ?? []),
});

const rows = [
  ["Name", "City", "Amount"],
  ["Ada Lovelace", "London", "12.50"],
  ["Alan", "Manchester", "=SUM(A1)"],
  ["Grace", "New York", "-12.5%"],
];
const tablePage: PageSpec = { text: "", cells: rows.flatMap((r, i) => r.map((text, j) => ({ x: [72, 250, 420][j], y: 700 - i * 18, text }))) };

const cells = (page: Page) => page.$$eval(".table-cells tr", (trs) => trs.map((tr) => Array.from(tr.querySelectorAll("input")).map((i) => (i as HTMLInputElement).value)));

describe("the table panel", () => {
  it("reads the area's grid, asks before boundaries replace edits, and saves CSV and XLSX", async () => {
    const page = await start("ledger.pdf", [tablePage]);
    try {
      await page.evaluate(() => window.__tarvikE2E!.openTablePanel({ page: 1, rotation: 0, region: { left: 0.05, top: 0.08, right: 0.95, bottom: 0.22 } }));
      await page.locator(".table-cells input").first().waitFor({ timeout: 30_000 });
      expect(await cells(page)).toEqual(rows);
      expect(await page.locator(".table-source").textContent()).toBe("ledger.pdf · Page 1");
      expect(await page.locator(".table-boundaries li").count()).toBe(2);

      // An edited cell: changing boundaries asks; Cancel keeps both, Continue rebuilds.
      await page.locator('.table-cells input[aria-label="2:2"]').fill("Paris");
      await page.getByRole("button", { name: "Add boundary" }).click();
      await page.getByText("Changing boundaries replaces cell edits. Continue?").waitFor();
      await page.locator(".confirm-dialog-backdrop").getByRole("button", { name: "Cancel" }).click();
      expect(await page.locator(".table-boundaries li").count()).toBe(2);
      expect((await cells(page))[1][1]).toBe("Paris");
      await page.getByRole("button", { name: "Add boundary" }).click();
      await page.locator(".confirm-dialog-backdrop").getByRole("button", { name: "Continue" }).click();
      await expect.poll(() => page.locator(".table-boundaries li").count()).toBe(3);
      expect((await cells(page))[1]).not.toContain("Paris");
      // "×" takes the new one away again, without a question (nothing is edited now).
      await page.getByRole("button", { name: "× 3" }).click();
      await expect.poll(() => cells(page)).toEqual(rows);

      const files = disk(page);
      await files.answer("/home/user/ledger - p1.csv");
      await page.getByRole("button", { name: "Save CSV" }).click();
      await page.locator(".table-message", { hasText: "Table saved." }).waitFor();
      const csv = new TextDecoder("utf-8", { ignoreBOM: true }).decode(await files.read("/home/user/ledger - p1.csv"));
      expect(csv.startsWith("\ufeff")).toBe(true);
      expect(csv.endsWith("\r\n")).toBe(true);
      expect(csv).toContain(`"'=SUM(A1)"`);
      expect(csv).toContain(`"-12.5%"`);
      const log = await page.evaluate(() => (window as unknown as { __fakeDisk: { log: { command: string; name: string }[] } }).__fakeDisk.log.filter((l) => l.command === "save_file").map((l) => l.name));
      expect(log).toEqual(["ledger - p1.csv"]);

      await files.answer("/home/user/ledger - p1.xlsx");
      await page.getByRole("button", { name: "Save XLSX" }).click();
      await expect.poll(async () => (await files.read("/home/user/ledger - p1.xlsx")).length).toBeGreaterThan(0);
      const dir = mkdtempSync(join(tmpdir(), "table-"));
      try {
        writeFileSync(join(dir, "t.csv"), csv.slice(1));
        writeFileSync(join(dir, "t.xlsx"), await files.read("/home/user/ledger - p1.xlsx"));
        const read = JSON.parse(
          execFileSync("/usr/bin/python3", ["-c", "import csv,json,sys,zipfile;print(json.dumps({'csv': list(csv.reader(open(sys.argv[1], newline=''))), 'names': zipfile.ZipFile(sys.argv[2]).namelist()}))", join(dir, "t.csv"), join(dir, "t.xlsx")], { encoding: "utf8" }),
        );
        expect(read.csv).toEqual(rows.map((r) => r.map((c) => (c === "=SUM(A1)" ? "'=SUM(A1)" : c))));
        expect(read.names).toEqual(["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"]);
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    } finally {
      await page.context().close();
    }
  });
});

describe("the export dialog", () => {
  it("export:txt opens on plain text; empty pages are listed before Export available text saves", async () => {
    const pages: PageSpec[] = [{ text: "The first page speaks." }, ...Array.from({ length: 14 }, () => ({ text: "" })), { text: "The last page too." }];
    const page = await start("report.pdf", pages);
    try {
      await page.evaluate(() => window.__tarvikE2E!.action("export:txt"));
      const dialog = page.locator(".export-dialog");
      await dialog.waitFor();
      expect(await dialog.getByRole("radio", { name: "Plain Text (.txt)" }).isChecked()).toBe(true);
      expect(await dialog.getByRole("textbox").inputValue()).toBe("report");
      await dialog.getByRole("button", { name: "Export", exact: true }).click();
      const warning = dialog.locator(".export-warning p");
      await warning.waitFor({ timeout: 30_000 });
      expect(await warning.textContent()).toBe("14 pages have no text (pages 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13…). Run OCR first, or export the available text with those pages left empty.");
      const files = disk(page);
      await files.answer("/home/user/report.txt");
      await dialog.getByRole("button", { name: "Export available text" }).click();
      await dialog.locator(".export-message", { hasText: "Saved report.txt." }).waitFor();
      const text = new TextDecoder().decode(await files.read("/home/user/report.txt"));
      expect(text.startsWith("The first page speaks.\n\n\f\n\n")).toBe(true);
      expect(text.endsWith("The last page too.\n")).toBe(true);
      expect(text.split("\f")).toHaveLength(16);
      await dialog.getByRole("button", { name: "Close" }).click();
      await dialog.waitFor({ state: "detached" });

      // The Convert panel: Markdown opens the dialog on Markdown; PDF/UA opens its dialog.
      await page.getByRole("button", { name: "Convert", exact: true }).click();
      const panel = page.locator(".convert-panel");
      await panel.getByRole("radio", { name: "Markdown" }).check();
      await panel.getByRole("button", { name: "Export to Markdown (MD)…" }).click();
      await dialog.waitFor();
      expect(await dialog.getByRole("radio", { name: "Markdown (.md)" }).isChecked()).toBe(true);
      await dialog.getByRole("button", { name: "Close" }).click();
      await page.getByRole("button", { name: "Convert", exact: true }).click();
      await panel.getByRole("button", { name: "PDF/UA accessibility" }).click();
      const pdfua = page.getByRole("dialog", { name: "PDF/UA accessibility" });
      await pdfua.waitFor();
      await pdfua.locator(".tool-dialog-close").click();
      await pdfua.waitFor({ state: "detached" });
      // The viewer's context menu opens it on the PDF copy.
      const box = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"]').boundingBox())!;
      await page.mouse.click(box.x + box.width / 2, box.y + box.height / 3, { button: "right" });
      await page.getByRole("menuitem", { name: "Export this PDF" }).click();
      await dialog.waitFor();
      expect(await dialog.getByRole("radio", { name: "PDF" }).isChecked()).toBe(true);
      expect(await dialog.textContent()).toContain("Saves the current PDF as a separate copy.");
    } finally {
      await page.context().close();
    }
  });

  it("a Google document through the connected Drive folder, from the Convert panel's Word menu", async () => {
    const status = JSON.stringify({ available: true, connected: true, email: "reader@example.org", provider: "google" });
    const made = JSON.stringify({ id: "doc-1", name: "notes", url: "https://docs.example.org/d/doc-1" });
    const page = await start("notes.pdf", [{ text: "Words to send." }], { tarvik_cloud_status: { value: status }, tarvik_cloud_create_google_doc: { value: made } });
    try {
      await page.getByRole("button", { name: "Convert", exact: true }).click();
      const panel = page.locator(".convert-panel");
      await panel.locator(".convert-word-choice").click();
      await panel.getByRole("menuitemradio", { name: "Google Doc" }).click();
      await panel.getByRole("button", { name: "Export to Google Doc…" }).click();
      const dialog = page.locator(".export-dialog");
      await dialog.getByText("Connected as reader@example.org.").waitFor();
      await dialog.getByRole("button", { name: "Create Google Doc" }).click();
      await dialog.getByText("Google Doc created in your Drive folder.").waitFor({ timeout: 30_000 });
      expect(await dialog.getByRole("link", { name: "Open Google Doc" }).getAttribute("href")).toBe("https://docs.example.org/d/doc-1");
      const calls = await page.evaluate(() => (window as unknown as { __ipcCalls: { command: string; headers: Record<string, string> | null; bodyLength: number | null }[] }).__ipcCalls.filter((c) => c.command === "tarvik_cloud_create_google_doc"));
      expect(calls).toHaveLength(1);
      expect(calls[0].bodyLength).toBeGreaterThan(1000);
    } finally {
      await page.context().close();
    }
  });
});
