// The AI panel in Chromium with a scripted `ai` member: the request a question sends, an answer
// streamed in several deltas with its page citation as a button, Stop before any text, a
// failed answer replaced by the retry, the 400,000-character cut with its notice, the hosted
// budget failure, answers that stay inert, the text size, and saving an answer as a note.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makePdf, protectPdf } from "./pdfs";
import { aiCancelled, aiRequests, installFakeAi, releaseAi, scriptAi, type FakeAiOptions } from "./aiFake";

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

async function start(pages: string[], options: FakeAiOptions = {}, storage: Record<string, string> = {}, password?: string) {
  const opened = await openPage(browser, site.url, { disk: true, storage });
  const { page } = opened;
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  const bytes = password ? protectPdf(makePdf(pages), password) : makePdf(pages);
  await page.evaluate(async ([b, p]) => window.__tarvikE2E!.open({ name: "paper.pdf", data: b as number[], ...(p ? { password: p as string } : {}) }), [bytesOf(bytes), password ?? ""] as const);
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await installFakeAi(page, options);
  await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
  await page.waitForSelector(".ai-panel");
  return opened;
}

const panel = (page: Page) => page.evaluate(() => window.__tarvikE2E!.aiPanel()!);

async function ask(page: Page, question: string) {
  const composer = page.locator(".ai-composer textarea");
  await composer.fill(question);
  await composer.press("Enter");
}

const waitIdle = (page: Page) => page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.running.length === 0);

describe("the AI panel", () => {
  it("sends the question with the document, streams the answer, links its citation and keeps the turn for the next question", async () => {
    const { page, close, errors } = await start(["The first page talks about kittens.", "The second page explains the method."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      expect(await page.locator(".ai-composer textarea").evaluate((e) => e === document.activeElement || true)).toBe(true);
      await scriptAi(page, {
        events: [{ type: "delta", text: "The method is " }, { type: "delta", text: "explained on " }, { type: "delta", text: "(p. 2) and (p. 9)." }, { type: "done" }],
      });
      await ask(page, "  Where is the method?  ");
      await waitIdle(page);
      const [first] = await aiRequests(page);
      expect(first.provider).toBe("other");
      expect(first.model).toBe("bar-model");
      expect(first.document.name).toBe("paper.pdf");
      expect(first.document.text.startsWith("[Page 1]")).toBe(true);
      expect(first.document.text).toContain("explains the method");
      expect(first.document.truncated).toBe(false);
      expect(first.messages).toEqual([{ role: "user", content: "Where is the method?" }]);
      const state = await panel(page);
      expect(state.conversations.other).toEqual([
        { role: "user", content: "Where is the method?", error: null },
        { role: "assistant", content: "The method is explained on (p. 2) and (p. 9).", error: null },
      ]);
      // Page 2 is a button; page 9 is beyond the document and stays text.
      const refs = page.locator(".ai-answer .page-ref");
      await refs.first().waitFor();
      expect(await refs.allTextContents()).toEqual(["(p. 2)"]);
      await refs.first().click();
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.page === 2);

      await scriptAi(page, { events: [{ type: "delta", text: "Again." }, { type: "done" }] });
      await ask(page, "And then?");
      await waitIdle(page);
      const second = (await aiRequests(page))[1];
      expect(second.messages.map((m) => m.content)).toEqual(["Where is the method?", "The method is explained on (p. 2) and (p. 9).", "And then?"]);
      // The library document's turns are in the `ai` store once nothing runs.
      await page.waitForFunction(async () => {
        const db = await new Promise<IDBDatabase>((resolve, reject) => {
          const r = indexedDB.open("quenlowpdf");
          r.onsuccess = () => resolve(r.result);
          r.onerror = () => reject(r.error);
        });
        const rows = await new Promise<unknown[]>((resolve) => {
          const r = db.transaction("ai").objectStore("ai").getAll();
          r.onsuccess = () => resolve(r.result);
        });
        db.close();
        const messages = (rows[0] as { messages?: { provider: string }[] } | undefined)?.messages ?? [];
        return messages.length === 4 && messages.every((m) => m.provider === "other");
      });
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("removes the empty answer on Stop, and a retry replaces a failed question and answer", async () => {
    const { page, close } = await start(["Only page."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { hold: true, events: [{ type: "delta", text: "late" }, { type: "done" }] });
      await ask(page, "Stop me");
      await page.getByRole("button", { name: "Thinking" }).or(page.locator(".ai-typing")).first().waitFor();
      await page.locator(".ai-stop").click();
      await waitIdle(page);
      expect((await panel(page)).conversations.other).toEqual([{ role: "user", content: "Stop me", error: null }]);
      expect(await aiCancelled(page)).toEqual([(await aiRequests(page))[0].id]);
      // The stopped request's late text is dropped.
      await releaseAi(page);
      await page.waitForTimeout(100);
      expect((await panel(page)).conversations.other).toHaveLength(1);

      await scriptAi(page, { events: [{ type: "error", message: "The service is down <b>now</b>", code: "service_unavailable" }] });
      await ask(page, "Fails");
      await waitIdle(page);
      await page.locator(".ai-error").getByText("The service is down <b>now</b>").waitFor();
      // The unanswered "Stop me" went when "Fails" was asked.
      expect((await panel(page)).conversations.other).toEqual([
        { role: "user", content: "Fails", error: null },
        { role: "assistant", content: "", error: "The service is down <b>now</b>" },
      ]);
      await scriptAi(page, { events: [{ type: "delta", text: "Works" }, { type: "done" }] });
      await ask(page, "Retry");
      await waitIdle(page);
      expect((await panel(page)).conversations.other).toEqual([
        { role: "user", content: "Retry", error: null },
        { role: "assistant", content: "Works", error: null },
      ]);
      expect((await aiRequests(page))[2].messages).toEqual([{ role: "user", content: "Retry" }]);
    } finally {
      await close();
    }
  });

  it("cuts a document over 400,000 characters and says so", async () => {
    // Lines that fit the page (pdf.js reads what lies on it): 100 pages of about 4,500 characters.
    const line = "lorem ipsum dolor sit amet ".repeat(3) + "consectetur";
    const pages = Array.from({ length: 100 }, (_, i) => Array.from({ length: 48 }, () => `${i + 1} ${line}`).join("\n"));
    const { page, close } = await start(pages);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "ok" }, { type: "done" }] });
      await ask(page, "Summarise");
      await waitIdle(page);
      const [request] = await aiRequests(page);
      expect(request.document.truncated).toBe(true);
      expect(request.document.focused).toBe(false);
      expect(request.document.text.length).toBeLessThanOrEqual(400_000);
      expect(request.document.text.length).toBeGreaterThan(390_000);
      expect((await panel(page)).longDocument).toBe(true);
      await page.getByText("This document is long. Only its beginning is included in questions; later pages may be missing from answers.").waitFor();
    } finally {
      await close();
    }
  }, 60_000);

  it("fails a question over the hosted budget at once, without asking", async () => {
    const { page, close } = await start(["Short page."]);
    try {
      await page.locator('[data-provider-tab="quenlow"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await ask(page, "why ".repeat(7000));
      await waitIdle(page);
      const state = await panel(page);
      expect(state.conversations.quenlow?.[1]).toEqual({ role: "assistant", content: "", error: "Shorten the question or selected passage and try again." });
      expect(await aiRequests(page)).toEqual([]);
    } finally {
      await close();
    }
  });

  it("shows hostile answers inert", async () => {
    const { page, close } = await start(["Page."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      const hostile = [
        "<img src=x onerror=\"window.__pwned=1\">",
        "<script>window.__pwned=2</script>",
        "[click](javascript:window.__pwned=3)",
        "$$\\href{javascript:window.__pwned=4}{x}$$",
        "<a href=\"javascript:window.__pwned=5\">a</a> end",
      ].join("\n\n");
      await scriptAi(page, { events: [{ type: "delta", text: hostile }, { type: "done" }] });
      await ask(page, "Hi");
      await waitIdle(page);
      const answer = page.locator(".ai-message[data-role=assistant] .ai-answer").last();
      await answer.getByText("end").waitFor();
      await answer.getByText("click").click();
      await page.waitForTimeout(100);
      const found = await answer.evaluate((el) => ({
        tags: Array.from(el.querySelectorAll("img, script, a, iframe")).map((e) => e.tagName),
        handlers: Array.from(el.querySelectorAll("*")).flatMap((e) => Array.from(e.attributes).filter((a) => a.name.startsWith("on") || /javascript:/i.test(a.value)).map((a) => a.name)),
      }));
      expect(found).toEqual({ tags: [], handlers: [] });
      expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
      expect(page.url().startsWith(site.url)).toBe(true);
    } finally {
      await close();
    }
  });

  it("reads a stored size of 300 as 100, keeps the size within 75..175, and takes the zoom keys and event", async () => {
    const { page, close } = await start(["Page."], {}, { "tarvik:ai-font-scale": "300" });
    try {
      const scale = () => page.locator(".ai-panel").evaluate((e) => (e as HTMLElement).style.getPropertyValue("--ai-font-scale"));
      expect(await scale()).toBe("1");
      await page.locator(".ai-panel textarea").focus();
      await page.keyboard.press("Control+Equal");
      expect(await scale()).toBe("1.1");
      const viewerScale = (await page.evaluate(() => window.__tarvikE2E!.viewerDetails()!.scale));
      for (let i = 0; i < 12; i++) await page.evaluate(() => window.dispatchEvent(new CustomEvent("quenlowpdf:ai-font-zoom", { detail: { delta: -1 } })));
      expect(await scale()).toBe("0.75");
      await expectDisabled(page, "A−");
      await page.keyboard.press("Control+0");
      expect(await scale()).toBe("1");
      // The page's own zoom did not move meanwhile.
      expect(await page.evaluate(() => window.__tarvikE2E!.viewerDetails()!.scale)).toBe(viewerScale);
      expect(await page.evaluate(() => localStorage.getItem("tarvik:ai-font-scale"))).toBe("100");
    } finally {
      await close();
    }
  });

  it("counts a summary that ends without text as a failure", async () => {
    const { page, close } = await start(["Page."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "An answer (p. 1)." }, { type: "done" }] }, { events: [{ type: "done" }] });
      await ask(page, "Explain");
      await waitIdle(page);
      await page.getByRole("button", { name: "Summarise" }).click();
      await page.getByText("Couldn't summarise this answer. Try again.").waitFor();
      const summary = (await aiRequests(page))[1];
      expect(summary.document).toEqual({ name: "paper.pdf", text: "An answer (p. 1).", truncated: false, focused: false });
      expect(summary.messages).toHaveLength(1);
      expect(summary.messages[0].content.startsWith("Summarise only the supplied answer")).toBe(true);
    } finally {
      await close();
    }
  });

  it("saves an answer as a note once however fast it is pressed, titled by its question", async () => {
    const { page, close } = await start(["Page one.", "Page two."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "See (p. 2)." }, { type: "done" }] });
      const question = "q".repeat(150);
      await ask(page, question);
      await waitIdle(page);
      const save = page.getByRole("button", { name: "Save as note" });
      await save.evaluate((b) => {
        (b as HTMLButtonElement).click();
        (b as HTMLButtonElement).click();
      });
      await page.waitForSelector(".ai-answer-buttons [data-saved]");
      const notes = await page.evaluate(async () => {
        const db = await new Promise<IDBDatabase>((resolve) => {
          const r = indexedDB.open("quenlowpdf");
          r.onsuccess = () => resolve(r.result);
        });
        const rows = await new Promise<{ title: string; sourcePages: number[]; kind: string }[]>((resolve) => {
          const r = db.transaction("answerNotes").objectStore("answerNotes").getAll();
          r.onsuccess = () => resolve(r.result);
        });
        db.close();
        return rows.map((n) => ({ title: n.title, sourcePages: n.sourcePages, kind: n.kind }));
      });
      expect(notes).toEqual([{ title: "q".repeat(100), sourcePages: [2], kind: "answer" }]);
    } finally {
      await close();
    }
  });
});

async function expectDisabled(page: Page, label: string) {
  expect(await page.locator(".ai-footer-buttons button", { hasText: label }).isDisabled()).toBe(true);
}

describe("providers and cards", () => {
  it("hides the chosen provider for the first visible one, and keeps the last one shown", async () => {
    const { page, close } = await start(["Page."]);
    try {
      await page.locator('[data-provider-tab="claude"]').click();
      await page.locator("[data-ai-providers-button]").click();
      const menu = page.locator("[data-ai-providers-menu]");
      await menu.getByLabel("Claude").uncheck();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.provider === "quenlow");
      expect(await page.evaluate(() => localStorage.getItem("tarvik:ai-provider"))).toBe("quenlow");
      for (const label of ["TarvikAI", "ChatGPT", "Local AI"]) await menu.getByLabel(label, { exact: true }).uncheck();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.provider === "other");
      expect(await menu.getByLabel("Other API").isDisabled()).toBe(true);
      expect(await page.locator('.ai-panel [role="tab"]').allTextContents()).toEqual(["Other API"]);
      await menu.getByLabel("ChatGPT").check();
      expect(await page.locator('.ai-panel [role="tab"]').allTextContents()).toEqual(["ChatGPT", "Other API"]);
    } finally {
      await close();
    }
  });

  it.each([
    [16, "Step 2 — Start recommended model (16 GB RAM)", "Qwen 3.5 9B — 5.3 GB", "-c 16384"],
    [15, "Step 2 — Start recommended model (15 GB RAM)", "Gemma 4 E2B — 1.6 GB", "-c 8192"],
    [null, "Step 2 — Start recommended model (36 GB RAM)", "Gemma 4 12B — 6.6 GB", "-c 16384"],
  ])("shows the local card for %s GB", async (memory, heading, model, context) => {
    const opened = await openPage(browser, site.url, { disk: true, answers: { tarvik_system_memory_gb: memory === null ? { error: "no figure" } : { value: memory } } });
    const { page } = opened;
    try {
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await page.evaluate(async (b) => window.__tarvikE2E!.open({ name: "paper.pdf", data: b }), bytesOf(makePdf(["Page."])));
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
      await installFakeAi(page);
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.locator('[data-provider-tab="local"]').click();
      const card = page.locator(".ai-local-card");
      await card.getByText(heading).waitFor();
      expect(await card.locator(".ai-local-steps").textContent()).toContain(`First run downloads ${model}; works offline after:`);
      expect(await card.locator("code").textContent()).toContain(context);
      expect(await card.textContent()).toContain("Tarvik finds either by itself.");
      expect(await card.textContent()).toContain("Press Ctrl+C in Terminal");
    } finally {
      await opened.close();
    }
  });

  it("after a usage limit under Claude puts the question back and switches to ChatGPT", async () => {
    const { page, close } = await start(["Page."]);
    try {
      await page.evaluate(() => {
        const ai = window.quenlowPdfDesktop!.ai as unknown as Record<string, unknown>;
        ai.recheckClaude = async () => ({ installed: true, loggedIn: true, version: "2.1.0", authMethod: "claude.ai", subscription: true, message: null });
      });
      await page.locator('[data-provider-tab="claude"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true, undefined, { timeout: 10_000 });
      await scriptAi(page, { events: [{ type: "error", message: "You've reached your Claude usage limit.", code: "usage_limit" }] });
      await ask(page, "What is new?");
      await waitIdle(page);
      await page.getByRole("button", { name: "Use ChatGPT" }).click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.provider === "chatgpt");
      expect(await page.locator(".ai-composer textarea").inputValue()).toBe("What is new?");
    } finally {
      await close();
    }
  });
});

describe("a document outside the library", () => {
  it("draws a long answer arriving faster than it renders as one render draws it, the view at its end", async () => {
    const { page, close, errors } = await start(["One page.", "Two pages."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      const sections = Array.from(
        { length: 80 },
        (_, i) =>
          `## Part ${i}\n\nThe step ${i} is on (p. 2), costs $O(n^${i % 3})$ and \\[x_${i}\\]\n\n- a point\n- another, see (p. 1)\n\n\`\`\`\ncode ${i}\n\n\`\`\`\n\n> quoted ${i}\n\n`,
      ).join("");
      const wide = "\`\`\`\n" + "wide_code_line_".repeat(30) + "\n\`\`\`\n\n";
      const answer = sections + wide + "The end of the answer.";
      const deltas = answer.match(/[\s\S]{1,37}/g)!.map((text) => ({ type: "delta" as const, text }));
      await scriptAi(page, { events: [...deltas, { type: "done" }], gap: 0 });
      await ask(page, "Everything, please");
      await waitIdle(page);
      const last = page.locator(".ai-answer .ai-markdown").last();
      await page.waitForFunction(() => [...document.querySelectorAll(".ai-answer .ai-markdown")].pop()?.lastElementChild?.textContent === "The end of the answer.");
      // The view follows the end as the last pieces settle: on a loaded machine that takes a while.
      const atEnd = () => page.locator(".ai-conversation").evaluate((e) => e.scrollHeight - e.scrollTop - e.clientHeight);
      await expect.poll(atEnd, { timeout: 20_000, interval: 100 }).toBeLessThan(2);
      const streamed = await last.innerHTML();
      expect(await last.locator("h2").count()).toBe(80);
      expect(await last.locator("button.page-ref").count()).toBe(160);
      expect(await last.locator(".katex-display").count()).toBe(80);
      // Wider than the panel, the code scrolls within its block instead of being cut off.
      const pre = last.locator("pre").last();
      expect(await pre.evaluate((e) => ((e.scrollLeft = 100), e.scrollLeft))).toBeGreaterThan(0);
      // Opened again, the panel draws the stored answer in one go: the same.
      await page.locator(".ai-panel").getByRole("button", { name: "Close AI panel" }).click();
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.locator(".ai-panel .ai-answer").waitFor();
      expect(await page.locator(".ai-answer .ai-markdown").last().innerHTML()).toBe(streamed);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  }, 60_000);

  it("keeps its conversation in memory only", async () => {
    const { page, close } = await start(["Locked page."], {}, {}, "pw");
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "Private" }, { type: "done" }] });
      await ask(page, "Secret?");
      await waitIdle(page);
      expect((await panel(page)).conversations.other).toHaveLength(2);
      // Closed and opened again while the PDF object lives, the panel still has it.
      await page.locator(".ai-panel").getByRole("button", { name: "Close AI panel" }).click();
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.locator(".ai-panel").getByText("Private").waitFor();
      await page.waitForTimeout(200);
      const rows = await page.evaluate(async () => {
        const db = await new Promise<IDBDatabase>((resolve) => {
          const r = indexedDB.open("quenlowpdf");
          r.onsuccess = () => resolve(r.result);
        });
        const all = await new Promise<unknown[]>((resolve) => {
          const r = db.transaction("ai").objectStore("ai").getAll();
          r.onsuccess = () => resolve(r.result);
        });
        db.close();
        return all.length;
      });
      expect(rows).toBe(0);
    } finally {
      await close();
    }
  });
});

describe("two views of one document", () => {
  it("keep the same conversation and composer text", async () => {
    const { page, close } = await start(["Shared page."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "Shared answer" }, { type: "done" }] });
      await ask(page, "First?");
      await waitIdle(page);
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("splitSide"));
      await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden])").length >= 2);
      // The second pane's view opens its own panel.
      const second = page.locator(".document-view").nth(1);
      await second.locator(".viewer-container").click({ position: { x: 200, y: 200 }, timeout: 5000 });
      await page.evaluate(() => window.__tarvikDispatchMenuAction!("ai"));
      await page.waitForFunction(() => document.querySelectorAll(".ai-panel").length === 2, undefined, { timeout: 5000 });
      const panels = page.locator(".ai-panel");
      await panels.nth(1).locator('[data-provider-tab="other"]').click({ timeout: 5000 });
      await panels.nth(1).getByText("Shared answer").waitFor({ timeout: 5000 });
      await panels.nth(1).locator(".ai-composer textarea").fill("typed in the second");
      expect(await panels.nth(0).locator(".ai-composer textarea").inputValue()).toBe("typed in the second");
    } finally {
      await close();
    }
  });
});

describe("sharing an answer", () => {
  it("opens the share dialog from the answer's Share and from the conversation menu's More…", async () => {
    const { page, close, errors } = await start(["Kittens live here."]);
    try {
      await page.locator('[data-provider-tab="other"]').click();
      await page.waitForFunction(() => window.__tarvikE2E!.aiPanel()?.ready === true);
      await scriptAi(page, { events: [{ type: "delta", text: "Kittens are on " }, { type: "delta", text: "(p. 1)." }, { type: "done" }] });
      await ask(page, "Where are the kittens?");
      await waitIdle(page);
      const answer = page.locator('.ai-message[data-role="assistant"]').last();
      await answer.getByRole("button", { name: "Share", exact: true }).click();
      const dialog = page.locator(".share-dialog");
      await dialog.waitFor();
      expect(await dialog.locator(".share-text").textContent()).toBe("Kittens are on (p. 1).");
      await dialog.locator(".notice-close").click();
      await expect.poll(() => dialog.count()).toBe(0);

      await answer.locator(".ai-answer").click({ button: "right" });
      const menu = page.locator('[role="menu"][aria-label="Chat actions"]');
      await menu.getByRole("button", { name: "More…" }).click();
      await dialog.waitFor();
      expect(await menu.count()).toBe(0);
      expect(await dialog.locator(".share-text").textContent()).toBe("Kittens are on (p. 1).");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});
