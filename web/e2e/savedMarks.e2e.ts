// Every kind of mark the page writes, made through the page on an upright page and on one
// turned a quarter, saved through its Save path and read back three ways: qpdf reads the saved
// file's annotations, pdf.js reads them in the page from the reopened document, and poppler
// draws each inside its rectangle and nowhere else.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makePdf } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
const work = mkdtempSync(join(tmpdir(), "tarvik-saved-marks-"));

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(work, { recursive: true, force: true });
});

type Rect = [number, number, number, number];
interface Mark {
  id: string;
  type: string;
  page: number;
  color: string;
  data: Record<string, unknown>;
}

const TEXT = "A page with words to strike out";

async function open(page: Page, bytes: Uint8Array, name: string) {
  await page.evaluate(async ([b, n]) => {
    await window.__tarvikE2E!.open({ name: n as string, data: b as number[] });
  }, [bytesOf(bytes), name] as const);
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector('.document-view:not([hidden]) .page[data-page-number="1"] .textLayer span', { timeout: 30_000 });
  await page.waitForSelector(".document-view:not([hidden]) .annotationEditorLayer", { state: "attached", timeout: 30_000 });
}

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.setViewportSize({ width: 1340, height: 900 });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

// The page's top-left corner inside its border, in client pixels.
async function origin(page: Page): Promise<[number, number]> {
  return page.evaluate(() => {
    const div = document.querySelector<HTMLElement>('.document-view:not([hidden]) .page[data-page-number="1"]')!;
    const r = div.getBoundingClientRect();
    return [r.left + div.clientLeft, r.top + div.clientTop];
  });
}

async function drag(page: Page, from: [number, number], to: [number, number]) {
  const [ox, oy] = await origin(page);
  await page.mouse.move(ox + from[0], oy + from[1]);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(ox + from[0] + ((to[0] - from[0]) * i) / 5, oy + from[1] + ((to[1] - from[1]) * i) / 5);
  await page.mouse.up();
}

const tool = (page: Page, name: string) => page.locator(`.annotate-bar [data-tool="${name}"]`).click();

const liveOfType = (page: Page, type: string) =>
  page.evaluate((t) => {
    const m = window.__tarvikE2E!.marks()!.marks.find((x) => x.type === t && !x.deleted);
    return m ? (window.__tarvikE2E!.marksCall("markById", m.id) as Mark) : null;
  }, type);

async function made(page: Page, type: string): Promise<Mark> {
  await page.waitForFunction((t) => window.__tarvikE2E!.marks()!.marks.some((m) => m.type === t && !m.deleted), type, { timeout: 10_000 });
  return (await liveOfType(page, type))!;
}

// A new shape stays selected: the stroke control recolours it (and the shapes drawn after it).
async function stroke(page: Page, type: string, colour: string) {
  await page.getByLabel("Stroke colour").fill(colour);
  await expect.poll(async () => (await liveOfType(page, type))?.color).toBe(colour);
}

// Each kind: how the page makes it (in page pixels of the first page), and what the saved
// annotation must hold.
interface Kind {
  type: string;
  subtype: string;
  prefix: string;
  // Line endings at the press and at the release (kept in that order in /L).
  lineEndings?: [string, string];
  image?: boolean;
  contents?: string;
  // Quads over the page's text, which runs left to right in PDF space (upright or turned page).
  quads?: boolean;
  make(page: Page): Promise<void>;
}

const shape = (type: string, from: [number, number], to: [number, number], colour: string) => async (page: Page) => {
  await tool(page, type);
  await drag(page, from, to);
  await made(page, type);
  await stroke(page, type, colour);
};

const KINDS: Kind[] = [
  { type: "rectangle", subtype: "Square", prefix: "QuenlowPDF-markup:", make: shape("rectangle", [90, 130], [250, 210], "#1f77b4") },
  { type: "ellipse", subtype: "Circle", prefix: "QuenlowPDF-markup:", make: shape("ellipse", [360, 130], [560, 230], "#2ca02c") },
  { type: "line", subtype: "Line", prefix: "QuenlowPDF-markup:", lineEndings: ["None", "None"], make: shape("line", [90, 320], [290, 380], "#9467bd") },
  { type: "arrow", subtype: "Line", prefix: "QuenlowPDF-markup:", lineEndings: ["None", "OpenArrow"], make: shape("arrow", [380, 400], [560, 320], "#ff7f0e") },
  {
    type: "stamp",
    subtype: "Stamp",
    prefix: "QuenlowPDF-markup:",
    image: true,
    contents: "Draft",
    make: async (page) => {
      await tool(page, "stamp");
      await page.locator(".shape-options").getByRole("button", { name: "Draft", exact: true }).click();
      const [ox, oy] = await origin(page);
      await page.mouse.click(ox + 300, oy + 560);
      await made(page, "stamp");
      await stroke(page, "stamp", "#8c564b");
      await tool(page, "stamp");
    },
  },
  {
    type: "strikeout",
    subtype: "StrikeOut",
    prefix: "QuenlowPDF-markup:",
    quads: true,
    make: async (page) => {
      await page.evaluate(() => {
        const span = Array.from(document.querySelectorAll(".document-view:not([hidden]) .textLayer span")).find((s) => s.textContent?.includes("strike"))!;
        const node = span.firstChild!;
        const at = node.textContent!.indexOf("strike");
        document.getSelection()!.setBaseAndExtent(node, at, node, at + "strike".length);
      });
      await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.selection?.text === "strike");
      expect(await page.evaluate(() => window.__tarvikE2E!.marksCall("underlineSelection", "strikeout"))).toBe(true);
      await made(page, "strikeout");
    },
  },
  {
    type: "comment",
    subtype: "Text",
    prefix: "QuenlowPDF-comment:",
    contents: "Pinned remark",
    make: async (page) => {
      // The bar's Comment opens the comment box 80 pixels into the page.
      await tool(page, "comment");
      await page.locator(".comment-box textarea").fill("Pinned remark");
      await page.locator(".comment-box").getByRole("button", { name: "Save", exact: true }).click();
      await made(page, "comment");
    },
  },
];

// --- qpdf ----------------------------------------------------------------------------------------

type Objects = Record<string, { value?: unknown; stream?: { dict: Record<string, unknown> } }>;

interface Saved {
  ref: string;
  dict: Record<string, unknown>;
}

function qpdfAnnotations(path: string): { annots: Saved[]; objects: Objects } {
  execFileSync("qpdf", ["--check", path], { stdio: "pipe" });
  const json = JSON.parse(execFileSync("qpdf", ["--json", "--json-key=qpdf", path], { encoding: "utf8", maxBuffer: 64 << 20 })) as { qpdf: [unknown, Objects] };
  const objects = json.qpdf[1];
  const pageObject = Object.values(objects)
    .map((o) => o.value as Record<string, unknown> | undefined)
    .find((v) => v?.["/Type"] === "/Page")!;
  const annots = resolve(objects, pageObject["/Annots"]) as string[] | undefined;
  return { annots: (annots ?? []).map((ref) => ({ ref, dict: resolve(objects, ref) as Record<string, unknown> })), objects };
}

// A direct value, or the dictionary (or a stream's dictionary) an indirect reference names.
function resolve(objects: Objects, value: unknown): unknown {
  if (typeof value !== "string" || !/^\d+ \d+ R$/.test(value)) return value;
  const o = objects[`obj:${value}`];
  return o?.stream ? o.stream.dict : o?.value;
}

const text = (v: unknown) => (typeof v === "string" && v.startsWith("u:") ? v.slice(2) : v);
const rgb = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));

function normal(r: number[]): Rect {
  return [Math.min(r[0], r[2]), Math.min(r[1], r[3]), Math.max(r[0], r[2]), Math.max(r[1], r[3])];
}

const overlap = (a: Rect, b: Rect) => a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];

// --- poppler -------------------------------------------------------------------------------------

// Page 1 at 72 dpi (a pixel a point) as RGB bytes.
function draw(path: string, hide: boolean): { width: number; height: number; rgb: Buffer } {
  const out = join(work, hide ? "hidden" : "shown");
  execFileSync("pdftoppm", [...(hide ? ["-hide-annotations"] : []), "-r", "72", "-f", "1", "-l", "1", "-singlefile", path, out], { stdio: "pipe" });
  const ppm = readFileSync(`${out}.ppm`);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString("latin1"))!;
  return { width: Number(header[1]), height: Number(header[2]), rgb: ppm.subarray(header[0].length) };
}

// Where a viewer draws an annotation: its rectangle, or for one kept upright on a turned page
// (NoRotate) the rectangle turned against the page about its top-left corner.
function drawnRect(r: Rect, flags: number, rotate: number): Rect {
  if (!(flags & 16) || rotate !== 90) return r;
  const [x0, , x1, y1] = r;
  const height = r[3] - r[1];
  return [x0, y1, x0 + height, y1 + (x1 - x0)];
}

// A pixel's box in PDF points (a 612 × 792 page, turned by `rotate` degrees clockwise).
function pixelBox(x: number, y: number, rotate: number): Rect {
  if (rotate === 90) return [y, x, y + 1, x + 1];
  return [x, 792 - y - 1, x + 1, 792 - y];
}

const within = (box: Rect, r: Rect, grow: number) => box[0] >= r[0] - grow && box[2] <= r[2] + grow && box[1] >= r[1] - grow && box[3] <= r[3] + grow;

// The test page: two lines of text, upright or turned a quarter.
function testPage(rotate: number): Uint8Array {
  const upright = makePdf([`${TEXT}\nand a second line below it`]);
  if (rotate === 0) return upright;
  const from = join(work, "upright.pdf");
  const to = join(work, "turned.pdf");
  writeFileSync(from, upright);
  execFileSync("qpdf", [`--rotate=+${rotate}:1`, from, to]);
  return new Uint8Array(readFileSync(to));
}

describe("every kind of mark the page writes", () => {
  it.each([
    ["an upright page", 0],
    ["a page turned a quarter", 90],
  ])("on %s: is saved once under its name and colour, reads back in pdf.js, and poppler draws it inside its rectangle", async (_, rotate) => {
    const first = await start();
    const marks = new Map<string, Mark>();
    try {
      await open(first.page, testPage(rotate), "kinds.pdf");
      for (const kind of KINDS) {
        await kind.make(first.page);
        marks.set(kind.type, (await liveOfType(first.page, kind.type))!);
      }
      expect([...marks.keys()].sort()).toEqual(KINDS.map((k) => k.type).sort());
      // Saved through the page's Save path.
      const saved = Uint8Array.from((await first.page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
      writeFileSync(join(work, "saved.pdf"), saved);
    } finally {
      await first.close();
    }
    const path = join(work, "saved.pdf");

    // qpdf: one annotation per mark, named for it, with its subtype and colour.
    const { annots, objects } = qpdfAnnotations(path);
    expect(annots).toHaveLength(KINDS.length);
    const byType = new Map<string, Saved & { rect: Rect }>();
    for (const kind of KINDS) {
      const mark = marks.get(kind.type)!;
      const named = annots.filter((a) => text(a.dict["/NM"]) === kind.prefix + mark.id);
      expect(named, kind.type).toHaveLength(1);
      const [annot] = named;
      expect(annot.dict["/Subtype"], kind.type).toBe(`/${kind.subtype}`);
      const c = annot.dict["/C"] as number[];
      expect(c, kind.type).toHaveLength(3);
      rgb(mark.color).forEach((v, i) => expect(Math.abs(c[i] - v / 255), `${kind.type} C[${i}]`).toBeLessThanOrEqual(1 / 255 + 1e-9));
      if (kind.lineEndings) {
        expect(annot.dict["/LE"], kind.type).toEqual(kind.lineEndings.map((n) => `/${n}`));
        const ends = (mark.data.points as number[][]).flat();
        (annot.dict["/L"] as number[]).forEach((v, i) => expect(Math.abs(v - ends[i]), `${kind.type} L[${i}]`).toBeLessThanOrEqual(0.01));
      } else expect(annot.dict["/LE"], kind.type).toBeUndefined();
      if (kind.quads) {
        // Each quad's top edge runs along the text and lies above its bottom edge: the
        // strike-out is drawn through the words, not across them.
        const q = annot.dict["/QuadPoints"] as number[];
        expect(q.length % 8, kind.type).toBe(0);
        for (let i = 0; i < q.length; i += 8) {
          expect(q[i + 2] - q[i], `${kind.type} quad runs along the text`).toBeGreaterThan(10);
          expect(Math.abs(q[i + 3] - q[i + 1]), `${kind.type} top edge level`).toBeLessThan(0.5);
          expect(q[i + 1] - q[i + 5], `${kind.type} top above bottom`).toBeGreaterThan(5);
        }
      }
      if (kind.contents !== undefined) expect(text(annot.dict["/Contents"]), kind.type).toBe(kind.contents);
      const rect = normal(annot.dict["/Rect"] as number[]);
      // Where viewers draw the annotation holds the mark's own rectangle; a comment's icon,
      // kept upright, stands exactly there (pinned at its top-left corner on the turned page).
      const own = mark.data.rect as Rect;
      const place = drawnRect(rect, Number(annot.dict["/F"] ?? 0), rotate);
      expect(place[0] <= own[0] + 0.01 && place[1] <= own[1] + 0.01 && place[2] >= own[2] - 0.01 && place[3] >= own[3] - 0.01, `${kind.type} ${place} holds ${own}`).toBe(true);
      if (kind.type === "comment") {
        expect(annot.dict["/F"], "the comment is kept upright and one size").toBe(28);
        place.forEach((v, i) => expect(Math.abs(v - own[i]), `the comment stands at ${own}, not ${place}`).toBeLessThanOrEqual(0.01));
      }
      if (kind.image) {
        const ap = resolve(objects, annot.dict["/AP"]) as Record<string, unknown>;
        const normalAppearance = resolve(objects, ap["/N"]) as Record<string, unknown>;
        const resources = resolve(objects, normalAppearance["/Resources"]) as Record<string, unknown>;
        const xobjects = Object.values((resolve(objects, resources["/XObject"]) as Record<string, unknown>) ?? {}).map((x) => resolve(objects, x) as Record<string, unknown>);
        // The stamp's 900 × 260 picture.
        expect(xobjects.map((x) => [x["/Subtype"], x["/Width"], x["/Height"]]), "the stamp's appearance holds its image").toContainEqual(["/Image", 900, 260]);
        // 180 × 52 as the page is shown: on the turned page its sides are swapped in the file.
        const [w, h] = [own[2] - own[0], own[3] - own[1]];
        const shown = rotate === 90 ? [h, w] : [w, h];
        expect(Math.abs(shown[0] - 180) < 0.01 && Math.abs(shown[1] - 52) < 0.01, `the stamp is 180 × 52 as shown, not ${shown}`).toBe(true);
      }
      byType.set(kind.type, { ...annot, rect });
    }
    // The table places the marks apart, so each one's pixels are its own.
    const rects = [...byType.entries()].map(([type, a]) => [type, { ...a, rect: drawnRect(a.rect, Number(a.dict["/F"] ?? 0), rotate) }] as const);
    for (let i = 0; i < rects.length; i++)
      for (let j = i + 1; j < rects.length; j++) expect(overlap(rects[i][1].rect, rects[j][1].rect), `${rects[i][0]} apart from ${rects[j][0]}`).toBe(false);

    // pdf.js, in the page, on the reopened document.
    const second = await start();
    try {
      await open(second.page, new Uint8Array(readFileSync(path)), "kinds-reopened.pdf");
      const read = await second.page.evaluate(async () => {
        const view = window.__tarvikE2E!.marksCall("pageView", 0) as unknown as { pdfPage: { getAnnotations(): Promise<Record<string, unknown>[]> } };
        const list = await view.pdfPage.getAnnotations();
        return list.map((a) => ({
          id: a.id as string,
          subtype: a.subtype as string,
          rect: Array.from(a.rect as number[]),
          color: a.color ? Array.from(a.color as ArrayLike<number>) : null,
          lineEndings: (a.lineEndings as string[] | undefined) ?? null,
        }));
      });
      expect(read).toHaveLength(KINDS.length);
      // The page takes each mark over once: its own kinds by name, the pin as a comment.
      const ownKinds = KINDS.filter((k) => k.prefix === "QuenlowPDF-markup:").map((k) => marks.get(k.type)!);
      // The pin is taken over on its own way, and may come after the others.
      await second.page.waitForFunction(
        ([ids, count]) => {
          const shown = window.__tarvikE2E!.marks()!.marks.filter((m) => !m.deleted);
          return (ids as string[]).every((id) => shown.some((m) => m.id === id)) && shown.length >= (count as number);
        },
        [ownKinds.map((m) => m.id), KINDS.length] as const,
        { timeout: 15_000 },
      );
      const back = await second.page.evaluate(() => window.__tarvikE2E!.marks()!.marks.filter((m) => !m.deleted));
      expect(back.map((m) => m.type).sort()).toEqual(KINDS.map((k) => k.type).sort());
      for (const mark of ownKinds) expect(back.find((m) => m.id === mark.id), mark.type).toMatchObject({ type: mark.type, color: mark.color });
      // The pin comes back where it was put.
      const pin = back.find((m) => m.type === "comment")!;
      expect(pin).toMatchObject({ color: "#ffd84d" });
      const put = marks.get("comment")!.data.rect as Rect;
      const got = ((await second.page.evaluate((id) => window.__tarvikE2E!.marksCall("markById", id), pin.id)) as Mark).data.rect as Rect;
      got.forEach((v, i) => expect(Math.abs(v - put[i]), `the pin comes back at ${got}, put at ${put}`).toBeLessThanOrEqual(0.01));
      // Saved again unchanged, the file keeps the same annotations: updated, not added.
      const again = Uint8Array.from((await second.page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
      writeFileSync(join(work, "again.pdf"), again);
      const names = (list: Saved[]) => list.map((a) => `${a.dict["/Subtype"]} ${text(a.dict["/NM"])}`).sort();
      const kept = qpdfAnnotations(join(work, "again.pdf")).annots;
      expect(names(kept)).toEqual(names(annots));
      // The pin left as it was stays as it was.
      const pinIn = (list: Saved[]) => list.find((a) => a.dict["/Subtype"] === "/Text")!.dict;
      expect(pinIn(kept)["/Rect"]).toEqual(pinIn(annots)["/Rect"]);
      expect(pinIn(kept)["/M"]).toEqual(pinIn(annots)["/M"]);
      for (const kind of KINDS) {
        const saved = byType.get(kind.type)!;
        const found = read.find((a) => a.id === saved.ref.replace(/^(\d+) (\d+) R$/, (_, n: string, g: string) => (g === "0" ? `${n}R` : `${n}R${g}`)));
        expect(found, kind.type).toBeDefined();
        expect(found!.subtype, kind.type).toBe(kind.subtype);
        found!.rect.forEach((v, i) => expect(Math.abs(v - saved.rect[i]), `${kind.type} rect[${i}]`).toBeLessThanOrEqual(0.01));
        const colour = rgb(marks.get(kind.type)!.color);
        expect(found!.color, kind.type).toHaveLength(3);
        found!.color!.forEach((v, i) => expect(Math.abs(v - colour[i]), `${kind.type} colour[${i}]`).toBeLessThanOrEqual(1));
        if (kind.lineEndings) expect(found!.lineEndings, kind.type).toEqual(kind.lineEndings);
      }
    } finally {
      await second.close();
    }

    // poppler: drawn with and without annotations, the pictures differ inside each rectangle
    // and barely anywhere else.
    const shown = draw(path, false);
    const hidden = draw(path, true);
    expect([shown.width, shown.height]).toEqual([hidden.width, hidden.height]);
    const inside = new Map<string, number>(KINDS.map((k) => [k.type, 0]));
    let outside = 0;
    for (let y = 0; y < shown.height; y++)
      for (let x = 0; x < shown.width; x++) {
        const at = 3 * (y * shown.width + x);
        if (shown.rgb[at] === hidden.rgb[at] && shown.rgb[at + 1] === hidden.rgb[at + 1] && shown.rgb[at + 2] === hidden.rgb[at + 2]) continue;
        const owner = rects.find(([, s]) => within(pixelBox(x, y, rotate), s.rect, 1));
        if (owner) inside.set(owner[0], inside.get(owner[0])! + 1);
        else outside++;
      }
    for (const kind of KINDS) expect(inside.get(kind.type), `${kind.type} drawn by poppler`).toBeGreaterThan(10);
    expect(outside, "pixels changed outside every annotation's rectangle").toBeLessThanOrEqual(4);
  });
});
