// Handwritten signatures in Chromium: a typed signature placed through the dialog and saved, read
// back by qpdf and drawn by poppler inside its rectangle; a blank photo refused; a Fill & Sign
// mark placed by a double click; an empty signature field offered as a target, and no banner
// on a signed document.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import type { Browser } from "playwright-core";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";
import { launch, openPage, serve } from "./harness";
import { bytesOf, makePdf } from "./pdfs";

let browser: Browser;
let site: Awaited<ReturnType<typeof serve>>;
let work: string;

beforeAll(async () => {
  browser = await launch();
  site = await serve("dist-e2e");
  work = mkdtempSync(join(tmpdir(), "tarvik-sign-"));
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
  rmSync(work, { recursive: true, force: true });
});

async function start() {
  const opened = await openPage(browser, site.url, { disk: true });
  await opened.page.setViewportSize({ width: 1340, height: 900 });
  await opened.page.waitForSelector("#root main");
  await opened.page.evaluate(() => window.__tarvikE2E!.settle());
  return opened;
}

async function open(page: Page, bytes: Uint8Array) {
  await page.evaluate(async (b) => {
    await window.__tarvikE2E!.open({ name: "sign.pdf", data: b });
  }, bytesOf(bytes));
  await page.waitForFunction(() => window.__tarvikE2E!.viewerDetails()?.ready === true, undefined, { timeout: 30_000 });
  await page.waitForSelector(".document-view:not([hidden]) .annotationEditorLayer", { state: "attached", timeout: 30_000 });
}

// A one-page form with a signature field at [300 100 500 150], empty or signed.
function formPdf(signed: boolean): Uint8Array {
  const content = "BT /F1 12 Tf 72 700 Td (Please sign below) Tj ET\n";
  const value = signed ? " /V 7 0 R" : "";
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>",
    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >> /Contents 4 0 R /Annots [5 0 R] >>",
    `<< /Length ${content.length} >>\nstream\n${content}endstream`,
    `<< /Type /Annot /Subtype /Widget /FT /Sig /T (Signer) /TU (Sign as buyer) /F 4 /Rect [300 100 500 150] /P 3 0 R${value} >>`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    signed ? `<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached /ByteRange [0 10 20 30] /Contents <${"0".repeat(64)}> >>` : "<< >>",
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
  return new Uint8Array(Buffer.from(out, "latin1"));
}

// A plain white PNG, as a photo of blank paper.
function whitePng(width: number, height: number): Buffer {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((width * 3 + 1) * height, 255);
  for (let y = 0; y < height; y++) rows[y * (width * 3 + 1)] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

type Objects = Record<string, { value?: unknown; stream?: { dict: Record<string, unknown> } }>;
const deref = (objects: Objects, v: unknown): Record<string, unknown> => {
  if (typeof v !== "string" || !/^\d+ \d+ R$/.test(v)) return v as Record<string, unknown>;
  const o = objects[`obj:${v}`];
  return (o?.stream ? o.stream.dict : o?.value) as Record<string, unknown>;
};

function stamps(path: string): { rect: number[]; images: unknown[]; contents: unknown }[] {
  execFileSync("qpdf", ["--check", path], { stdio: "pipe" });
  const objects = (JSON.parse(execFileSync("qpdf", ["--json", "--json-key=qpdf", path], { encoding: "utf8", maxBuffer: 64 << 20 })) as { qpdf: [unknown, Objects] }).qpdf[1];
  return Object.values(objects)
    .map((o) => o.value as Record<string, unknown> | undefined)
    .filter((v) => v?.["/Subtype"] === "/Stamp")
    .map((a) => {
      const normal = deref(objects, deref(objects, a!["/AP"])["/N"]);
      const xobjects = deref(objects, deref(objects, normal["/Resources"])["/XObject"]) ?? {};
      return { rect: a!["/Rect"] as number[], images: Object.values(xobjects).map((x) => deref(objects, x)["/Subtype"]), contents: a!["/Contents"] };
    });
}

const dialog = (page: Page) => page.locator(".signature-dialog");

describe("the signature dialog", () => {
  it("places a typed signature on page 1; saved, qpdf reads a stamp with an image and poppler draws it inside", async () => {
    const { page } = await start();
    await open(page, makePdf(["A letter to sign"]));
    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add signature" }).click();
    await dialog(page).getByRole("textbox").fill("Ada Lovelace");
    await dialog(page).getByRole("button", { name: "Save signature" }).click();
    const ghost = dialog(page).locator(".signature-ghost");
    await ghost.waitFor();
    // Three presses right move it 15 points from the page's centre.
    await dialog(page).getByRole("application").focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowRight");
    const rect = (await ghost.getAttribute("data-rect"))!.split(",").map(Number);
    expect((rect[0] + rect[2]) / 2).toBeCloseTo(321, 1);
    expect(rect[2] - rect[0]).toBeCloseTo(150, 1);
    await dialog(page).getByRole("button", { name: "Approve and add signature" }).click();
    await dialog(page).waitFor({ state: "detached" });
    await page.waitForFunction(() => document.querySelector('.document-view:not([hidden]) .stampEditor[aria-label="Handwritten signature"] canvas'));
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
    const path = join(work, "typed.pdf");
    writeFileSync(path, saved);
    const [stamp] = stamps(path);
    expect(stamp.images).toContain("/Image");
    stamp.rect.forEach((v, i) => expect(Math.abs(v - rect[i]), `rect ${stamp.rect} near ${rect}`).toBeLessThan(1.5));
    // poppler draws dark pixels inside the rectangle and none outside it.
    execFileSync("pdftoppm", ["-r", "72", "-singlefile", path, join(work, "typed")]);
    const ppm = readFileSync(join(work, "typed.ppm"));
    const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 32).toString("latin1"))!;
    const width = Number(head[1]);
    const rgb = ppm.subarray(head[0].length);
    let inside = 0;
    let outside = 0;
    for (let y = 200; y < 792; y++)
      for (let x = 0; x < width; x++) {
        const i = (y * width + x) * 3;
        if (rgb[i] > 100) continue;
        const px = x + 0.5;
        const py = 792 - y - 0.5;
        if (px >= rect[0] - 1 && px <= rect[2] + 1 && py >= rect[1] - 1 && py <= rect[3] + 1) inside++;
        else outside++;
      }
    expect(inside).toBeGreaterThan(50);
    expect(outside).toBe(0);
  });

  it("refuses a photo of blank paper, and cuts typed initials at eight characters", async () => {
    const { page } = await start();
    await open(page, makePdf(["Blank"]));
    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add signature" }).click();
    await dialog(page).getByRole("tab", { name: "Image" }).click();
    await dialog(page).locator('input[type="file"]').setInputFiles({ name: "paper.png", mimeType: "image/png", buffer: whitePng(400, 200) });
    await expect.poll(() => dialog(page).getByRole("alert").textContent()).toBe("No signature found. Crop closer or increase ink sensitivity.");
    await dialog(page).locator('input[type="file"]').waitFor({ state: "detached" });
    await dialog(page).getByRole("button", { name: "Close" }).first().click();

    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add initials" }).click();
    await dialog(page).getByRole("textbox").pressSequentially("ABCDEFGHI");
    expect(await dialog(page).getByRole("textbox").inputValue()).toBe("ABCDEFGH");
  });
});

describe("the Fill & Sign panel", () => {
  it("arms a check mark that a double click places as a 24-point stamp", async () => {
    const { page } = await start();
    await open(page, makePdf(["Tick the box"]));
    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Check" }).click();
    const box = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"]').boundingBox())!;
    await page.mouse.dblclick(box.x + 200, box.y + 300);
    const editor = page.locator('.document-view:not([hidden]) .stampEditor[aria-label="Fill & Sign: Check"]');
    await editor.locator("canvas").waitFor();
    const saved = Uint8Array.from((await page.evaluate(() => window.__tarvikE2E!.markedPdf()))!);
    const path = join(work, "check.pdf");
    writeFileSync(path, saved);
    const [stamp] = stamps(path);
    expect(stamp.rect[2] - stamp.rect[0]).toBeCloseTo(24, 0);
    expect(stamp.rect[3] - stamp.rect[1]).toBeCloseTo(24, 0);
  });
});

describe("signature targets", () => {
  it("offer an unsigned form's empty field with its rectangle, and a signed document shows no banner", async () => {
    const { page } = await start();
    await open(page, formPdf(false));
    const banner = page.locator(".signature-banner");
    await expect.poll(() => banner.textContent({ timeout: 500 }).catch(() => null), { timeout: 10_000 }).toContain("Signature field detected on page 1");
    await banner.getByRole("button", { name: "Review signature" }).click();
    await dialog(page).getByRole("textbox").fill("Buyer");
    await dialog(page).getByRole("button", { name: "Save signature" }).click();
    const select = dialog(page).getByRole("combobox");
    expect(await select.locator("option").first().textContent()).toBe("Sign as buyer");
    const ghost = dialog(page).locator(".signature-ghost");
    await ghost.waitFor();
    const rect = (await ghost.getAttribute("data-rect"))!.split(",").map(Number);
    // Fitted into [300 100 500 150], centred.
    expect(rect[0]).toBeGreaterThanOrEqual(299.99);
    expect(rect[2]).toBeLessThanOrEqual(500.01);
    expect(rect[1]).toBeGreaterThanOrEqual(99.99);
    expect(rect[3]).toBeLessThanOrEqual(150.01);
    expect((rect[0] + rect[2]) / 2).toBeCloseTo(400, 1);
    expect((rect[1] + rect[3]) / 2).toBeCloseTo(125, 1);

    const other = await start();
    await open(other.page, formPdf(true));
    await other.page.waitForTimeout(2500);
    expect(await other.page.locator(".signature-banner").count()).toBe(0);
  });
});

describe("remembered signatures", () => {
  it("Settings stores one in storage-only mode; a remembered typed one becomes a card the panel arms; Sign in the context menu opens the panel", async () => {
    const { page } = await start();
    await open(page, makePdf(["Remember me"]));
    await page.getByRole("button", { name: "More", exact: true }).first().click();
    await page.getByRole("menuitem", { name: "Settings" }).click();
    const settings = page.getByRole("dialog", { name: "Settings" });
    await settings.getByRole("button", { name: "Signature", exact: true }).click();
    await settings.getByRole("button", { name: "Add initials" }).click();
    const store = page.getByRole("dialog", { name: "Initials" });
    await store.getByRole("textbox").fill("AL");
    await store.getByRole("button", { name: "Save", exact: true }).click();
    await store.waitFor({ state: "detached" });
    await settings.getByRole("button", { name: "Remove initials" }).waitFor();
    const cards = () => page.evaluate(() => JSON.parse(localStorage.getItem("tarvik:signature-cards") ?? "[]") as { initials: boolean; url: string }[]);
    expect((await cards()).map((c) => c.initials)).toEqual([true]);
    expect(await page.evaluate(() => localStorage.getItem("tarvik:signature"))).toBeNull();
    await page.keyboard.press("Escape");
    await settings.waitFor({ state: "detached" });

    // A typed signature is remembered once approved.
    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Add signature" }).click();
    await dialog(page).getByRole("textbox").fill("Ada");
    await dialog(page).getByRole("button", { name: "Save signature" }).click();
    await dialog(page).getByRole("button", { name: "Approve and add signature" }).click();
    await dialog(page).waitFor({ state: "detached" });
    expect((await cards()).map((c) => c.initials)).toEqual([true, false]);
    const remembered = await page.evaluate(() => JSON.parse(localStorage.getItem("tarvik:signature")!) as { url: string });
    expect(remembered.url).toBe((await cards())[1].url);

    // The context menu's Sign opens the panel, whose card is armed and placed by a double click.
    const box = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"]').boundingBox())!;
    await page.mouse.click(box.x + 300, box.y + 500, { button: "right" });
    await page.getByRole("menuitem", { name: "Sign" }).click();
    await page.getByRole("menu", { name: "Smart Fill & Sign" }).getByRole("menuitem", { name: "Signature", exact: true }).click();
    await page.locator(".fill-sign-armed").waitFor();
    // The menus are gone and the page is what lies under the point (it may have moved as the
    // panel opened) before the double click.
    const at = (await page.locator('.document-view:not([hidden]) .page[data-page-number="1"]').boundingBox())!;
    const point: [number, number] = [at.x + 300, at.y + 500];
    await page.waitForFunction(
      ([x, y]) => !!document.elementFromPoint(x, y)?.closest('.document-view:not([hidden]) .page[data-page-number="1"]'),
      point,
    );
    await page.mouse.dblclick(point[0], point[1]);
    await page.locator('.document-view:not([hidden]) .stampEditor[aria-label="Signature"] canvas').waitFor();
  }, 90_000);
});

describe("the camera", () => {
  it("takes a frame of Chromium's fake device and offers it for cropping", async () => {
    const camera = await launch(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"]);
    try {
      const { page } = await openPage(camera, site.url, { disk: true });
      await page.setViewportSize({ width: 1340, height: 900 });
      await page.waitForSelector("#root main");
      await page.evaluate(() => window.__tarvikE2E!.settle());
      await open(page, makePdf(["Camera"]));
      await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
      await page.getByRole("menuitem", { name: "Add signature" }).click();
      await dialog(page).getByRole("tab", { name: "Camera" }).click();
      await dialog(page).getByRole("button", { name: "Camera", exact: true }).click();
      await page.waitForFunction(() => (document.querySelector(".signature-camera video") as HTMLVideoElement | null)?.videoWidth! > 0);
      await dialog(page).getByRole("button", { name: "Capture paper" }).click();
      await dialog(page).locator(".signature-crop canvas").waitFor();
      const size = await page.evaluate(() => {
        const c = document.querySelector(".signature-crop canvas") as HTMLCanvasElement;
        return [c.width, c.height];
      });
      expect(size[0]).toBeGreaterThan(0);
      expect(Math.max(...size)).toBeLessThanOrEqual(1600);
      // The camera view gives way to the crop box once the frame is taken.
      expect(await page.locator(".signature-camera video").count()).toBe(0);
    } finally {
      await camera.close();
    }
  });
});

describe("certificate signing", () => {
  it("certificate mode: a new ECDSA identity signs a copy that pdfsig validates, which opens as a new document; a wrong .p12 password is refused; nothing of the identity is stored", async () => {
    const { page } = await start();
    await open(page, makePdf(["A contract", "Page two"]));
    await page.getByRole("button", { name: "Fill & Sign", exact: true }).click();
    await page.getByRole("menuitem", { name: "Enable certificate & form add-ons" }).click();
    await page.getByRole("menuitem", { name: "Sign with a certificate" }).click();
    await dialog(page).getByRole("tab", { name: "Digital Certificate (X.509 / PAdES)" }).waitFor();
    expect(await dialog(page).getByRole("tab", { name: "Digital Certificate (X.509 / PAdES)" }).getAttribute("aria-selected")).toBe("true");

    // A .p12 made by openssl with another password.
    const key = join(work, "k.pem");
    const cert = join(work, "c.pem");
    const p12 = join(work, "id.p12");
    execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=Pat Twelve", "-days", "30"], { stdio: "pipe" });
    execFileSync("openssl", ["pkcs12", "-export", "-inkey", key, "-in", cert, "-out", p12, "-passout", "pass:right-one"], { stdio: "pipe" });
    await dialog(page).getByLabel("Certificate Password (optional for unencrypted .p12/.pem)").fill("wrong-one");
    await dialog(page).getByLabel("Choose .p12, .pfx, or .pem file").setInputFiles(p12);
    await dialog(page).getByRole("alert").filter({ hasText: "Incorrect certificate password (PKCS#12 MAC verification failed)." }).waitFor();
    expect(await dialog(page).getByRole("button", { name: "Sign & Seal PDF (PAdES)" }).isDisabled()).toBe(true);

    await dialog(page).getByRole("tab", { name: "Create New Certificate" }).click();
    await dialog(page).getByRole("button", { name: "Generate X.509 v3 Certificate" }).click();
    await dialog(page).getByRole("alert").filter({ hasText: "Enter your full name for the X.509 certificate." }).waitFor();
    await dialog(page).getByLabel("Signer Full Name (CN)").fill("Grace Hopper");
    await dialog(page).getByLabel("Export Password (for saving .p12 backup)").fill("backup-secret");
    await dialog(page).getByRole("button", { name: "Generate X.509 v3 Certificate" }).click();
    const fingerprint = (await dialog(page).locator(".signature-identity").getAttribute("data-fingerprint", { timeout: 30_000 }))!;
    expect(await dialog(page).locator(".signature-identity").innerText()).toContain(`SHA-256: ${fingerprint.slice(0, 29)}…`);

    // Export .p12: saved under the common name, opened by openssl with the export password.
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/grace-hopper.p12" }));
    await dialog(page).getByRole("button", { name: "Export .p12" }).click();
    await page.waitForFunction(() => window.__fakeDisk.read("/docs/grace-hopper.p12") !== null, undefined, { polling: 50, timeout: 20_000 });
    expect(await page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file").map((e) => (e as { name: string }).name))).toContain("grace-hopper.p12");
    writeFileSync(join(work, "grace.p12"), Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/grace-hopper.p12")))!));
    const exportedCert = execFileSync("openssl", ["pkcs12", "-in", join(work, "grace.p12"), "-passin", "pass:backup-secret", "-nokeys", "-clcerts"], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    expect(execFileSync("openssl", ["x509", "-noout", "-fingerprint", "-sha256"], { input: exportedCert, encoding: "utf8" }).trim().split("=")[1]).toBe(fingerprint);

    // A manual position: a click on the page preview centres the stamp there.
    await dialog(page).getByLabel("Placement").selectOption({ label: "Choose a position on this page" });
    expect(await dialog(page).getByRole("button", { name: "Sign & Seal PDF (PAdES)" }).isDisabled()).toBe(true);
    const preview = dialog(page).getByRole("application", { name: "Place on page" });
    await preview.locator("canvas").waitFor();
    const frame = (await preview.locator("canvas").boundingBox())!;
    await page.mouse.click(frame.x + frame.width / 2, frame.y + frame.height / 2);
    await dialog(page).getByRole("application").press("ArrowUp");
    const placed = (await dialog(page).locator(".signature-ghost").getAttribute("data-rect"))!.split(",").map(Number);
    expect(placed[2] - placed[0]).toBeCloseTo(205, 1);
    expect((placed[1] + placed[3]) / 2).toBeCloseTo(396 + 5, 0);

    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/sign - signed.pdf" }));
    await dialog(page).getByRole("button", { name: "Sign & Seal PDF (PAdES)" }).click();
    await dialog(page).waitFor({ state: "detached", timeout: 30_000 });
    const written = Uint8Array.from((await page.evaluate(() => window.__fakeDisk.read("/docs/sign - signed.pdf")))!);
    const path = join(work, "certificate.pdf");
    writeFileSync(path, written);
    const report = execFileSync("pdfsig", [path], { encoding: "utf8" });
    expect(report).toContain("Signature Validation: Signature is Valid.");
    expect(report).toContain("Signature Type: ETSI.CAdES.detached");
    expect(report).toContain("Signer Certificate Common Name: Grace Hopper");
    expect(report).toMatch(/Signature Field Name: QuenlowPDF_Signature_1/);
    execFileSync("qpdf", ["--check", path], { stdio: "pipe" });
    const widgetRect = /\/FT \/Sig \/Rect \[([^\]]+)\]/.exec(Buffer.from(written).toString("latin1"))![1].split(" ").map(Number);
    widgetRect.forEach((v, i) => expect(v).toBeCloseTo(placed[i], 1));
    await page.waitForFunction(() => window.__tarvikE2E!.workspace().tabs.some((tab) => tab.name === "sign - signed.pdf"), undefined, { timeout: 30_000 });
    await page.waitForFunction(() => document.body.innerText.includes("Cryptographically signed (Grace Hopper (ECDSA)) and opened."), undefined, { timeout: 30_000 });
    // Neither the identity nor its passwords reach the page's storage.
    const stored = await page.evaluate(() => JSON.stringify(Object.entries(localStorage)) + JSON.stringify(Object.entries(sessionStorage)));
    for (const secret of ["backup-secret", "wrong-one", fingerprint, "Grace Hopper"]) expect(stored).not.toContain(secret);
  }, 90_000);
});
