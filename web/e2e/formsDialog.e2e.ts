// The forms dialog in Chromium: the real forms worker and pdf.js, the page's save path against
// the fake IPC's in-memory disk; saved copies are read back with qpdf.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { learnFormTemplate } from "../src/smartForms";
import { makeFiveKindsFormPdf } from "../tests/formPdf";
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

const CORPUS = join(__dirname, "..", "..", "..", "shared", "corpus");
const LIBREOFFICE_FORM = join(CORPUS, "py-pdf/012-libreoffice-form__libreoffice-form.pdf");
const VAULT = "tarvik:smart-fact-vault:v1";
const EARLIER_VAULTS = ["quenlowpdf:smart-fact-vault:v1", "durerezad:smart-fact-vault:v1", "quenlow:smart-fact-vault:v1"];

// Field values as qpdf reads them from a saved copy.
function qpdfValues(bytes: Uint8Array): Record<string, unknown> {
  const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
  try {
    writeFileSync(join(dir, "in.pdf"), bytes);
    const r = spawnSync("qpdf", ["--json=2", "--json-key=acroform", join(dir, "in.pdf")], { encoding: "utf8" });
    if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf failed: ${r.stderr}`);
    const fields = JSON.parse(r.stdout).acroform.fields as { fullname: string; value: unknown }[];
    const text = (v: unknown) => (typeof v === "string" ? v.replace(/^u:/, "").replace(/^\//, "") : v);
    return Object.fromEntries(fields.map((f) => [f.fullname, text(f.value)]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function start(storage: Record<string, string> = {}) {
  const opened = await openPage(browser, site.url, { disk: true, storage });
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

const forms = (page: Page) => page.evaluate(() => window.__tarvikE2E!.forms());

async function idle(page: Page, what: (s: Awaited<ReturnType<typeof forms>>) => boolean) {
  const deadline = Date.now() + 60_000;
  for (;;) {
    const s = await forms(page);
    if (s.open && !s.busy && what(s)) return s;
    if (Date.now() > deadline) throw new Error(`the forms dialog stayed at ${JSON.stringify(s)}`);
    await page.waitForTimeout(50);
  }
}

async function openDialog(page: Page, action = "tools") {
  await page.evaluate((a) => window.__tarvikE2E!.action(a === "tools" ? "forms" : `forms:${a}`), action);
  await page.getByRole("dialog", { name: "Zurez Ovazu & Auto-Fill Studio" }).waitFor();
  return idle(page, (s) => s.fields.length > 0 || s.error !== "" || s.message !== "");
}

const dialog = (page: Page) => page.getByRole("dialog", { name: "Zurez Ovazu & Auto-Fill Studio" });
const click = (page: Page, name: string) => dialog(page).getByRole("button", { name, exact: true }).click();
const saveLog = (page: Page) => page.evaluate(() => window.__fakeDisk.log.filter((e) => e.command === "save_file").map((e) => (e as { name: string }).name));
const readDisk = async (page: Page, path: string) => Uint8Array.from((await page.evaluate((p) => window.__fakeDisk.read(p), path))!);

describe("the forms dialog", () => {
  it("opens from the fill-and-sign entries, learns, fills from notes and saves the filled values", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/five.pdf", makeFiveKindsFormPdf());
    await page.getByRole("button", { name: "Fill & Sign" }).click();
    await page.getByRole("menuitem", { name: "Enable certificate & form add-ons" }).click();
    expect(await page.evaluate(() => localStorage.getItem("tarvikv2:fillsign-addons-enabled"))).toBe("1");
    await page.getByRole("menuitem", { name: "Templates" }).click();
    await dialog(page).waitFor();
    const opened = await idle(page, (s) => s.fields.length > 0);
    expect(opened.fields).toEqual(["name", "date", "given", "colour", "agree", "country"]);
    expect(opened.values).toMatchObject({ name: "", given: "Ada", agree: false });

    await click(page, "Learn template");
    const learned = await idle(page, (s) => s.template !== null);
    expect(learned.template).toEqual({ fields: 6, passed: true });
    expect(learned.message).toMatch(/^Learned 6 fields \(\d+ AST calculation rules?\) · Verified \d\/\d property fuzz tests · Review mappings before filling\.$/);
    await expect(dialog(page).getByText(/^Fuzz Self-Verification: \d\/\d passed$/).textContent()).resolves.toBeTruthy();
    // Exported through the bridge's export save as indented JSON named after the document.
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/five.tarvik-template.json" }));
    await click(page, "Export template");
    await idle(page, (s) => s.message === "Template exported.");
    expect(await saveLog(page)).toEqual(["five.tarvik-template.json"]);
    const exported = new TextDecoder().decode(await readDisk(page, "/docs/five.tarvik-template.json"));
    expect(exported).toMatch(/^\{\n  "schemaVersion": 1,/);
    expect(JSON.parse(exported).fields).toHaveLength(6);

    // Opened for its templates, the dialog shows that section; the others open on a click.
    expect(await dialog(page).getByRole("textbox", { name: "Notes" }).isVisible()).toBe(false);
    await dialog(page).locator("summary", { hasText: "Fill from notes or files" }).click();
    await dialog(page).locator("summary", { hasText: "Form fields" }).click();
    await dialog(page).getByRole("textbox", { name: "Notes" }).fill("Name: Ann Lee\nDate: 1988-04-15\n");
    await click(page, "Fill from notes");
    const filled = await idle(page, (s) => s.message.startsWith("Auto-filled"));
    expect(filled.values.name).toBe("Ann Lee");
    expect(filled.message).toMatch(/^Auto-filled \d+ of 6 fields \(\d+ from documents, \d+ calculated, \d+ flagged for review\)\.$/);
    await click(page, "Review sources");
    await expect(dialog(page).getByText("Source-linked audit report").first().isVisible()).resolves.toBe(true);
    await expect(dialog(page).getByText(/Pasted_Client_Notes\.txt · p\.1 · line1/).first().isVisible()).resolves.toBe(true);

    // Every value stays editable before saving.
    await dialog(page).getByRole("textbox", { name: "given" }).fill("Grace");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/five - filled.pdf" }));
    await click(page, "Save filled copy");
    const saved = await idle(page, (s) => s.message === "Saved filled PDF copy.");
    expect(saved.saved).toEqual(["five - filled.pdf"]);
    const written = qpdfValues(await readDisk(page, "/docs/five - filled.pdf"));
    for (const [name, value] of Object.entries(saved.values)) if (typeof value === "string" && value !== "") expect(written[name]).toBe(value);
    expect(written.given).toBe("Grace");
    await close();
  });

  it("refuses a 21st supporting file before reading any, and a template of another form", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/five.pdf", makeFiveKindsFormPdf());
    await openDialog(page);
    const files = Array.from({ length: 21 }, (_, i) => ({ name: `f${i}.pdf`, mimeType: "application/pdf", buffer: Buffer.from("not a pdf") }));
    await dialog(page).locator('input[type=file][multiple]').setInputFiles(files);
    const refused = await idle(page, (s) => s.error !== "");
    expect(refused.error).toBe("Use no more than 20 supporting documents.");
    expect(await dialog(page).locator(".forms-files li").count()).toBe(0);

    // Twenty are taken; a text file and a PDF read through pdf.js into lines.
    const twenty = [
      { name: "notes.txt", mimeType: "text/plain", buffer: Buffer.from("Name: Bo Berg\n") },
      { name: "letter.pdf", mimeType: "application/pdf", buffer: Buffer.from(makePdf(["Name: Bo Berg"])) },
      ...Array.from({ length: 18 }, (_, i) => ({ name: `n${i}.md`, mimeType: "text/markdown", buffer: Buffer.from("nothing here") })),
    ];
    await dialog(page).locator('input[type=file][multiple]').setInputFiles(twenty);
    const indexed = await idle(page, (s) => s.message.startsWith("Indexed"));
    expect(indexed.message).toBe("Indexed 20 supporting document(s) with line & coordinate provenance.");

    const other = await learnFormTemplate({ fields: [{ name: "applicant_name", label: "Full name", type: "text" }] });
    await dialog(page).locator('input[type=file][accept^=".json"]').setInputFiles({ name: "other.tarvik-template.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(other)) });
    expect((await idle(page, (s) => s.error !== "")).error).toBe("This template belongs to a different form.");
    // A template for this form whose self-test fails shows the test's warnings.
    const leaky = {
      schemaVersion: 1,
      templateId: "quenlow-template-1",
      title: "five.pdf",
      createdAt: "2026-01-01T00:00:00.000Z",
      userNote: "",
      facts: [{ id: "person.ssn", label: "SSN", entity: "applicant", type: "ssn", highStakes: true, synonyms: ["ssn"] }],
      fields: [{ pdfFieldName: "name", label: "Name", fieldType: "text", category: "direct", highStakes: true, requiredFacts: ["person.ssn"], expr: { op: "literal", value: "123-45-6789" }, ruleCitation: "" }],
    };
    await dialog(page).locator('input[type=file][accept^=".json"]').setInputFiles({ name: "leaky.json", mimeType: "application/json", buffer: Buffer.from(JSON.stringify(leaky)) });
    expect((await idle(page, (s) => s.error.startsWith("Field"))).error).toBe(
      'Field "Name" did not blank out when high-stakes input conflicted. Masked identifier filled field "name". Field "name" produced a non-empty value when all facts were missing.',
    );
    await dialog(page).locator('input[type=file][accept^=".json"]').setInputFiles({ name: "big.json", mimeType: "application/json", buffer: Buffer.alloc(1_048_577, 32) });
    expect((await idle(page, (s) => s.error === "Choose a template smaller than 1 MB.")).template).toBeNull();

    // A field name no template may hold: learning says its check failed, never that it passed.
    await dialog(page).getByRole("textbox", { name: "New Field Key" }).fill("x".repeat(257));
    await click(page, "Add Field");
    await idle(page, (s) => s.message === "Added interactive field to PDF.");
    await click(page, "Learn template");
    const failed = await idle(page, (s) => s.template !== null);
    expect(failed.template).toEqual({ fields: 7, passed: false });
    expect(failed.message).toMatch(/^Learned 7 fields \(\d+ AST calculation rules?\) · Verification failed: Invalid or duplicate template field\. · Review mappings before filling\.$/);
    await expect(dialog(page).getByText("Fuzz Self-Verification: failed").isVisible()).resolves.toBe(true);
    await close();
  });

  it("with no documents and no vault leaves every field blank and flagged; remembering then forgetting leaves no vault", async () => {
    const { page, close } = await start({ [EARLIER_VAULTS[0]]: "not a packet" });
    await openFile(page, "/docs/five.pdf", makeFiveKindsFormPdf());
    await openDialog(page);
    await page.evaluate(() => window.__tarvikE2E!.formsRun("fill"));
    const blank = await idle(page, (s) => s.message.startsWith("Auto-filled"));
    expect(Object.values(blank.values).every((v) => v === "" || v === false)).toBe(true);
    expect([...new Set(blank.buckets.flagged)].sort()).toEqual([...blank.fields].sort());
    expect(blank.buckets.fromDocuments).toEqual([]);

    await dialog(page).getByRole("textbox", { name: "Notes" }).fill("Name: Ann Lee\n");
    await click(page, "Fill from notes");
    await idle(page, (s) => s.values.name === "Ann Lee");
    await click(page, "Remember facts on this device");
    expect((await idle(page, (s) => s.message.startsWith("Facts remembered"))).message).toBe("Facts remembered on this device without encryption. Use Forget saved facts to remove them.");
    const stored = JSON.parse((await page.evaluate((k) => localStorage.getItem(k), VAULT))!);
    expect(stored).toMatchObject({ schemaVersion: 1 });
    expect(stored.facts.some((f: { value: unknown }) => f.value === "Ann Lee")).toBe(true);
    await expect(dialog(page).getByRole("button", { name: /^Fill from saved facts \(\d+\)$/ }).isVisible()).resolves.toBe(true);

    await click(page, "Forget saved facts");
    const cleared = await idle(page, (s) => s.message === "Session and saved facts cleared.");
    expect(cleared.values.name).toBe("");
    const keys = await page.evaluate(() => Object.keys(localStorage).filter((k) => k.includes("smart-fact-vault")));
    expect(keys).toEqual([]);
    expect(await dialog(page).getByRole("button", { name: /^Fill from saved facts/ }).count()).toBe(0);
    await close();
  });

  it("asks the assistant only once a provider is chosen", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/five.pdf", makeFiveKindsFormPdf());
    await page.evaluate(() => {
      const asked: unknown[] = [];
      const listeners = new Set<(e: unknown) => void>();
      (window as unknown as { asked: unknown[] }).asked = asked;
      (window.quenlowPdfDesktop as unknown as Record<string, unknown>).ai = {
        ask: async (request: { id: string }) => {
          asked.push(request);
          setTimeout(() => listeners.forEach((l) => l({ id: request.id, type: "done" })), 10);
        },
        onEvent: (l: (e: unknown) => void) => {
          listeners.add(l);
          return () => listeners.delete(l);
        },
        cancel: async () => undefined,
      };
    });
    await openDialog(page);
    await dialog(page).getByRole("textbox", { name: "Notes" }).fill("Name: Ann Lee\n");
    await click(page, "Fill from notes");
    await idle(page, (s) => s.message.startsWith("Auto-filled"));
    expect(await page.evaluate(() => (window as unknown as { asked: unknown[] }).asked.length)).toBe(0);

    await page.evaluate(() => localStorage.setItem("tarvik:ai-provider", "claude"));
    await page.evaluate(() => localStorage.setItem("tarvik:ai-model:claude", "sonnet"));
    await click(page, "Fill from notes");
    await idle(page, (s) => s.message.startsWith("Auto-filled") && !s.busy);
    const asked = await page.evaluate(() => (window as unknown as { asked: Record<string, unknown>[] }).asked);
    expect(asked).toHaveLength(1);
    expect(asked[0]).toMatchObject({
      provider: "claude",
      model: "sonnet",
      document: { name: "Form_Supporting_Context.txt", truncated: false },
      messages: [{ role: "user", content: expect.stringMatching(/^Extract ONLY facts explicitly stated in the numbered lines in the document\./) }],
    });
    await close();
  });

  it("batch-fills three rows into three named copies, and seals a filled copy with a local certificate", async () => {
    const { page, close } = await start();
    await openFile(page, "/docs/five.pdf", makeFiveKindsFormPdf());
    await openDialog(page, "batch");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/out/1.pdf" }, { path: "/out/2.pdf" }, { path: "/out/3.pdf" }));
    await dialog(page).getByRole("textbox", { name: "CSV rows" }).fill("name,given\na/b:c,Ann\n,Bo\nRow three,Cy\n");
    await click(page, "Generate & Save Batch PDFs");
    const done = await idle(page, (s) => s.message.startsWith("Generated"));
    expect(done.message).toBe("Generated and saved 3 batch-filled PDFs.");
    expect(await saveLog(page)).toEqual(["five - a-b-c.pdf", "five - row-2.pdf", "five - Row three.pdf"]);
    const expected = [
      { name: "a/b:c", given: "Ann" },
      { name: "", given: "Bo" },
      { name: "Row three", given: "Cy" },
    ];
    for (const [i, want] of expected.entries()) {
      const got = qpdfValues(await readDisk(page, `/out/${i + 1}.pdf`));
      expect({ name: got.name ?? "", given: got.given }).toEqual(want);
    }

    await dialog(page).getByRole("checkbox", { name: "Seal with certificate" }).check();
    await dialog(page).getByRole("textbox", { name: "Certificate Signer CN" }).fill("  Sam Sealer ");
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/out/sealed.pdf" }));
    await click(page, "Save filled copy");
    expect((await idle(page, (s) => s.message === "Saved filled PDF copy.")).saved).toHaveLength(4);
    expect((await saveLog(page))[3]).toBe("five - filled-signed.pdf");
    const dir = mkdtempSync(join(tmpdir(), "tarvik-e2e-"));
    try {
      writeFileSync(join(dir, "sealed.pdf"), await readDisk(page, "/out/sealed.pdf"));
      const report = spawnSync("pdfsig", [join(dir, "sealed.pdf")], { encoding: "utf8" }).stdout;
      expect(report).toContain("Signature Validation: Signature is Valid.");
      expect(report).toContain("Signer full Distinguished Name: CN=Sam Sealer,O=Tarvik Zurez Ovazu,C=GB");
      expect(report).toContain("Signature Type: ETSI.CAdES.detached");
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    await close();
  });

  it("fills and saves the corpus's office-suite form with the values the fill gave", async (context) => {
    if (!existsSync(LIBREOFFICE_FORM)) return context.skip(`the corpus is absent (${LIBREOFFICE_FORM})`);
    const { page, close } = await start();
    await openFile(page, "/docs/libreoffice-form.pdf", new Uint8Array(readFileSync(LIBREOFFICE_FORM)));
    const opened = await openDialog(page);
    expect(opened.fields.length).toBe(8);
    await dialog(page).getByRole("textbox", { name: "Notes" }).fill("First name: Ann\nLast name: Lee\nBirthday: 1988-04-15\n");
    await click(page, "Fill from notes");
    const filled = await idle(page, (s) => s.message.startsWith("Auto-filled"));
    expect(filled.values).toMatchObject({ "First Name": "Ann", "Last Name": "Lee" });
    await page.evaluate(() => window.__fakeDisk.saveDialog({ path: "/docs/lo - filled.pdf" }));
    await click(page, "Save filled copy");
    await idle(page, (s) => s.message === "Saved filled PDF copy.");
    const written = qpdfValues(await readDisk(page, "/docs/lo - filled.pdf"));
    expect(written).toMatchObject({ "First Name": "Ann", "Last Name": "Lee" });
    await close();
  });
});
