// Comments and notes in Chromium: the PDF's own Text annotation taken over on load (pdf.js reads
// it, its icon gives way to our pin), the card's context menu, notes kept in step with other
// views through window events, and note and Research Pack exports through the save dialog.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makeDocument } from "./pdfs";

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

interface Disk {
  saveDialog(...answers: ({ path: string } | { cancel: true })[]): void;
  read(path: string): number[] | null;
  log: { command: string; name?: string }[];
}
type Answer = { path: string } | { cancel: true };
const saveDialog = (page: Page, ...answers: Answer[]) => page.evaluate((a) => (window as unknown as { __fakeDisk: Disk }).__fakeDisk.saveDialog(...a), answers);
const savedNames = (page: Page) => page.evaluate(() => (window as unknown as { __fakeDisk: Disk }).__fakeDisk.log.filter((e) => e.command === "save_file").map((e) => e.name));
const readText = async (page: Page, path: string) => new TextDecoder().decode(new Uint8Array((await page.evaluate((p) => (window as unknown as { __fakeDisk: Disk }).__fakeDisk.read(p), path)) ?? []));

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.setViewportSize({ width: 1340, height: 900 });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function open(page: Page, bytes: Uint8Array, name = "comments.pdf") {
  await page.evaluate(
    async ([b, n]) => {
      await window.__tarvikE2E!.open({ name: n as string, data: b as number[] });
    },
    [bytesOf(bytes), name] as const,
  );
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden]) .textLayer span").length >= 1, undefined, { timeout: 30_000 });
}

const withComment = () =>
  makeDocument([
    {
      text: "A page with a reviewer's comment\nSecond line of text",
      annots: ["<< /Type /Annot /Subtype /Text /Rect [400 600 420 620] /Contents (Check this figure) /T (Ada Reviewer) /CreationDate (D:20250301120000Z) /Name /Comment /F 4 >>"],
    },
  ]);

const marks = (page: Page) => page.evaluate(() => window.__tarvikE2E!.marks()!);

async function openComments(page: Page) {
  await page.getByRole("button", { name: "Comments", exact: true }).click();
  await page.waitForSelector(".comments-panel");
}

describe("the PDF's own comments", () => {
  it("are read through pdf.js, listed as the reviewer's comment, drawn as our pin instead of pdf.js's icon, and deleted as kept marks", async () => {
    const { page, close } = await start();
    try {
      await open(page, withComment());
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.id.startsWith("pdf-comment:0:")), undefined, { timeout: 15_000 });
      const taken = (await marks(page)).marks.find((m) => m.id.startsWith("pdf-comment:0:"))!;
      const nativeId = taken.id.slice("pdf-comment:0:".length);
      expect(nativeId).toMatch(/^\d+R$/);
      // pdf.js's icon for it is in the annotation layer but hidden; our pin shows.
      await page.waitForSelector(`.document-view:not([hidden]) .annotationLayer [data-annotation-id="${nativeId}"]`, { state: "attached" });
      await page.waitForSelector(".document-view:not([hidden]) .mark-pin");
      expect(await page.locator(`.document-view:not([hidden]) .annotationLayer [data-annotation-id="${nativeId}"]`).isVisible()).toBe(false);

      await openComments(page);
      const card = page.locator(".comment-card", { hasText: "Check this figure" });
      await card.waitFor();
      await expect(card.locator(".card-author").textContent()).resolves.toBe("Ada Reviewer");
      await card.getByRole("button", { name: "Delete" }).click();
      await card.getByRole("button", { name: "Confirm delete" }).click();
      await page.waitForFunction((id) => window.__tarvikE2E!.marks()!.marks.find((m) => m.id === id)?.deleted === true, taken.id);
      // Kept for the writer, which removes its annotation; the icon stays hidden meanwhile.
      expect(await page.locator(".document-view:not([hidden]) .mark-pin").count()).toBe(0);
      expect(await page.locator(`.document-view:not([hidden]) .annotationLayer [data-annotation-id="${nativeId}"]`).isVisible()).toBe(false);
    } finally {
      await close();
    }
  });
});

describe("a comment pin", () => {
  // The pin's bubble is a path in the pin's ink: no character, so no font (this machine has
  // no colour emoji font, and a character it lacks shows as a missing-glyph box).
  it("draws a filled bubble in the pin's ink, whatever fonts the machine has", async () => {
    const { page, close } = await start();
    try {
      await open(page, withComment());
      const pin = page.locator(".document-view:not([hidden]) .mark-pin").first();
      await pin.waitFor();
      expect(await pin.evaluate((el) => el.textContent)).toBe("");
      const png = (await pin.screenshot()).toString("base64");
      // The share of dark (ink) pixels in the pin's middle 12 × 12 pixels, and in its middle row.
      const ink = await page.evaluate(async (data) => {
        const image = new Image();
        image.src = `data:image/png;base64,${data}`;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = image.width;
        canvas.height = image.height;
        const context = canvas.getContext("2d")!;
        context.drawImage(image, 0, 0);
        const { data: px, width, height } = context.getImageData(0, 0, canvas.width, canvas.height);
        const dark = (x: number, y: number) => {
          const i = (y * width + x) * 4;
          return 0.299 * px[i] + 0.587 * px[i + 1] + 0.114 * px[i + 2] < 90;
        };
        const cx = Math.floor(width / 2);
        const cy = Math.floor(height / 2);
        let square = 0;
        for (let y = cy - 6; y < cy + 6; y++) for (let x = cx - 6; x < cx + 6; x++) if (dark(x, y)) square++;
        let row = 0;
        for (let x = cx - 5; x <= cx + 5; x++) if (dark(x, cy - 2)) row++;
        return { square: square / 144, row: row / 11 };
      }, png);
      // A filled shape, not a box's outline nor a glyph in colours of its own.
      expect(ink.square).toBeGreaterThan(0.4);
      expect(ink.row).toBeGreaterThan(0.8);
    } finally {
      await close();
    }
  });
});

describe("a PDF comment holding markup", () => {
  it("is shown as its text: no element, no handler runs", async () => {
    const { page, close } = await start();
    try {
      const hostile = "<img src=x onerror=window.__pwned=1> <b onclick=window.__pwned=2>bold</b> [go](javascript:window.__pwned=3)";
      await open(page, makeDocument([{ text: "Hostile comment page", annots: [`<< /Type /Annot /Subtype /Text /Rect [300 500 320 520] /Contents (${hostile}) /T (<i>Mallory</i>) >>`] }]));
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1, undefined, { timeout: 15_000 });
      await openComments(page);
      const card = page.locator(".comment-card").first();
      await card.waitFor();
      expect(await card.locator(".card-note").textContent()).toBe(hostile);
      expect(await card.locator(".card-author").textContent()).toBe("<i>Mallory</i>");
      expect(await card.locator("img, b, i, a, [onerror], [onclick]").count()).toBe(0);
      await card.click();
      expect(await page.evaluate(() => (window as unknown as { __pwned?: unknown }).__pwned)).toBeUndefined();
    } finally {
      await close();
    }
  });
});

describe("a card's context menu", () => {
  it("opens on right click, ContextMenu and Shift+F10, opens the AI panel from Ask AI, answers Share visibly, and closes on Escape", async () => {
    const { page, close } = await start();
    try {
      await open(page, withComment());
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1, undefined, { timeout: 15_000 });
      await openComments(page);
      const card = page.locator(".comment-card").first();
      const cardBox = (await card.boundingBox())!;
      await card.click({ button: "right", position: { x: 40, y: 12 } });
      const menu = page.getByRole("menu");
      await menu.waitFor();
      expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Ask AI", "Copy", "Share"]);
      // Styled as a menu: laid over the panel at the pointer, its entries one below the other.
      const layout = await menu.evaluate((el) => {
        const style = getComputedStyle(el);
        return {
          position: style.position,
          shadow: style.boxShadow !== "none",
          box: el.getBoundingClientRect().toJSON() as DOMRect,
          items: Array.from(el.children, (item) => item.getBoundingClientRect().toJSON() as DOMRect),
        };
      });
      expect(layout.position).toBe("fixed");
      expect(layout.shadow).toBe(true);
      expect(Math.abs(layout.box.left - (cardBox.x + 40))).toBeLessThanOrEqual(1);
      expect(Math.abs(layout.box.top - (cardBox.y + 12))).toBeLessThanOrEqual(1);
      for (let i = 1; i < layout.items.length; i++) {
        expect(layout.items[i].top).toBeGreaterThanOrEqual(layout.items[i - 1].bottom - 0.5);
        expect(layout.items[i].left).toBeCloseTo(layout.items[0].left, 0);
      }
      // Ask AI opens the AI panel about the comment, on its page.
      await menu.getByRole("menuitem", { name: "Ask AI" }).click();
      await page.locator(".ai-panel .ai-context-chip", { hasText: "p. 1: " }).waitFor({ timeout: 5000 });
      await page.locator(".ai-panel").getByRole("button", { name: "Close AI panel" }).click();
      expect(await page.getByRole("menu").count()).toBe(0);

      for (const key of ["Shift+F10", "ContextMenu"]) {
        await card.focus();
        await page.keyboard.press(key);
        await page.getByRole("menu").waitFor();
        // The first entry takes the focus, so the keyboard goes on from there.
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe("Ask AI");
        await page.keyboard.press("Escape");
        expect(await page.getByRole("menu").count()).toBe(0);
        // Escape closed the menu, not the panel.
        expect(await page.locator(".comments-panel").count()).toBe(1);
      }
      await card.click({ button: "right" });
      await page.getByRole("menuitem", { name: "Share" }).click();
      await page.getByRole("dialog", { name: "Share selection" }).waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("dialog", { name: "Share selection" }).waitFor({ state: "detached" });
    } finally {
      await close();
    }
  });
});

describe("the panel's editors", () => {
  // Each opens for typing: what is typed at once lands in it, not in the viewer's shortcuts.
  it("Reply, Edit and Note take the focus, so the keys typed at once are their text", async () => {
    const { page, close } = await start();
    try {
      await open(page, withComment());
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1, undefined, { timeout: 15_000 });
      await openComments(page);
      const panel = page.locator(".comments-panel");
      const card = page.locator(".comment-card").first();
      const tool = () => page.evaluate(() => window.__tarvikE2E!.marks()!.tool);
      const editors: [string, () => Promise<void>, string][] = [
        ["Reply", () => card.getByRole("button", { name: "Reply" }).click(), "Reply"],
        ["Edit", () => card.getByRole("button", { name: "Edit" }).click(), "Comment"],
        ["Note", () => panel.getByRole("button", { name: "Note", exact: true }).click(), "Note"],
      ];
      for (const [what, openEditor, field] of editors) {
        await openEditor();
        await page.keyboard.type("ht uv");
        expect(await panel.getByRole("textbox", { name: field, exact: true }).inputValue(), what).toMatch(/ht uv$/);
        expect(await tool(), what).toBe("select");
      }
    } finally {
      await close();
    }
  });
});

describe("notes", () => {
  it("stay in step with other views through window events", async () => {
    const { page, close } = await start();
    try {
      await page.evaluate(() => {
        const seen: unknown[] = [];
        (window as unknown as { __notesEvents: unknown[] }).__notesEvents = seen;
        window.addEventListener("quenlowpdf:answer-notes", (e) => seen.push((e as CustomEvent).detail));
      });
      await open(page, withComment());
      await openComments(page);
      await page.getByRole("combobox", { name: "View" }).selectOption("notes");
      await page.getByText("No notes yet").waitFor();
      // The panel announced its (empty) list after loading.
      const first = await page.waitForFunction(() => (window as unknown as { __notesEvents: { documentId: string; items: unknown[]; owner: string }[] }).__notesEvents[0]);
      const { documentId, owner } = (await first.jsonValue()) as { documentId: string; owner: string };
      expect(documentId).not.toBe("");
      // Another view sends its list: this one shows it.
      await page.evaluate((id) => {
        const note = { id: "n-1", documentId: id, title: "From another view", body: "Body (p. 1)", question: "", sourcePages: [1], kind: "answer", createdAt: 5, updatedAt: 5 };
        window.dispatchEvent(new CustomEvent("quenlowpdf:answer-notes", { detail: { documentId: id, items: [note], owner: "other-view" } }));
      }, documentId);
      await page.getByText("From another view").waitFor();
      // Another view asks: this one answers with its list, under its own owner.
      const answered = await page.evaluate(
        ([id, me]) => {
          const seen = (window as unknown as { __notesEvents: { owner: string; items: { title: string }[] }[] }).__notesEvents;
          const before = seen.length;
          window.dispatchEvent(new CustomEvent("quenlowpdf:answer-notes-request", { detail: { documentId: id, owner: "other-view" } }));
          return seen.slice(before).filter((e) => e.owner === me).map((e) => e.items.map((n) => n.title));
        },
        [documentId, owner] as const,
      );
      expect(answered).toEqual([["From another view"]]);
    } finally {
      await close();
    }
  });

  it("are edited, renamed and exported as Markdown; the Research Pack is exported, and a cancelled save says so", async () => {
    const { page, close } = await start();
    try {
      await open(page, withComment(), "Report.pdf");
      await openComments(page);
      const panel = page.locator(".comments-panel");
      await panel.getByRole("button", { name: "Note", exact: true }).click();
      await panel.getByRole("textbox", { name: "Note" }).fill("First thoughts");
      await panel.getByRole("button", { name: "Save", exact: true }).click();
      await page.locator(".note-card", { hasText: "First thoughts" }).click();
      await panel.getByRole("button", { name: "Edit", exact: true }).click();
      await panel.getByRole("textbox", { name: "Note" }).fill("Revised, see (p. 1)");
      await panel.getByRole("button", { name: "Save", exact: true }).click();
      await panel.getByRole("button", { name: "Rename", exact: true }).click();
      await expect(panel.getByRole("textbox", { name: "Note" }).count()).resolves.toBe(0);
      await panel.getByRole("textbox", { name: "Title" }).fill("A: the <title>?");
      await panel.getByRole("button", { name: "Save", exact: true }).click();
      await page.locator(".note-detail h4", { hasText: "A: the <title>?" }).waitFor();

      await saveDialog(page, { path: "/home/user/note.md" });
      await panel.getByRole("button", { name: "Export Markdown" }).click();
      await page.waitForFunction(() => (window as unknown as { __fakeDisk: Disk }).__fakeDisk.log.some((e) => e.command === "save_file"));
      await page.locator(".note-detail .panel-note", { hasText: "Saved." }).waitFor();
      expect(await savedNames(page)).toEqual(["A_ the _title__.md"]);
      const saved = await readText(page, "/home/user/note.md");
      expect(saved).toMatch(/^# A: the <title>\?\n\nRevised, see \(p\. 1\)\n\n---\n\nDocument: Report\.pdf\n\nCreated: \d{4}-\d\d-\d\dT[\d:.]+Z\n\nQuestion: \n\nSource pages: \(p\. 1\)\n$/);

      await panel.getByRole("button", { name: "←" }).click();
      await saveDialog(page, { path: "/home/user/pack.md" }, { cancel: true });
      await panel.getByRole("button", { name: "Export", exact: true }).click();
      await page.locator(".notes-pane .panel-note", { hasText: "Research Pack saved." }).waitFor();
      const pack = await readText(page, "/home/user/pack.md");
      expect(pack).toContain("# Research Pack: Report.pdf\n");
      expect(pack).toContain("## 1. A: the <title>?\n");
      expect(await savedNames(page)).toEqual(["A_ the _title__.md", "Report - Research Pack.md"]);
      await panel.getByRole("button", { name: "Export", exact: true }).click();
      await page.locator(".notes-pane .panel-note", { hasText: "Save cancelled." }).waitFor();
      await panel.getByRole("button", { name: "Share", exact: true }).last().click();
      const share = page.getByRole("dialog", { name: "Share selection" });
      expect(await share.locator(".share-text").textContent()).toContain("A: the <title>?");
      expect(await share.locator(".share-destinations a[data-destination=mail]").getAttribute("href")).toMatch(/^mailto:\?body=/);
    } finally {
      await close();
    }
  });
});

describe("the Collected marks export", () => {
  it("saves every collected mark, filtered out or not, as escaped Markdown in Tarvik marks.md", async () => {
    const { page, close } = await start();
    try {
      await open(page, makeDocument([{ text: "Collected page one" }, { text: "Collected page two" }]), "Marks_[draft].pdf");
      await page.evaluate(() => {
        window.__tarvikE2E!.marksCall("addComment", 0, [100, 700], "First *note*");
        window.__tarvikE2E!.marksCall("addComment", 1, [100, 700], "Second note");
      });
      await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 2);
      await page.evaluate(() => window.__tarvikE2E!.marksCall("flush"));
      await page.getByRole("tab", { name: "Library" }).click();
      await page.getByRole("button", { name: "List", exact: true }).click();
      await page.getByRole("checkbox", { name: "Marks_[draft].pdf" }).check();
      await page.getByRole("button", { name: "Library tools" }).click();
      await page.getByRole("menuitem", { name: "Collect marks" }).click();
      const dialog = page.getByRole("dialog", { name: "Collected marks" });
      await dialog.locator(".collected-status", { hasText: "2 / 2" }).waitFor();
      // A filter hides one; the export still has both.
      await dialog.getByRole("searchbox", { name: "Search marks" }).fill("second");
      await dialog.locator(".collected-status", { hasText: "1 / 2" }).waitFor();
      await saveDialog(page, { path: "/home/user/marks.md" });
      await dialog.getByRole("button", { name: "Export Markdown" }).click();
      await dialog.getByText("Marks exported.").waitFor();
      expect(await savedNames(page)).toEqual(["Tarvik marks.md"]);
      expect(await readText(page, "/home/user/marks.md")).toBe(
        ["# Collected marks", "", "## Marks\\_\\[draft\\].pdf · p. 1", "", "Comment · \\#ffd84d", "", "First \\*note\\*", "", "## Marks\\_\\[draft\\].pdf · p. 2", "", "Comment · \\#ffd84d", "", "Second note", ""].join("\n"),
      );
      await dialog.getByRole("button", { name: "Export Markdown" }).click();
      await dialog.getByText("Save cancelled.").waitFor();
    } finally {
      await close();
    }
  });
});
