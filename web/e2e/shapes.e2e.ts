// The drawing tools in Chromium: each shape drawn by a drag from the bar, the records the
// controller then holds, a stamp and a dated custom stamp with their pictures, and a selected
// shape moved, resized, restyled, deleted and brought back with Undo; the dots a double click
// leaves in ink; a picture of a highlight.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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

interface Mark {
  id: string;
  type: string;
  page: number;
  color: string;
  text: string;
  data: Record<string, unknown>;
}

async function start(): Promise<Page> {
  const { page } = await openPage(browser, site.url, { disk: true });
  await page.setViewportSize({ width: 1340, height: 900 });
  await page.waitForSelector("#root main");
  await page.evaluate(() => window.__tarvikE2E!.settle());
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "shapes.pdf", data: b });
  }, bytesOf(makePdf(["A page to draw on", "with a second line"])));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer span', { timeout: 30_000 });
  await page.waitForSelector(".document-view:not([hidden]) .annotationEditorLayer", { state: "attached", timeout: 30_000 });
  return page;
}

const live = (page: Page) =>
  page.evaluate(() =>
    window.__tarvikE2E!.marks()!
      .marks.filter((m) => !m.deleted)
      .map((m) => window.__tarvikE2E!.marksCall("markById", m.id) as Mark),
  );

// The page's top-left corner inside its border, in client pixels.
async function origin(page: Page): Promise<[number, number]> {
  return page.evaluate(() => {
    const div = document.querySelector<HTMLElement>('.document-view:not([hidden]) .page[data-page-number="1"]')!;
    const r = div.getBoundingClientRect();
    return [r.left + div.clientLeft, r.top + div.clientTop];
  });
}

// A point in page view pixels as PDF points, through the page's own viewport.
const toPdf = (page: Page, x: number, y: number) =>
  page.evaluate(([vx, vy]) => {
    const view = window.__tarvikE2E!.marksCall("pageView", 0) as { viewport: { convertToPdfPoint(x: number, y: number): number[] } };
    return view.viewport.convertToPdfPoint(vx, vy) as [number, number];
  }, [x, y] as const);

async function drag(page: Page, from: [number, number], to: [number, number], shift = false) {
  const [ox, oy] = await origin(page);
  await page.mouse.move(ox + from[0], oy + from[1]);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(ox + from[0] + ((to[0] - from[0]) * i) / 5, oy + from[1] + ((to[1] - from[1]) * i) / 5);
  await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

const tool = (page: Page, name: string) => page.locator(`.annotate-bar [data-tool="${name}"]`).click();

function near(actual: number[], expected: number[], within = 1.5) {
  expect(actual).toHaveLength(expected.length);
  actual.forEach((v, i) => expect(Math.abs(v - expected[i])).toBeLessThanOrEqual(within));
}

describe("drawing shapes", () => {
  it("draws each shape with a drag: its points are the press and the release, in the default style", async () => {
    const page = await start();
    const drags: [string, [number, number], [number, number]][] = [
      ["rectangle", [100, 100], [220, 160]],
      ["ellipse", [260, 100], [380, 180]],
      ["line", [100, 260], [300, 300]],
      ["arrow", [100, 380], [260, 340]],
    ];
    for (const [name, from, to] of drags) {
      await tool(page, name);
      await drag(page, from, to);
      await page.waitForFunction((n) => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === n), name);
    }
    const marks = await live(page);
    expect(marks.map((m) => m.type).sort()).toEqual(["arrow", "ellipse", "line", "rectangle"]);
    for (const [name, from, to] of drags) {
      const mark = marks.find((m) => m.type === name)!;
      const a = await toPdf(page, ...from);
      const b = await toPdf(page, ...to);
      expect(mark).toMatchObject({ page: 0, color: "#c8372d", text: "" });
      expect(mark.data).toMatchObject({ stroke: "#c8372d", fill: "", width: 2, opacity: 1, dashed: false });
      const [p, q] = mark.data.points as number[][];
      near(p, a);
      near(q, b);
      near(mark.data.rect as number[], [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])]);
    }
    // Drawn in the page's layer: the arrow with its two-stroke head, each with a hit outline.
    const layer = ".document-view:not([hidden]) .page[data-page-number='1'] .mark-layer";
    expect(await page.locator(`${layer} .mark-rectangle rect`).count()).toBe(2);
    expect(await page.locator(`${layer} .mark-ellipse ellipse`).count()).toBe(2);
    expect(await page.locator(`${layer} .mark-arrow line:not(.mark-hit)`).count()).toBe(3);
    // The last one drawn is selected: a line's two end handles.
    expect(await page.locator(".document-view:not([hidden]) .shape-selection .shape-handle").count()).toBe(2);
  });

  it("drops a drag under 2 points and snaps a line to 45° with Shift", async () => {
    const page = await start();
    await tool(page, "rectangle");
    await drag(page, [100, 100], [101, 101]);
    await tool(page, "line");
    await drag(page, [100, 200], [300, 212], true);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    const [line] = await live(page);
    expect(line.type).toBe("line");
    const [p, q] = line.data.points as number[][];
    expect(Math.abs(q[1] - p[1])).toBeLessThan(0.01);
    expect(q[0] - p[0]).toBeGreaterThan(100);
  });
});

function pngSize(base64: string): [number, number] {
  const bytes = Buffer.from(base64, "base64");
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]));
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

describe("stamps", () => {
  it("places a ready stamp of 180 × 52 points centred on the click, pictured on a 900 × 260 PNG", async () => {
    const page = await start();
    await tool(page, "stamp");
    await page.locator(".shape-options").getByRole("button", { name: "Draft", exact: true }).click();
    const [ox, oy] = await origin(page);
    await page.mouse.click(ox + 300, oy + 300);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    const [stamp] = await live(page);
    const [cx, cy] = await toPdf(page, 300, 300);
    expect(stamp).toMatchObject({ type: "stamp", page: 0, text: "Draft", color: "#c8372d" });
    expect(stamp.data).toMatchObject({ stampText: "Draft", stampDate: "" });
    near(stamp.data.rect as number[], [cx - 90, cy - 26, cx + 90, cy + 26], 0.01);
    expect(pngSize(stamp.data.image as string)).toEqual([900, 260]);
    expect(await page.locator(".document-view:not([hidden]) .mark-layer .mark-stamp image").count()).toBe(1);
    // A double click places one stamp and goes back to the select tool.
    await page.mouse.dblclick(ox + 300, oy + 500);
    await expect.poll(async () => page.locator('.annotate-bar [data-tool="stamp"]').getAttribute("aria-pressed")).toBe("false");
    expect((await live(page)).filter((m) => m.type === "stamp")).toHaveLength(2);
  });

  it("places Approved unless told otherwise, and a custom stamp dated with Enter, remembering its text", async () => {
    const page = await start();
    await tool(page, "stamp");
    const [ox, oy] = await origin(page);
    await page.mouse.click(ox + 300, oy + 150);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    expect((await live(page))[0]).toMatchObject({ type: "stamp", text: "Approved" });
    await page.getByRole("button", { name: "Custom stamp…" }).click();
    await page.getByRole("textbox", { name: "Stamp text" }).fill("Checked by QA");
    await page.getByRole("textbox", { name: "Stamp text" }).press("Enter");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 2);
    const stamp = (await live(page)).find((m) => m.text !== "Approved")!;
    expect(stamp.text).toMatch(/^Checked by QA · \d{4}-\d{2}-\d{2}$/);
    expect(stamp.data.stampDate).toBe(stamp.text.slice(-10));
    expect(await page.evaluate(() => localStorage.getItem("tarvik:custom-stamp"))).toBe("Checked by QA");
  });
});

describe("editing a shape", () => {
  it("selects a rectangle by its outline, moves it, resizes it by a handle, restyles, deletes and undoes", async () => {
    const page = await start();
    await tool(page, "rectangle");
    await drag(page, [100, 100], [200, 150]);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.length === 1);
    await page.keyboard.press("v");
    await page.keyboard.press("Escape");
    const before = (await live(page))[0];
    // Press on the left edge and move it 40 pixels right and 30 down.
    const revision = await page.evaluate(() => window.__tarvikE2E!.marks()!.revision);
    await drag(page, [100, 125], [140, 155]);
    await page.waitForFunction((r) => window.__tarvikE2E!.marks()!.revision > r, revision);
    const moved = (await live(page))[0];
    const [ax, ay] = await toPdf(page, 140, 130);
    const [bx, by] = await toPdf(page, 240, 180);
    near(moved.data.rect as number[], [Math.min(ax, bx), Math.min(ay, by), Math.max(ax, bx), Math.max(ay, by)]);
    expect(moved.id).toBe(before.id);
    // Eight handles; the bottom-right one (the fifth, clockwise) dragged out by 60 × 20.
    expect(await page.locator(".document-view:not([hidden]) .shape-selection .shape-handle").count()).toBe(8);
    await drag(page, [240, 180], [300, 200]);
    const [cx] = await toPdf(page, 300, 200);
    await expect.poll(async () => ((await live(page))[0].data.rect as number[])[2]).toBeCloseTo(cx, 0);
    // Width 6 from the option row, on the selected shape.
    await page.getByRole("spinbutton", { name: "Width" }).fill("6");
    await expect.poll(async () => (await live(page))[0].data.width).toBe(6);
    await page.locator(".document-view:not([hidden]) .page").first().click({ position: { x: 5, y: 5 } }).catch(() => undefined);
    // Delete removes it (kept as deleted for the PDF writer); Undo brings it back.
    await drag(page, [140, 155], [140, 155]);
    await page.keyboard.press("Delete");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks[0].deleted === true);
    // The layer draws on React's next render, after the model has changed.
    await expect.poll(() => page.locator(".document-view:not([hidden]) .mark-layer .mark-rectangle").count()).toBe(0);
    await page.keyboard.press("Control+z");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks[0].deleted === false);
    expect((await live(page))[0].data.width).toBe(6);
  });
});

// Leaves the ink tool by a double click at a point of the page view; the ink strokes then kept
// (once the later look for dots has run).
async function strokesAfterLeaving(page: Page, at: [number, number]): Promise<number[][]> {
  const [ox, oy] = await origin(page);
  await page.mouse.dblclick(ox + at[0], oy + at[1]);
  await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "ink"), undefined, { timeout: 10_000 });
  await page.waitForTimeout(400);
  return (await live(page)).filter((m) => m.type === "ink").flatMap((m) => (m.data.paths as { points: number[][] }).points);
}

describe("leaving the ink tool by a double click", () => {
  it("goes back to the select tool and drops the dots the double click drew, keeping the real stroke", async () => {
    const page = await start();
    await page.keyboard.press("d");
    await drag(page, [120, 300], [320, 340]);
    const [ox, oy] = await origin(page);
    await page.mouse.dblclick(ox + 400, oy + 500);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "ink"), undefined, { timeout: 10_000 });
    await expect.poll(async () => page.evaluate(() => (window.__tarvikE2E!.marksCall("inkStrokeKeys") as Set<string>).size), { timeout: 5_000 }).toBe(1);
    // Still one stroke once the later look has run.
    await page.waitForTimeout(400);
    const inks = (await live(page)).filter((m) => m.type === "ink");
    expect(inks).toHaveLength(1);
    const points = (inks[0].data.paths as { points: number[][] }).points;
    expect(points).toHaveLength(1);
    expect(Math.max(...points[0].filter((_, i) => i % 2 === 0)) - Math.min(...points[0].filter((_, i) => i % 2 === 0))).toBeGreaterThan(100);
    expect(await page.locator('.annotate-bar [data-tool="ink"]').getAttribute("aria-pressed")).toBe("false");
  });

  it("takes back one stroke a Ctrl+Z while drawing", async () => {
    const page = await start();
    await page.keyboard.press("d");
    await drag(page, [120, 300], [320, 340]);
    await page.waitForTimeout(600);
    await drag(page, [120, 400], [320, 440]);
    await page.waitForTimeout(300);
    await page.keyboard.press("Control+z");
    expect(await strokesAfterLeaving(page, [400, 600])).toHaveLength(1);
  });

  it("keeps a dot drawn on purpose earlier in the same ink session", async () => {
    const page = await start();
    await page.keyboard.press("d");
    await drag(page, [150, 200], [152, 201]);
    await page.waitForTimeout(600);
    await drag(page, [120, 300], [320, 340]);
    await page.waitForTimeout(600);
    const strokes = await strokesAfterLeaving(page, [400, 500]);
    expect(strokes).toHaveLength(2);
    const widths = strokes.map((s) => Math.max(...s.filter((_, i) => i % 2 === 0)) - Math.min(...s.filter((_, i) => i % 2 === 0))).sort((a, b) => a - b);
    expect(widths[0]).toBeLessThan(5);
    expect(widths[1]).toBeGreaterThan(100);
  });
});

describe("pictures of marks", () => {
  it("pictures a highlight from its region drawn with and without it, and a shape through the engine's writing", async () => {
    const page = await start();
    await page.evaluate(() => {
      const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((s) => s.textContent?.includes("draw"))!;
      const node = span.firstChild!;
      const at = node.textContent!.indexOf("draw");
      document.getSelection()!.setBaseAndExtent(node, at, node, at + 4);
    });
    await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.selection?.text === "draw");
    await page.keyboard.press("h");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "highlight"));
    const id = (await live(page))[0].id;
    const url = (await page.evaluate((i) => window.__tarvikE2E!.marksCall("markPicture", i), id)) as string;
    expect(url).toMatch(/^data:image\/png;base64,/);
    const [width, height] = pngSize(url.slice(url.indexOf(",") + 1));
    expect(width).toBeLessThanOrEqual(240);
    expect(height).toBeLessThanOrEqual(68);
    expect(width).toBeGreaterThan(20);
    // The kept pixels carry the highlight's yellow (at its capped opacity, over white).
    const yellow = await page.evaluate(async (src) => {
      const img = new Image();
      img.src = src;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const ctx = c.getContext("2d")!;
      ctx.drawImage(img, 0, 0);
      const d = ctx.getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] > 200 && d[i + 2] < d[i] - 25) n++;
      return n;
    }, url);
    expect(yellow).toBeGreaterThan(10);
    await tool(page, "rectangle");
    await drag(page, [100, 300], [200, 350]);
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "rectangle"));
    const rect = (await live(page)).find((m) => m.type === "rectangle")!;
    const answer = await page.evaluate((i) => (window.__tarvikE2E!.marksCall("markPicture", i) as Promise<string>).then((u) => u, (e: Error) => `failed: ${e.message}`), rect.id);
    // The shape is pictured from the page with it written in by the engine.
    expect(answer).toMatch(/^data:image\/png;base64,/);
  });
});

// The annotations of page 1 as qpdf reads them.
function annotations(bytes: Uint8Array): Record<string, unknown>[] {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-shapes-"));
  try {
    const path = join(dir, "in.pdf");
    writeFileSync(path, bytes);
    execFileSync("qpdf", ["--check", path]);
    const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=qpdf", path], { encoding: "utf8" })) as { qpdf: [unknown, Record<string, { value?: Record<string, unknown> }>] };
    const objects = json.qpdf[1];
    const pageObject = Object.values(objects)
      .map((o) => o.value)
      .find((v) => v?.["/Type"] === "/Page");
    return ((pageObject?.["/Annots"] as string[] | undefined) ?? []).map((ref) => objects[`obj:${ref}`]?.value ?? {});
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

describe("images", () => {
  it("places a PNG as an image of at most 180 × 140 points centred on the point, written as a Stamp", async () => {
    const page = await start();
    const refused = await page.evaluate(() =>
      (window.__tarvikE2E!.marksCall("addImage", new Blob(["x"], { type: "text/plain" }), 0, [300, 400]) as Promise<void>).then(
        () => "added",
        (e: Error) => e.message,
      ),
    );
    expect(refused).toBe("Choose an image first.");
    const added = await page.evaluate(async () => {
      const canvas = document.createElement("canvas");
      canvas.width = 400;
      canvas.height = 200;
      const ctx = canvas.getContext("2d")!;
      ctx.fillStyle = "#1f6feb";
      ctx.fillRect(0, 0, 400, 200);
      const blob = await new Promise<Blob>((done) => canvas.toBlob((b) => done(b!), "image/png"));
      return (window.__tarvikE2E!.marksCall("addImage", blob, 0, [300, 400]) as Promise<void>).then(
        () => "added",
        (e: Error) => e.message,
      );
    });
    expect(added).toBe("added");
    expect(await page.locator('.document-view:not([hidden]) .stampEditor[aria-label="Inserted image"] canvas').count()).toBe(1);
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf())) as number[]);
    const stamp = annotations(saved).find((a) => a["/Subtype"] === "/Stamp");
    expect(stamp).toBeDefined();
    const [x0, y0, x1, y1] = stamp!["/Rect"] as number[];
    // 400 × 200 pixels at min(180 / 400, 140 / 200): 180 × 90 points around (300, 400).
    near([x1 - x0, y1 - y0, (x0 + x1) / 2, (y0 + y1) / 2], [180, 90, 300, 400], 2);
  });
});

describe("a text box's own bar", () => {
  it("restyles the active box: font, size, rotation and colour land in its mark and on the page; Done closes the bar", async () => {
    const page = await start();
    await page.keyboard.press("t");
    const [ox, oy] = await origin(page);
    await page.mouse.click(ox + 150, oy + 400);
    await page.waitForSelector(".document-view:not([hidden]) .freeTextEditor .internal[contenteditable=true]", { timeout: 10_000 });
    await page.keyboard.type("Styled note");
    const bar = page.locator(".document-view:not([hidden]) .textbox-bar");
    await bar.waitFor({ timeout: 10_000 });
    // The default style of new boxes: handwriting, 14 points.
    expect(await bar.locator(".textbox-size").textContent()).toBe("14pt");
    await bar.getByRole("button", { name: "Serif", exact: true }).click();
    await bar.getByRole("button", { name: "Larger text" }).click();
    await bar.getByRole("button", { name: "Rotate right" }).click();
    await bar.getByRole("button", { name: "#dc2626" }).click();
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")?.data, { timeout: 10_000 }).toMatchObject({ textFont: "serif", fontSize: 16, textRotation: 15 });
    const box = (await live(page)).find((m) => m.type === "freetext")!;
    expect(box.color).toBe("#dc2626");
    const shown = await page.evaluate(() => {
      const el = document.querySelector<HTMLElement>(".document-view:not([hidden]) .freeTextEditor .internal")!;
      const css = getComputedStyle(el);
      return { family: css.fontFamily, style: css.fontStyle, transform: el.style.transform };
    });
    expect(shown.family).toContain("Times New Roman");
    expect(shown.style).toBe("normal");
    expect(shown.transform).toBe("rotate(15deg)");
    // Done commits the typing; the box selected again takes the sans font and is measured
    // again: its rectangle is what the page shows.
    await bar.getByRole("button", { name: "Done" }).click();
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")?.text).toBe("Styled note");
    await page.locator(".document-view:not([hidden]) .freeTextEditor").click();
    await bar.waitFor();
    const widthOf = (m: Mark | undefined) => ((r) => r[2] - r[0])(m!.data.rect as number[]);
    const serifWidth = widthOf((await live(page)).find((m) => m.type === "freetext"));
    await bar.getByRole("button", { name: "Sans", exact: true }).click();
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")?.data.textFont).toBe("sans");
    const drawnWidth = await page.evaluate(() => {
      const div = document.querySelector<HTMLElement>(".document-view:not([hidden]) .freeTextEditor")!;
      const scale = (window.__tarvikE2E!.marksCall("pageView", 0) as { viewport: { scale: number } }).viewport.scale;
      return div.getBoundingClientRect().width / scale;
    });
    const sansWidth = widthOf((await live(page)).find((m) => m.type === "freetext"));
    expect(Math.abs(sansWidth - serifWidth)).toBeGreaterThan(1);
    expect(Math.abs(sansWidth - drawnWidth)).toBeLessThan(2);
    await bar.getByRole("button", { name: "Serif", exact: true }).click();
    // The rotation is one undoable step.
    await bar.getByRole("button", { name: "Rotate right" }).click();
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")?.data.textRotation).toBe(30);
    // Its edge moves it; the resize handle makes its text larger, a point per 8 pixels.
    const rectOf = async () => (await live(page)).find((m) => m.type === "freetext")!.data.rect as number[];
    const scale = await page.evaluate(() => (window.__tarvikE2E!.marksCall("pageView", 0) as { viewport: { scale: number } }).viewport.scale);
    const before = await rectOf();
    const edge = (await page.locator(".document-view:not([hidden]) .textbox-edge-top").boundingBox())!;
    await page.mouse.move(edge.x + edge.width / 2, edge.y + 3);
    await page.mouse.down();
    for (let i = 1; i <= 4; i++) await page.mouse.move(edge.x + edge.width / 2 + i * 15, edge.y + 3);
    await page.mouse.up();
    await expect.poll(async () => (await rectOf())[0] - before[0]).toBeCloseTo(60 / scale, 0);
    // The move is one undo step, and comes back with Redo.
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await rectOf())[0] - before[0]).toBeCloseTo(0, 1);
    await page.keyboard.press("Control+Shift+z");
    await expect.poll(async () => (await rectOf())[0] - before[0]).toBeCloseTo(60 / scale, 0);
    const size = (await live(page)).find((m) => m.type === "freetext")!.data.fontSize as number;
    const grip = (await page.locator(".document-view:not([hidden]) .textbox-resize").boundingBox())!;
    await page.mouse.move(grip.x + 5, grip.y + 5);
    await page.mouse.down();
    await page.mouse.move(grip.x + 25, grip.y + 5);
    await page.mouse.move(grip.x + 45, grip.y + 5);
    await page.mouse.up();
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")!.data.fontSize).toBe(size + 5);
    await bar.getByRole("button", { name: "Done" }).click();
    await expect.poll(() => bar.count()).toBe(0);
    // Undo takes back one step a press: the resize, the move, then the rotation.
    const fontSize = async () => (await live(page)).find((m) => m.type === "freetext")?.data.fontSize;
    await page.keyboard.press("Control+z");
    await expect.poll(fontSize).toBe(size);
    await page.waitForTimeout(300);
    expect((await rectOf())[0] - before[0]).toBeCloseTo(60 / scale, 0);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await rectOf())[0] - before[0]).toBeCloseTo(0, 1);
    await page.waitForTimeout(300);
    expect(await fontSize()).toBe(size);
    expect((await live(page)).find((m) => m.type === "freetext")?.data.textRotation).toBe(30);
    await page.keyboard.press("Control+z");
    await expect.poll(async () => (await live(page)).find((m) => m.type === "freetext")?.data.textRotation).toBe(15);
  });
});

describe("the ink tool's settings", () => {
  it("draws in the chosen colour, width and opacity", async () => {
    const page = await start();
    await page.evaluate(() => {
      localStorage.setItem("tarvik:colour:ink", "#2563eb");
      localStorage.setItem("tarvik:ink-width", "6");
      localStorage.setItem("tarvik:ink-opacity", "50");
    });
    await page.keyboard.press("d");
    await drag(page, [120, 300], [320, 340]);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === "ink"), undefined, { timeout: 10_000 });
    const [ink] = await live(page);
    expect(ink.color).toBe("#2563eb");
    expect(ink.data).toMatchObject({ thickness: 6, opacity: 0.5 });
  });
});
