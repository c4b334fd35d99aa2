// Assistant actions on the open document in Chromium: a redaction preview stays out of what a
// save writes, one Ctrl+Z takes back a whole batch (its revision and its marks), an answer's
// actions the question did not ask for wait on the held card until Apply, and the action card.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
import { annotationCounts, bytesOf, makePdf } from "./pdfs";
import { aiRequests, installFakeAi, scriptAi } from "./aiFake";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
const folder = mkdtempSync(join(tmpdir(), "tarvik-assistant-"));

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(folder, { recursive: true, force: true });
});

const PAGES = ["Revenue grew by twelve percent this year.\nThe secret code word is marmalade.", "The second page explains the method.", "The third page ends the report."];
const original = makePdf(PAGES);

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  const { page } = opened;
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(async (b) => window.__tarvikE2E!.open({ name: "report.pdf", data: b }), bytesOf(original));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  return opened;
}

const live = (page: Page) => page.evaluate(() => window.__tarvikE2E!.marks()!.marks.filter((m) => !m.deleted));
const saved = async (page: Page, name: string) => {
  const bytes = (await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!;
  const path = join(folder, name);
  writeFileSync(path, Buffer.from(bytes));
  return path;
};

describe("assistant actions", () => {
  it("keeps a redaction preview out of the saved PDF while a highlight of the same batch is written", async () => {
    const { page, close, errors } = await start();
    try {
      const result = await page.evaluate(() =>
        window.__tarvikE2E!.assistant([
          { tool: "redact", quote: "marmalade" },
          { tool: "annotate", kind: "comment", quote: "Revenue grew", comment: "Check the figure" },
        ]),
      );
      expect(result!.summary).toBe("Added 1 comment · Redacted 1 item (preview)");
      expect(result!.redactRegions).toHaveLength(1);
      const marks = await live(page);
      expect(marks.map((m) => [m.type, m.color, m.note]).sort()).toEqual([
        ["comment", "#ffd84d", "Check the figure"],
        ["rectangle", "#000000", "Redacted (preview)"],
      ]);
      // Shown black on the page.
      await expect.poll(() => page.locator('.document-view:not([hidden]) .mark-rectangle rect[fill="#000000"]').count()).toBe(1);
      const counts = annotationCounts(await saved(page, "redacted.pdf"));
      expect(counts.Square ?? 0).toBe(0);
      expect(counts.Text ?? 0).toBeGreaterThanOrEqual(1);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("takes back a batch with a page revision and marks with one Ctrl+Z", async () => {
    const { page, close, errors } = await start();
    try {
      const result = await page.evaluate(() =>
        window.__tarvikE2E!.assistant([
          { tool: "manage_pages", action: "delete", pages: [3] },
          { tool: "annotate", kind: "highlight", quote: "second page explains", color: "green" },
          { tool: "annotate", kind: "highlight", quote: "Revenue grew", color: "green" },
        ]),
      );
      expect(result!.summary).toBe("Deleted page 3 · Highlighted 2 passages");
      expect(result!.undo).toBe(true);
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.pageCount === 2);
      expect(await live(page)).toHaveLength(2);
      expect(await page.evaluate(() => window.__tarvikE2E!.history())).toMatchObject({ length: 1, position: 1 });
      await page.locator(".document-view:not([hidden]) .page").first().click({ position: { x: 5, y: 5 } });
      await page.keyboard.press("Control+z");
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.pageCount === 3);
      await expect.poll(async () => (await live(page)).length).toBe(0);
      expect(await page.evaluate(() => window.__tarvikE2E!.history())).toMatchObject({ position: 0 });
      expect(Buffer.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!).equals(Buffer.from(original))).toBe(true);
      // The batch's own undo now finds nothing newer of its own to take back.
      expect(await page.evaluate(() => window.__tarvikE2E!.assistantUndo())).toBe(false);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("holds an answer's page deletion for a question, applies it on Apply, and its card's Undo restores the page", async () => {
    const { page, close, errors } = await start();
    try {
      await installFakeAi(page);
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.waitForSelector(".ai-panel");
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, {
        events: [{ type: "delta", text: 'It is a short report (p. 1).\n<tarvik_actions>[{"tool":"manage_pages","action":"delete","pages":[2]}]</tarvik_actions>' }, { type: "done" }],
      });
      const composer = page.locator(".ai-composer textarea");
      await composer.fill("What is this document about?");
      await composer.press("Enter");
      await page.locator(".ai-held-card").waitFor();
      expect(await page.evaluate(() => window.__tarvikE2E!.aiPanel()!.held)).toBe(1);
      expect(await page.evaluate(() => window.__tarvikE2E!.viewerDetails()?.pageCount)).toBe(3);
      await page.locator(".ai-held-card button", { hasText: "Apply" }).click();
      await page.locator(".ai-action-card").waitFor();
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.pageCount === 2);
      expect(await page.locator(".ai-action-card [role=status]").textContent()).toContain("Deleted page 2");
      expect(await page.locator(".ai-held-card").count()).toBe(0);
      await page.locator(".ai-action-card button", { hasText: "Undo" }).click();
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.pageCount === 3);
      await expect.poll(() => page.locator(".ai-action-card [role=status]").textContent()).toContain("Undone");
      // "Undo" asks no assistant: the executor answers, here with nothing left to undo.
      await composer.fill("Undo");
      await composer.press("Enter");
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()!.conversations.other?.length === 4 && window.__tarvikE2E!.aiPanel()!.running.length === 0);
      const last = (await page.evaluate(() => window.__tarvikE2E!.aiPanel()!.conversations.other!))[3];
      expect(last.content).toBe("There are no recent PDF changes to undo.");
      expect(await aiRequests(page)).toHaveLength(1);
      // With the Comments panel open beside it, neither covers the other.
      await page.evaluate(() => window.__tarvikE2E!.action("comments"));
      await page.locator(".comments-panel").waitFor();
      const [ai, comments] = [(await page.locator(".ai-panel").boundingBox())!, (await page.locator(".comments-panel").boundingBox())!];
      expect(ai.x + ai.width).toBeLessThanOrEqual(comments.x + 1);
      expect(ai.width).toBeGreaterThan(200);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("loads a text file into the composer and types and sends a demo prompt", async () => {
    const { page, close, errors } = await start();
    try {
      await installFakeAi(page);
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.waitForSelector(".ai-panel");
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      const file = page.locator('.ai-footer input[type="file"]');
      const composer = page.locator(".ai-composer textarea");
      await file.setInputFiles({ name: "blank.txt", mimeType: "text/plain", buffer: Buffer.from("  \n\t ") });
      await page.waitForTimeout(100);
      expect(await composer.inputValue()).toBe("");
      await file.setInputFiles({ name: "me.txt", mimeType: "text/plain", buffer: Buffer.from("Name: Ada Lovelace\n") });
      await expect.poll(() => composer.inputValue()).toBe("Fill this form with my information:\n\nName: Ada Lovelace");
      await composer.fill("About me");
      await file.setInputFiles({ name: "more.csv", mimeType: "text/csv", buffer: Buffer.from("city,London") });
      await expect.poll(() => composer.inputValue()).toBe("About me\n\ncity,London");
      await composer.fill("");
      await scriptAi(page, { events: [{ type: "delta", text: "Kittens (p. 1)." }, { type: "done" }] });
      await page.evaluate(() => window.dispatchEvent(new CustomEvent("quenlowpdf:demo-prompt", { detail: { prompt: "What does page one say about revenue?", provider: "other" } })));
      await expect.poll(async () => (await aiRequests(page)).length, { timeout: 5_000 }).toBe(1);
      expect((await aiRequests(page))[0].messages).toEqual([{ role: "user", content: "What does page one say about revenue?" }]);
      // The conversation's own menu on the answer: copy, notes, share links, text size.
      await page.locator('.ai-message[data-role="assistant"]').last().waitFor();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()!.running.length === 0);
      await page.locator('.ai-message[data-role="assistant"] .ai-answer').last().click({ button: "right" });
      const menu = page.locator('[role="menu"][aria-label="Chat actions"]');
      await menu.waitFor();
      expect(await menu.getByRole("menuitem").allTextContents()).toEqual(["Copy answer Ctrl+C", "Add to notes"]);
      expect(await menu.locator('[aria-label="Share destinations"] a').first().getAttribute("href")).toContain("Kittens");
      await page.keyboard.press("Escape");
      await expect.poll(() => menu.count()).toBe(0);
      await page.locator('.ai-message[data-role="assistant"] .ai-answer').last().click({ button: "right" });
      await menu.getByRole("menuitem", { name: "Add to notes" }).click();
      await page.getByText("Answer added to notes.").waitFor();
      expect(await menu.count()).toBe(0);
      // Ctrl+C with a selection inside the conversation copies it.
      await page.evaluate(() => {
        const answer = Array.from(document.querySelectorAll('.ai-message[data-role="assistant"] .ai-answer')).pop()!;
        const range = document.createRange();
        range.selectNodeContents(answer);
        const sel = window.getSelection()!;
        sel.removeAllRanges();
        sel.addRange(range);
        (document.activeElement as HTMLElement | null)?.blur();
      });
      await page.keyboard.press("Control+c");
      await page.getByText("Copied to clipboard.").waitFor();
      // The connection card folds; the choice is kept under tarvik:ai-card-collapsed.
      const card = page.locator(".ai-card", { hasText: "Other API" }).first();
      await card.getByRole("button", { name: "Hide" }).click();
      expect(await card.getAttribute("data-collapsed")).toBe("true");
      expect(await card.textContent()).not.toContain("Document text is sent only when you ask.");
      expect(await page.evaluate(() => localStorage.getItem("tarvik:ai-card-collapsed"))).toBe('{"other":true}');
      await card.getByRole("button", { name: "Show" }).click();
      expect(await card.textContent()).toContain("Document text is sent only when you ask.");
      // "Edit connection" opens the connection form in the card; Cancel leaves it.
      await card.getByRole("button", { name: "Edit connection" }).click();
      await page.locator(".ai-card .settings-other-ai").waitFor();
      await page.locator(".ai-card .settings-other-ai").getByRole("button", { name: "Cancel" }).click();
      await expect.poll(() => page.locator(".ai-card .settings-other-ai").count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

// The path from an answer's redaction previews to a removed, verified copy.
describe("Permanent Redact… on an action card", () => {
  const pdftotext = (bytes: Uint8Array) => {
    const path = join(folder, "copy.pdf");
    writeFileSync(path, bytes);
    const r = spawnSync("pdftotext", [path, "-"], { encoding: "utf8" });
    if (r.error) throw new Error(`pdftotext could not run (Debian package poppler-utils): ${r.error.message}`);
    return r.stdout;
  };
  const redaction = (page: Page) => page.evaluate(() => window.__tarvikE2E!.redaction());

  it("opens the answer's previews as marks in the redaction workspace and saves a verified copy without them", async () => {
    const { page, close, errors } = await openPage(browser, site.url, { disk: true });
    try {
      await page.setViewportSize({ width: 1340, height: 900 });
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      // From the (fake) disk, so that the copy is saved beside it.
      await page.evaluate(async (b) => {
        window.__fakeDisk.put("/docs/report.pdf", b);
        window.__fakeDisk.queueOpen(["/docs/report.pdf"]);
        await window.__tarvikOnNativeOpenFile!();
        await window.__tarvikE2E!.settle();
      }, bytesOf(original));
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
      await installFakeAi(page);
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.waitForSelector(".ai-panel");
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true, undefined, { timeout: 30_000 });
      await scriptAi(page, {
        events: [
          { type: "delta", text: '<tarvik_actions>[{"tool":"redact","page":1,"quote":"marmalade"},{"tool":"redact","page":3,"quote":"ends the"}]</tarvik_actions>' },
          { type: "delta", text: "I blacked out the code word (p. 1) and a phrase (p. 3)." },
          { type: "done" },
        ],
      });
      const composer = page.locator(".ai-composer textarea");
      await composer.fill("Black out the secret code word.");
      await composer.press("Enter");
      // The previews: black on the page, out of the document's bytes.
      const card = page.locator(".ai-action-card");
      await card.waitFor({ timeout: 30_000 });
      expect(await card.locator("[role=status]").textContent()).toContain("Redacted 2 items (preview)");
      await expect.poll(() => page.locator('.document-view:not([hidden]) .mark-rectangle rect[fill="#000000"]').count(), { timeout: 20_000 }).toBeGreaterThanOrEqual(1);
      const previews = (await live(page)).filter((m) => m.note === "Redacted (preview)");
      expect(previews.map((m) => m.page).sort()).toEqual([0, 2]);

      await card.getByRole("button", { name: "Permanent Redact…" }).click();
      const dialog = page.getByRole("dialog", { name: "Redact PDF" });
      await dialog.waitFor({ timeout: 30_000 });
      await expect.poll(async () => (await redaction(page)).state, { timeout: 30_000 }).toBe("marking");
      const marks = (await redaction(page)).marks;
      // One mark per preview, made of the words it covers: the preview's box reaches the line
      // above, whose letters a mark would take with it.
      expect(marks.map((m) => [m.page, m.text])).toEqual([
        [1, "marmalade."],
        [3, "ends the"],
      ]);
      // Find and mark leaves out what the marks cover.
      const find = dialog.getByRole("searchbox", { name: "Find text to redact" });
      await find.fill("code word");
      await expect.poll(async () => (await redaction(page)).matches, { timeout: 10_000 }).toBe(1);
      await find.fill("marmalade");
      await expect.poll(async () => (await redaction(page)).matches, { timeout: 10_000 }).toBe(0);
      await find.fill("");
      await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/report - redacted.pdf" }));
      await dialog.getByRole("button", { name: "Apply redactions" }).click();
      await dialog.getByRole("button", { name: "Apply and save copy" }).click();
      await expect
        .poll(async () => {
          const s = await redaction(page);
          return s.state === "result" || (s.state === "marking" && s.notice !== "") ? s : null;
        }, { timeout: 60_000, interval: 100 })
        .toMatchObject({ state: "result", proof: { verdict: "verified" }, saved: "report - redacted.pdf" });
      const text = pdftotext(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/report - redacted.pdf")))!));
      expect(text).not.toContain("marmalade");
      expect(text).not.toMatch(/ends\s+the/);
      for (const kept of ["Revenue grew by twelve percent", "The secret code word is", "The second page explains the method.", "report."]) expect(text).toContain(kept);
      // The document itself is unchanged, the previews still on it.
      expect(Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/report.pdf")))!)).toEqual(original);
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached", timeout: 20_000 });
      expect((await live(page)).filter((m) => m.note === "Redacted (preview)")).toHaveLength(2);

      // Undone, the card offers neither.
      await card.getByRole("button", { name: "Undo" }).click();
      await expect.poll(() => card.locator("[role=status]").textContent(), { timeout: 20_000 }).toContain("Undone");
      expect(await card.getByRole("button", { name: "Permanent Redact…" }).count()).toBe(0);
      expect(await card.getByRole("button", { name: "Undo" }).count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
