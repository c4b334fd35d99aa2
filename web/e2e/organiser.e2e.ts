// The page organiser in Chromium: the real page-manager worker, the fake IPC's in-memory disk,
// and the results read back with qpdf and poppler.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makePdf, protectPdf } from "./pdfs";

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

function tool(command: string, bytes: Uint8Array, args: (file: string) => string[]) {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    const file = join(dir, "in.pdf");
    writeFileSync(file, bytes);
    const r = spawnSync(command, args(file), { encoding: "utf8" });
    if (r.error) throw new Error(`${command} could not run: ${r.error.message}`);
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const pageText = (bytes: Uint8Array, n: number) => tool("pdftotext", bytes, (f) => ["-f", String(n), "-l", String(n), f, "-"]).out.trim();
const rotations = (bytes: Uint8Array) =>
  [...tool("pdfinfo", bytes, (f) => ["-f", "1", "-l", "99", f]).out.matchAll(/Page +\d+ rot: +(\d+)/g)].map((m) => Number(m[1]));

const DOC = makePdf(["Alpha page", "Bravo page", "Charlie page"], "Three");

async function start(bytes: Uint8Array = DOC, path = "/docs/three.pdf") {
  const opened = await openPage(browser, site.url, { disk: true });
  const { page } = opened;
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(
    async ([p, b]) => {
      window.__fakeDisk.put(p, b);
      window.__fakeDisk.queueOpen([p]);
      await window.__tarvikOnNativeOpenFile!();
      await window.__tarvikE2E!.settle();
    },
    [path, bytesOf(bytes)] as const,
  );
  return opened;
}

type OrganiserView = ReturnType<NonNullable<typeof window.__tarvikE2E>["organiser"]>;
const organiser = (page: Page) => page.evaluate(() => window.__tarvikE2E!.organiser());

// Waits for the organiser to reach a state; a stuck one fails with what it shows.
async function until(page: Page, test: (s: OrganiserView) => boolean) {
  const deadline = Date.now() + 40_000;
  for (;;) {
    const s = await organiser(page);
    if (test(s)) return s;
    if (Date.now() > deadline) throw new Error(`the organiser stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

async function openOrganiser(page: Page, request?: { pages?: number[] }) {
  await page.evaluate((r) => window.__tarvikE2E!.organise(r), request);
  await page.getByRole("dialog", { name: "Organize pages" }).waitFor();
  return until(page, (s) => s.open && (s.plan.length > 0 || s.error !== ""));
}

const order = (s: OrganiserView) => s.plan.map((e) => `${e.sourceId === "original" ? "" : e.sourceId === "blank" ? "blank" : "src:"}${e.page ?? ""}${e.rotate ? "@" + e.rotate : ""}`).join(" ");
const cell = (page: Page, n: number) => page.locator(".organiser-page").nth(n - 1);
const button = (page: Page, name: string) => page.locator(".organize-pages-dialog").getByRole("button", { name, exact: true });
const current = (page: Page) => page.evaluate(() => window.__tarvikE2E!.current());
const readDisk = async (page: Page, path: string) => {
  const bytes = await page.evaluate((p) => window.__fakeDisk.read(p), path);
  return bytes ? Uint8Array.from(bytes) : null;
};

describe("the page organiser", () => {
  it("reverses by dragging, rotates, applies one revision that saves in place and undoes as a whole", async () => {
    const { page, close } = await start();
    // The context menu's "Arrange pages" opens the organiser with the clicked page selected.
    await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer span');
    const at = await page.evaluate(() => {
      const r = document.querySelector<HTMLElement>('.document-view:not([hidden]) .page[data-page-number="1"]')!.getBoundingClientRect();
      return { x: r.left + r.width * 0.6, y: r.top + Math.min(r.height * 0.4, 200) };
    });
    await page.mouse.click(at.x, at.y, { button: "right" });
    await page.locator(".viewer-context-menu").getByRole("menuitem", { name: "Arrange pages" }).click();
    const opened = await until(page, (s) => s.plan.length === 3);
    expect(opened.capability).toBe("full");
    expect(opened.selected).toEqual([opened.plan[0].id]);

    // Page 3 dropped on the left half of page 1, then page 2 of the plan moved to the end.
    const box = (await cell(page, 1).boundingBox())!;
    await cell(page, 3).dragTo(cell(page, 1), { targetPosition: { x: 8, y: box.height / 2 } });
    expect(order(await until(page, (s) => s.plan[0].page === 3))).toBe("3 1 2");
    await cell(page, 2).click();
    await page.locator(".organiser-position").fill("3");
    await cell(page, 2).dragTo(cell(page, 3), { targetPosition: { x: box.width - 8, y: box.height / 2 } });
    expect(order(await until(page, (s) => s.plan[2].page === 1))).toBe("3 2 1");
    await cell(page, 3).click();
    await button(page, "Rotate right").click();
    expect(order(await until(page, (s) => s.plan[2].rotate === 90))).toBe("3 2 1@90");
    await button(page, "Done").click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    await page.evaluate(() => window.__tarvikE2E!.settle());
    expect(await current(page)).toMatchObject({ pageCount: 3, dirty: true });
    // The viewer draws the new revision from the document the organiser checked and handed on.
    await page.waitForFunction(
      () => document.querySelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer')?.textContent?.includes("Charlie page"),
      undefined,
      { polling: 50, timeout: 20_000 },
    );

    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    await page.waitForFunction(() => !window.__tarvikE2E!.workspace().tabs[0].dirty, undefined, { polling: 50, timeout: 40_000 });
    const saved = (await readDisk(page, "/docs/three.pdf"))!;
    expect([1, 2, 3].map((n) => pageText(saved, n))).toEqual(["Charlie page", "Bravo page", "Alpha page"]);
    expect(rotations(saved)).toEqual([0, 0, 90]);
    expect(tool("qpdf", saved, (f) => ["--check", f]).status).toBe(0);

    await page.evaluate(() => window.__tarvikE2E!.undo());
    const back = Uint8Array.from((await current(page))!.data);
    expect([1, 2, 3].map((n) => pageText(back, n))).toEqual(["Alpha page", "Bravo page", "Charlie page"]);
    await close();
  }, 90_000);

  it("works from the keyboard: Delete, Ctrl+Z, Delete and Enter leave the old pages 2 and 3", async () => {
    const { page, close } = await start();
    await openOrganiser(page);
    await page.waitForFunction(() => document.activeElement?.classList.contains("organiser-page") === true, undefined, { polling: 50, timeout: 10_000 });
    await page.keyboard.press("Delete");
    expect(order(await until(page, (s) => s.plan.length === 2))).toBe("2 3");
    expect(await page.evaluate(() => document.activeElement?.classList.contains("organiser-page"))).toBe(true);
    await page.keyboard.press("Control+z");
    expect(order(await until(page, (s) => s.plan.length === 3))).toBe("1 2 3");
    // The deleted page held the focus; a Ctrl+Z pressed right after Delete still reaches the grid.
    await page.keyboard.press("Delete");
    await page.keyboard.press("Control+z");
    expect(order(await until(page, (s) => s.plan.length === 3))).toBe("1 2 3");
    await page.keyboard.press("Delete");
    await until(page, (s) => s.plan.length === 2);
    await page.keyboard.press("Enter");
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    const after = (await current(page))!;
    expect(after.pageCount).toBe(2);
    const bytes = Uint8Array.from(after.data);
    expect([1, 2].map((n) => pageText(bytes, n))).toEqual(["Bravo page", "Charlie page"]);
    await page.evaluate(() => window.__tarvikE2E!.undo());
    expect((await current(page))!.pageCount).toBe(3);
    await close();
  }, 90_000);

  it("takes Delete on a thumbnail to the organiser, which shows the plan without that page", async () => {
    const { page, close } = await start();
    await page.evaluate(() => window.__tarvikE2E!.action("pages"));
    const thumb = page.locator('.document-view:not([hidden]) [data-thumb-page="2"]');
    await thumb.click();
    await thumb.press("Delete");
    const s = await until(page, (o) => o.open && o.plan.length === 2);
    expect(order(s)).toBe("1 3");
    expect(s.error).toBe("");
    await page.keyboard.press("Escape");
    // Unapplied changes are asked about before they go.
    await page.getByRole("button", { name: "Discard" }).click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    expect((await current(page))!.pageCount).toBe(3);
    await close();
  }, 90_000);

  it("extracts pages 2–3 into '{name}-extracted.pdf' and leaves the document as it was", async () => {
    const { page, close } = await start();
    await openOrganiser(page);
    await page.locator(".organiser-range").fill("2-3");
    await button(page, "Select range").click();
    await until(page, (s) => s.selected.length === 2);
    await button(page, "Extract selected…").click();
    expect((await until(page, (s) => s.preview !== null)).preview).toMatchObject({ kind: "extracted", pageCount: 2 });
    expect((await organiser(page)).message).toBe("2 extracted pages");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/three-extracted.pdf" }));
    await button(page, "Save extracted copy").click();
    await until(page, (s) => s.message === "Copy saved.");
    const log = await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file"));
    expect(log).toEqual([expect.objectContaining({ name: "three-extracted.pdf", protect: true })]);
    const copy = (await readDisk(page, "/docs/three-extracted.pdf"))!;
    expect([1, 2].map((n) => pageText(copy, n))).toEqual(["Bravo page", "Charlie page"]);
    expect(await readDisk(page, "/docs/three.pdf")).toEqual(DOC);
    expect(await current(page)).toMatchObject({ pageCount: 3, dirty: false });
    await close();
  }, 90_000);

  it("refuses what cannot be done and keeps the plan as it was", async () => {
    const { page, close } = await start();
    await openOrganiser(page);
    await button(page, "Select all").click();
    await button(page, "Delete").click();
    expect(await until(page, (s) => s.error !== "")).toMatchObject({ error: "Keep at least one page in the PDF." });
    expect(order(await organiser(page))).toBe("1 2 3");

    await page.locator(".organiser-range").fill("0-2");
    await button(page, "Select range").click();
    expect((await until(page, (s) => s.error.startsWith("Choose pages"))).error).toBe("Choose pages between 1 and 3.");

    const input = page.locator(".organiser-files");
    await input.setInputFiles([{ name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("not a pdf") }]);
    expect((await until(page, (s) => s.error.startsWith("Choose PDF"))).error).toBe("Choose PDF files to insert.");

    const locked = protectPdf(makePdf(["Secret"]), "pw");
    await input.setInputFiles([{ name: "locked.pdf", mimeType: "application/pdf", buffer: Buffer.from(locked) }]);
    expect((await until(page, (s) => s.error.startsWith("locked.pdf"))).error).toBe("locked.pdf: Encrypted PDFs are not supported by page management yet.");
    expect(order(await organiser(page))).toBe("1 2 3");

    // Inserting at position 0 puts the new pages first.
    await page.locator(".organiser-position").fill("0");
    await input.setInputFiles([{ name: "extra.pdf", mimeType: "application/pdf", buffer: Buffer.from(makePdf(["Extra one", "Extra two"])) }]);
    const inserted = await until(page, (s) => s.plan.length === 5);
    expect(order(inserted)).toBe("src:1 src:2 1 2 3");
    expect(inserted.plan[0].label).toBe("extra.pdf · page 1");
    await button(page, "Preview changes").click();
    expect((await until(page, (s) => s.preview !== null)).preview).toMatchObject({ kind: "edited", pageCount: 5, pageMap: { 1: 3, 2: 4, 3: 5 } });
    await button(page, "Done").click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    const bytes = Uint8Array.from((await current(page))!.data);
    expect([1, 3].map((n) => pageText(bytes, n))).toEqual(["Extra one", "Alpha page"]);
    await close();
  }, 90_000);

  it("a thumbnail dragged before page 1 reaches the organiser as a move, and a mark on page 3 follows its page both ways", async () => {
    const { page, close } = await start();
    await page.evaluate(() => window.__tarvikE2E!.action("pages"));
    await page.waitForFunction(() => window.__tarvikE2E!.marks() !== null, undefined, { polling: 50, timeout: 20_000 });
    await page.evaluate(() => window.__tarvikE2E!.marksCall("addComment", 2, [100, 700], "On Charlie"));
    expect((await current(page))!.markPages).toEqual([3]);
    const thumb = (n: number) => page.locator(`.document-view:not([hidden]) [data-thumb-page="${n}"]`);
    const box = (await thumb(1).boundingBox())!;
    await thumb(3).dragTo(thumb(1), { targetPosition: { x: 4, y: box.height / 2 } });
    expect(order(await until(page, (s) => s.open && s.plan.length === 3 && s.plan[0].page === 3))).toBe("3 1 2");
    await button(page, "Done").click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    await page.evaluate(() => window.__tarvikE2E!.settle());
    expect((await current(page))!.markPages).toEqual([1]);

    await page.evaluate(() => window.__tarvikE2E!.undo());
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const back = (await current(page))!;
    expect(pageText(Uint8Array.from(back.data), 1)).toBe("Alpha page");
    expect(back.markPages).toEqual([3]);

    // A mark made after the undo, on page 1 (Alpha), goes forward with its page on redo.
    await page.evaluate(() => window.__tarvikE2E!.marksCall("addComment", 0, [100, 650], "On Alpha"));
    await page.evaluate(() => window.__tarvikE2E!.redo());
    await page.evaluate(() => window.__tarvikE2E!.settle());
    const again = (await current(page))!;
    expect(pageText(Uint8Array.from(again.data), 1)).toBe("Charlie page");
    expect(again.markPages.sort()).toEqual([1, 2]);
    await close();
  }, 90_000);

  it("the thumbnail menu's Rotate right hands the page to the organiser, turned", async () => {
    const { page, close } = await start();
    await page.evaluate(() => window.__tarvikE2E!.action("pages"));
    const thumb = page.locator('.document-view:not([hidden]) [data-thumb-page="2"]');
    await thumb.click({ button: "right" });
    const menu = page.getByRole("menu", { name: "Page thumbnail actions" });
    // The page's own menu has the page entries only; the panel's adds the whole document and the batch dialog.
    expect(await menu.getByRole("menuitem").allTextContents()).toEqual([
      "Insert pages from file…",
      "Insert blank page",
      "Replace pages…",
      "Duplicate page",
      "Extract pages",
      "Delete pages",
      "Rotate left",
      "Rotate right",
    ]);
    await menu.getByRole("menuitem", { name: "Rotate right" }).click();
    const s = await until(page, (o) => o.open && o.plan.some((e) => e.rotate === 90));
    expect(order(s)).toBe("1 2@90 3");
    expect(s.selected).toEqual([s.plan[1].id]);
    await close();
  }, 90_000);

  it("a tagged PDF whose tree allows only reordering offers no Add PDFs… and no deleting, and a reorder keeps its tags in the new page order", async () => {
    // Three pages, each a marked paragraph under one P element of a Document; the tree divides
    // among the pages, but its ParentTreeNextKey is too small for pages to be taken out.
    const objects: Record<number, string> = {
      1: "<< /Type /Catalog /Pages 2 0 R /StructTreeRoot 10 0 R /MarkInfo << /Marked true >> >>",
      2: "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
      6: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      10: "<< /Type /StructTreeRoot /K 11 0 R /ParentTree 20 0 R /ParentTreeNextKey 2 >>",
      11: "<< /Type /StructElem /S /Document /P 10 0 R /K [12 0 R 13 0 R 14 0 R] >>",
      20: "<< /Nums [0 [12 0 R] 1 [13 0 R] 2 [14 0 R]] >>",
    };
    ["Tagged one", "Tagged two", "Tagged three"].forEach((text, i) => {
      const content = `BT /F1 18 Tf 30 150 Td /P <</MCID 0>> BDC (${text}) Tj EMC ET`;
      objects[3 + i] = `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 6 0 R >> >> /Contents ${7 + i} 0 R /StructParents ${i} >>`;
      objects[7 + i] = `<< /Length ${content.length} >>\nstream\n${content}\nendstream`;
      objects[12 + i] = `<< /Type /StructElem /S /P /P 11 0 R /Pg ${3 + i} 0 R /K 0 >>`;
    });
    let out = "%PDF-1.7\n";
    const offsets: Record<number, number> = {};
    for (const n of Object.keys(objects).map(Number).sort((a, b) => a - b)) {
      offsets[n] = out.length;
      out += `${n} 0 obj\n${objects[n]}\nendobj\n`;
    }
    const xref = out.length;
    out += "xref\n0 21\n0000000000 65535 f \n";
    for (let n = 1; n <= 20; n++) out += n in offsets ? `${String(offsets[n]).padStart(10, "0")} 00000 n \n` : "0000000000 65535 f \n";
    out += `trailer\n<< /Size 21 /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
    const tagged = new Uint8Array(Buffer.from(out, "latin1"));

    const { page, close } = await start(tagged, "/docs/reorder.pdf");
    const s = await openOrganiser(page);
    expect(s).toMatchObject({ error: "", capability: "reorder" });
    expect(await page.locator(".organiser-hint").textContent()).toBe(
      "This tagged PDF can be reordered, rotated or given blank pages; inserting other PDFs, deleting and extracting pages are not supported yet.",
    );
    await button(page, "Move later").waitFor();
    for (const absent of ["Add PDFs…", "Replace pages…", "Duplicate", "Delete", "Extract selected…"]) expect(await button(page, absent).count(), absent).toBe(0);

    // Page 3 dragged before page 1, then page 1 (now second) moved to the end.
    const box = (await cell(page, 1).boundingBox())!;
    await cell(page, 3).dragTo(cell(page, 1), { targetPosition: { x: 8, y: box.height / 2 } });
    expect(order(await until(page, (o) => o.plan[0].page === 3))).toBe("3 1 2");
    await cell(page, 2).click();
    await button(page, "Move later").click();
    expect(order(await until(page, (o) => o.plan[2].page === 1))).toBe("3 2 1");
    await button(page, "Done").click();
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    await page.evaluate(() => window.__tarvikE2E!.action("save"));
    await page.waitForFunction(() => !window.__tarvikE2E!.workspace().tabs[0].dirty, undefined, { polling: 50, timeout: 40_000 });
    const saved = (await readDisk(page, "/docs/reorder.pdf"))!;
    expect([1, 2, 3].map((n) => pageText(saved, n))).toEqual(["Tagged three", "Tagged two", "Tagged one"]);
    expect(tool("qpdf", saved, (f) => ["--check", f]).status).toBe(0);
    // The structure tree's reading order follows the pages: the Document's paragraphs name
    // the saved pages in their new order.
    const json = JSON.parse(tool("qpdf", saved, (f) => ["--json=1", "--json-key=pages", "--json-key=objects", f]).out) as {
      pages: { object: string }[];
      objects: Record<string, Record<string, unknown>>;
    };
    const resolve = (v: unknown) => (typeof v === "string" && v.endsWith(" R") ? json.objects[v] : v) as Record<string, unknown>;
    const catalog = Object.values(json.objects).find((o) => o?.["/Type"] === "/Catalog")!;
    const root = resolve(catalog["/StructTreeRoot"]);
    const documentElement = resolve(root["/K"]);
    const kids = (Array.isArray(documentElement["/K"]) ? documentElement["/K"] : [documentElement["/K"]]) as unknown[];
    expect(kids.map((k) => resolve(k)["/Pg"])).toEqual(json.pages.map((p) => p.object));
    await close();
  }, 90_000);

  it("a tagged PDF is offered no Add PDFs…, only what its tags allow", async () => {
    const text = Buffer.from(makePdf(["Tagged one", "Tagged two"], "Tagged")).toString("latin1");
    const marked = text.replace("<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R /MarkInfo << /Marked true >> /StructTreeRoot << /Type /StructTreeRoot >> >>");
    // qpdf writes the cross-reference table anew for the longer catalog.
    const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
    let tagged: Uint8Array;
    try {
      writeFileSync(join(dir, "in.pdf"), Buffer.from(marked, "latin1"));
      spawnSync("qpdf", [join(dir, "in.pdf"), join(dir, "out.pdf")]);
      tagged = new Uint8Array(readFileSync(join(dir, "out.pdf")));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    const { page, close } = await start(tagged, "/docs/tagged.pdf");
    const s = await openOrganiser(page);
    expect(s.error).toBe("");
    expect(["rotation", "reorder"]).toContain(s.capability);
    await button(page, "Rotate right").waitFor();
    expect(await button(page, "Add PDFs…").count()).toBe(0);
    expect(await button(page, "Replace pages…").count()).toBe(0);
    const hint = (await page.locator(".organiser-hint").textContent()) ?? "";
    expect(hint).not.toBe("");
    await page.keyboard.press("Escape");
    await page.getByRole("dialog", { name: "Organize pages" }).waitFor({ state: "detached" });
    // A deletion asked for from the thumbnails is refused with the same reason; the plan stays whole.
    await page.evaluate(() => window.__tarvikE2E!.organise({ action: "delete", pages: [2] }));
    const refused = await until(page, (o) => o.open && o.plan.length > 0 && o.error !== "");
    expect(refused.error).toBe(hint);
    expect(order(refused)).toBe("1 2");
    await close();
  }, 90_000);
});
