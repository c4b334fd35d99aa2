// The shared area selector and the area converter in Chromium: short drags, drags that start
// off the page, scrolling during a drag, clamping at the page's visible edge; the converter's
// 100,000-character cap, an empty answer, Stop, and the start on "Other API" from the status.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launch, openPage, serve } from "./harness";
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

async function start(storage: Record<string, string> = {}) {
  const opened = await openPage(browser, site.url, { disk: true, storage });
  const { page } = opened;
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(async (b) => window.__tarvikE2E!.open({ name: "area.pdf", data: b }), bytesOf(makePdf(["First page text.", "Second page text.", "Third page."])));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  return opened;
}

const surface = async (page: Page, n = 1) => (await page.locator(`.document-view:not([hidden]) .page[data-page-number="${n}"] canvas`).boundingBox())!;
const capture = (page: Page) => page.evaluate(() => window.__tarvikE2E!.areaCapture()!);
const arm = (page: Page, mode: string) => page.evaluate((m) => window.__tarvikE2E!.viewerCall("armCapture", m), mode);

async function drag(page: Page, from: [number, number], to: [number, number], between?: () => Promise<void>) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2, { steps: 2 });
  await between?.();
  await page.mouse.move(to[0], to[1], { steps: 3 });
  await page.mouse.up();
}

describe("the area selector", () => {
  it("captures nothing for short drags, off-page starts and scrolls, and clamps to the page's visible edge", async () => {
    const { page, close, errors } = await start();
    try {
      await arm(page, "table");
      await page.locator('[role="application"][aria-label="Select table area"]').waitFor();
      const box = await surface(page);
      // 3 pixels in one direction, then in the other.
      await drag(page, [box.x + 50, box.y + 50], [box.x + 53, box.y + 150]);
      await drag(page, [box.x + 50, box.y + 50], [box.x + 150, box.y + 53]);
      expect((await capture(page)).tableArea).toBeNull();
      // A start left of the page's surface does nothing.
      await drag(page, [box.x - 20, box.y + 50], [box.x + 150, box.y + 150]);
      expect((await capture(page)).tableArea).toBeNull();
      // A scroll during the drag drops it.
      await drag(page, [box.x + 50, box.y + 50], [box.x + 150, box.y + 150], async () => {
        const moved = await page.evaluate(() => {
          let scroller = document.querySelector(".document-view:not([hidden]) .page")!.parentElement;
          while (scroller && !(scroller.scrollHeight > scroller.clientHeight && getComputedStyle(scroller).overflowY !== "visible")) scroller = scroller.parentElement;
          const before = scroller!.scrollTop;
          scroller!.scrollTop += 60;
          return scroller!.scrollTop - before;
        });
        expect(moved).toBeGreaterThan(0);
        await page.waitForTimeout(50);
      });
      expect((await capture(page)).tableArea).toBeNull();
      // Back to the top; a drag past the right edge is clamped to it.
      await page.evaluate(() => window.__tarvikE2E!.viewerCall("goToPage", 1));
      await page.waitForTimeout(100);
      const now = await surface(page);
      await drag(page, [now.x + now.width * 0.5, now.y + 40], [now.x + now.width + 300, now.y + 140]);
      const area = (await capture(page)).tableArea as { page: number; region: { left: number; top: number; right: number; bottom: number } };
      expect(area.page).toBe(1);
      expect(area.region.left).toBeCloseTo(0.5, 2);
      expect(area.region.right).toBe(1);
      expect(area.region.bottom).toBeGreaterThan(area.region.top);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it("opens the converter from a convert drag; Escape closes the selector first", async () => {
    const { page, close, errors } = await start();
    try {
      await arm(page, "convert");
      await page.locator('[aria-label="Select area to convert"]').waitFor();
      await page.keyboard.press("Escape");
      await expect.poll(async () => (await capture(page)).capture).toBeNull();
      await arm(page, "convert");
      const box = await surface(page, 1);
      await drag(page, [box.x + 40, box.y + 40], [box.x + 240, box.y + 140]);
      await page.locator('.conversion-dialog[aria-label="Convert selection"]').waitFor();
      expect((await capture(page)).conversion?.name).toBe("area - page 1.png");
      expect(await page.locator(".conversion-dialog img").getAttribute("alt")).toBe("Selected area from area - page 1.png");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

// A bridge whose image conversion answers as each test scripts it.
async function fakeImages(page: Page, answer: "long" | "empty" | "hold", other = { configured: true, hasKey: true, model: "vision-1" }) {
  await page.evaluate(
    ([mode, otherStatus]) => {
      const ai = window.quenlowPdfDesktop!.ai as unknown as Record<string, unknown>;
      const listeners = new Set<(e: unknown) => void>();
      const w = window as unknown as Record<string, unknown>;
      w.__imageRequests = [];
      ai.onEvent = (l: (e: unknown) => void) => {
        listeners.add(l);
        return () => listeners.delete(l);
      };
      const emit = (e: unknown) => listeners.forEach((l) => l(e));
      ai.status = async () => ({ chatgpt: { connected: false }, claude: { installed: false }, other: otherStatus });
      ai.imageStatus = async () => ({ available: true });
      ai.cancel = async (id: string) => {
        setTimeout(() => emit({ id, type: "done" }), 10);
        return true;
      };
      ai.convertImage = async (request: { id: string; provider: string; model: string; format: string; png: Uint8Array }) => {
        (w.__imageRequests as unknown[]).push({ provider: request.provider, model: request.model, format: request.format, bytes: request.png.length });
        if (mode === "long") {
          setTimeout(() => {
            for (let i = 0; i < 15; i++) emit({ id: request.id, type: "delta", text: "x".repeat(10_000) });
            emit({ id: request.id, type: "done" });
          }, 10);
        } else if (mode === "empty") setTimeout(() => emit({ id: request.id, type: "done" }), 10);
        return true;
      };
    },
    [answer, other] as const,
  );
  await page.evaluate(() => window.__tarvikE2E!.viewerCall("goToPage", 1));
  await arm(page, "convert");
  const box = await surface(page, 1);
  await drag(page, [box.x + 40, box.y + 40], [box.x + 240, box.y + 140]);
  await page.locator(".conversion-dialog").waitFor();
}

describe("the area converter", () => {
  it("starts on Other API from its status, keeps 100,000 of 150,000 characters with the notice", async () => {
    const { page, close, errors } = await start();
    try {
      await fakeImages(page, "long");
      await expect.poll(() => page.locator('.conversion-dialog select[aria-label="Provider"]').inputValue()).toBe("other");
      const convert = page.locator(".conversion-dialog button", { hasText: /^Convert$/ });
      await expect.poll(() => convert.isEnabled()).toBe(true);
      await convert.click();
      await page.locator(".image-converter-incomplete").waitFor();
      expect(await page.locator(".image-converter-output textarea").evaluate((e) => (e as HTMLTextAreaElement).value.length)).toBe(100_000);
      expect(await page.locator(".image-converter-incomplete").textContent()).toBe("Conversion did not finish. Any text below is incomplete.");
      const sent = await page.evaluate(() => (window as unknown as { __imageRequests: unknown[] }).__imageRequests);
      expect(sent).toEqual([{ provider: "other", model: "vision-1", format: "latex", bytes: expect.any(Number) }]);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });

  it('says "The provider returned no text." for an empty answer, and after Stop shows only the notice', async () => {
    const { page, close, errors } = await start({ "tarvik:ai-provider": "quenlow" });
    try {
      await fakeImages(page, "empty", { configured: false, hasKey: false, model: "" });
      expect(await page.locator('.conversion-dialog select[aria-label="Provider"]').inputValue()).toBe("quenlow");
      await page.locator(".conversion-dialog button", { hasText: /^Convert$/ }).click();
      await page.locator('.conversion-dialog [role="alert"]', { hasText: "The provider returned no text." }).waitFor();
      expect(await page.locator(".image-converter-incomplete").count()).toBe(0);
      // Stop: the provider sends nothing until the cancel ends the request.
      await page.evaluate(() => {
        const ai = window.quenlowPdfDesktop!.ai as unknown as Record<string, unknown>;
        ai.convertImage = async () => true;
      });
      await page.locator(".conversion-dialog button", { hasText: /^Convert$/ }).click();
      await page.locator(".conversion-dialog button", { hasText: /^Stop$/ }).click();
      await page.locator(".image-converter-incomplete").waitFor();
      expect(await page.locator('.conversion-dialog [role="alert"]').count()).toBe(0);
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

describe("the selection conversion", () => {
  it("copies plain text without AI, and hands a LaTeX request with the passage to the AI panel", async () => {
    const { page, close, errors } = await start();
    try {
      await page.waitForFunction(() => document.querySelectorAll(".document-view:not([hidden]) .textLayer span").length > 0);
      const box = await page.evaluate(() => {
        const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((e) => e.textContent === "First page text.")!;
        const r = span.getBoundingClientRect();
        return { left: r.left, top: r.top, height: r.height };
      });
      await page.mouse.click(box.left + 10, box.top + box.height / 2, { clickCount: 3 });
      await page.locator(".selection-card").getByRole("button", { name: "Convert", exact: true }).click();
      const dialog = page.locator('.conversion-dialog[aria-label="Convert selection"]');
      await dialog.waitFor();
      expect((await dialog.locator("pre").textContent())!.trim()).toBe("First page text.");
      await dialog.getByLabel("Plain text").check();
      await dialog.getByRole("button", { name: "Copy plain text" }).click();
      await dialog.locator('[role="status"]').waitFor();
      expect(["Text copied.", "Couldn't copy text."]).toContain(await dialog.locator('[role="status"]').textContent());
      await dialog.getByLabel("LaTeX").check();
      expect(await dialog.locator('[role="status"]').count()).toBe(0);
      await dialog.getByLabel("AI provider").selectOption("other");
      await dialog.getByRole("button", { name: "Continue with AI" }).click();
      await page.locator(".ai-panel").waitFor();
      expect(await dialog.count()).toBe(0);
      await expect.poll(() => page.locator(".ai-composer textarea").inputValue()).toBe(
        "Convert the selected text to LaTeX source. Preserve the content; do not invent missing symbols. If the extraction is ambiguous, say so.",
      );
      expect(await page.locator(".ai-context-chip").textContent()).toContain("First page text.");
      expect(await page.evaluate(() => localStorage.getItem("tarvik:ai-provider"))).toBe("other");
      expect(errors).toEqual([]);
    } finally {
      await close();
    }
  });
});

