// The protect and compress dialogs in the page: their rules, the keyboard, the request they
// send and what they show. The worker clients and the save path are stand-ins here; the
// browser test runs the real workers and the save path.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { applyPreference, resetLanguagesForTests, setDictionaryFetch } from "../src/i18n/i18n";
import { PdfSecurityDialog, type SecurityTool } from "../src/toolDialogs/PdfSecurityDialog";
import { CompressPdfDialog, type CompressionTool } from "../src/toolDialogs/CompressPdfDialog";
import { toolDialogState } from "../src/toolDialogs/dialogState";
import { compressErrorSentence, compressLines, copyName, protectFieldsProblem, securityErrorSentence } from "../src/toolDialogs/rules";
import { ToolRefusal, type FrozenCopy } from "../src/workspace/toolResults";
import type { CompressResult } from "../src/engine/operations";
import type { PdfUaInspection, PdfUaResult } from "../src/engine/pageEngine";
import { PdfUaDialog, type PdfUaTool } from "../src/toolDialogs/PdfUaDialog";
import { PDFUA_LANGUAGES, pdfUaAuditSummary, pdfUaErrorSentence, pdfUaPrepareOptions } from "../src/toolDialogs/pdfUaRules";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const SAME = "Enter the same password in both fields.";
const DIFFERENT = "Enter and confirm a different permissions password.";

describe("tool dialog rules", () => {
  it("checks the password fields", () => {
    const f = (open: string, confirm: string, restrict = false, owner = "", ownerConfirm = "") => protectFieldsProblem({ open, confirm, restrict, owner, ownerConfirm });
    const cases: [ReturnType<typeof f>, string | null][] = [
      [f("", ""), SAME],
      [f("a", "b"), SAME],
      [f("a", "A"), SAME],
      [f("pw", "pw"), null],
      [f("pw", "pw", true, "", ""), DIFFERENT],
      [f("pw", "pw", true, "pw", "pw"), DIFFERENT],
      [f("pw", "pw", true, "own", "other"), DIFFERENT],
      [f("pw", "pw", true, "own", "own"), null],
      // The permissions fields count only with restrictions on.
      [f("pw", "pw", false, "pw", "x"), null],
    ];
    cases.forEach(([got, expected], i) => expect(got, `case ${i}`).toBe(expected));
  });

  it("names the copies and words the compress result", () => {
    expect(copyName("Report.pdf", "protected")).toBe("Report - protected.pdf");
    expect(copyName("Scan.PDF", "compressed")).toBe("Scan - compressed.pdf");
    expect(copyName("notes.pdf.txt", "compressed")).toBe("notes.pdf.txt - compressed.pdf");
    expect(compressLines({ compressedSize: 1023, savedBytes: 2_097_152, savedPercent: 67.25, changed: true })).toEqual({
      resultSize: "1023 B",
      saved: "2.0 MB (67.3%)",
      sentence: "Smaller PDF ready. Text, images and annotations retain their original quality.",
    });
    expect(compressLines({ compressedSize: 5000, savedBytes: 0, savedPercent: 0, changed: false })).toEqual({
      resultSize: "4 KB",
      saved: "0 B (0%)",
      sentence: "No size reduction with lossless compression. The result keeps the original bytes.",
    });
  });

  it("chooses the sentence for a refusal by its code", () => {
    const e = (code: string, message = "Engine sentence.") => Object.assign(new Error(message), { code });
    expect(compressErrorSentence(e("PDF_SIGNED"))).toBe("Signed PDFs cannot be compressed without invalidating their signatures.");
    expect(compressErrorSentence(e("PDF_PASSWORD"))).toBe("Choose an unprotected PDF for compression.");
    expect(compressErrorSentence(e("PDF_UNSUPPORTED"))).toBe("This PDF cannot be safely compressed. Your original is unchanged.");
    expect(compressErrorSentence(new Error("boom"))).toBe("Couldn't compress this PDF. Your original is unchanged.");
    expect(securityErrorSentence(e("PDF_SIGNED", "The engine's own sentence."))).toBe("The engine's own sentence.");
    expect(securityErrorSentence({})).toBe("Couldn't prepare this PDF.");
  });

  describe("in Turkish", () => {
    beforeEach(async () => {
      resetLanguagesForTests();
      setDictionaryFetch(async () => ({}));
      await applyPreference("tr");
    });
    afterEach(async () => {
      await applyPreference("en");
      localStorage.clear();
    });
    it("the security tool answers by code, not with the engine's English", () => {
      const e = (code: string) => Object.assign(new Error("English sentence."), { code });
      const sentences = ["PDF_PASSWORD", "PDF_SIGNED", "PDF_UNSUPPORTED", "INVALID_REGION", "OTHER"].map((c) => securityErrorSentence(e(c)));
      expect(new Set(sentences).size).toBe(5);
      for (const s of sentences) expect(s).not.toContain("English");
    });
  });
});

// ---- the dialogs ---------------------------------------------------------------------

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

const frozen = (): FrozenCopy => ({ bytes: new Uint8Array([37, 80, 68, 70, 45, 49]), fingerprint: "0:", doc: {} as FrozenCopy["doc"], name: "Report.pdf" });

function fakeView(save: (copy: FrozenCopy, name: string, bytes: Uint8Array) => Promise<string | null> = async (_c, name) => name) {
  return { freezeForTool: vi.fn(async () => frozen()), saveToolResult: vi.fn(save) };
}

let root: Root | null = null;
let host: HTMLElement;

async function show(element: React.ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
  await settle();
}
const settle = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
});

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const inputs = () => Array.from(host.querySelectorAll<HTMLInputElement>("input"));
const message = () => $(".tool-dialog-message")?.textContent ?? "";
const button = (label: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label) ?? null;

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function click(element: HTMLElement | null) {
  expect(element).not.toBeNull();
  await act(async () => element!.click());
  await settle();
}
async function pressEnter() {
  await act(async () => {
    $<HTMLFormElement>("form")!.requestSubmit();
  });
  await settle();
}
async function escape() {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
  });
}

function securityTool(over: Partial<SecurityTool> = {}) {
  return {
    inspect: vi.fn(async () => ({ pageCount: 1, pages: [], notices: [] })),
    protect: vi.fn(async () => new Uint8Array([1, 2, 3])),
    ...over,
  };
}

describe("PdfSecurityDialog", () => {
  it("checks the document, puts the focus on the first field, and on Enter protects and saves; the fields are cleared", async () => {
    const view = fakeView();
    const tool = securityTool();
    const onClose = vi.fn();
    await show(<PdfSecurityDialog view={view} tool={tool} onClose={onClose} />);
    expect(tool.inspect).toHaveBeenCalledWith(frozen().bytes, "protect", expect.any(AbortSignal));
    const [open, confirm, restrict] = inputs();
    expect(document.activeElement).toBe(open);
    // Tab order: the fields, then the check box, then the main button (Close last).
    const order = Array.from(host.querySelectorAll("input, button")).map((e) => (e as HTMLInputElement).type + ":" + (e.textContent || ""));
    expect(order).toEqual(["password:", "password:", "checkbox:", "submit:Save protected copy", "button:Close"]);
    expect(open.maxLength).toBe(127);
    expect(restrict.checked).toBe(false);
    await type(open, "s3cret");
    await type(confirm, "s3cret");
    await pressEnter();
    expect(tool.protect).toHaveBeenCalledWith({ bytes: frozen().bytes, openPassword: "s3cret" }, expect.any(AbortSignal));
    expect(view.saveToolResult).toHaveBeenCalledWith(expect.objectContaining({ name: "Report.pdf" }), "Report - protected.pdf", new Uint8Array([1, 2, 3]), "Save protected copy");
    expect(message()).toBe("PDF copy saved. Your original remains open.");
    expect(inputs().map((i) => i.value)).toEqual(["", "", "on"]);
    expect(toolDialogState()).toEqual({ open: "protect", busy: false, message: "PDF copy saved. Your original remains open.", saved: "Report - protected.pdf" });
  });

  it("refuses unequal and reused passwords before any work; restrictions send the permissions password and all three switches off", async () => {
    const view = fakeView();
    const tool = securityTool();
    await show(<PdfSecurityDialog view={view} tool={tool} onClose={() => {}} />);
    await type(inputs()[0], "one");
    await type(inputs()[1], "two");
    await pressEnter();
    expect(message()).toBe(SAME);
    await type(inputs()[1], "one");
    await click(inputs()[2]);
    expect(host.textContent).toContain("Some PDF readers may ignore these restrictions. The opening password encrypts the file.");
    const [, , , owner, ownerConfirm] = inputs();
    await type(owner, "one");
    await type(ownerConfirm, "one");
    await pressEnter();
    expect(message()).toBe(DIFFERENT);
    expect(tool.protect).not.toHaveBeenCalled();
    await type(owner, "boss");
    await type(ownerConfirm, "boss");
    await pressEnter();
    expect(tool.protect).toHaveBeenCalledWith(
      { bytes: frozen().bytes, openPassword: "one", ownerPassword: "boss", permissions: { printing: false, copying: false, editing: false } },
      expect.any(AbortSignal),
    );
  });

  it("a refused check keeps the form hidden; an engine refusal of the password shows its sentence", async () => {
    const refusing = securityTool({ inspect: vi.fn(async () => Promise.reject(Object.assign(new Error("Open an unprotected original PDF to use this tool."), { code: "PDF_PASSWORD" }))) });
    await show(<PdfSecurityDialog view={fakeView()} tool={refusing} onClose={() => {}} />);
    expect($("form")).toBeNull();
    expect(message()).toBe("Open an unprotected original PDF to use this tool.");
    act(() => root!.unmount());
    const long = securityTool({ protect: vi.fn(async () => Promise.reject(Object.assign(new Error("The password must be at most 127 UTF-8 bytes."), { code: "INVALID_REQUEST" }))) });
    const view = fakeView();
    await show(<PdfSecurityDialog view={view} tool={long} onClose={() => {}} />);
    const wide = "ü".repeat(100); // 100 characters, 200 bytes
    await type(inputs()[0], wide);
    await type(inputs()[1], wide);
    await pressEnter();
    expect(message()).toBe("The password must be at most 127 UTF-8 bytes.");
    expect(view.saveToolResult).not.toHaveBeenCalled();
  });

  it("Cancel aborts the work and clears the fields; Escape closes, except while the save dialog is open", async () => {
    const work = deferred<Uint8Array>();
    const saving = deferred<string | null>();
    let signal: AbortSignal | undefined;
    const tool = securityTool({
      protect: vi.fn((_r, s?: AbortSignal) => {
        signal = s;
        s?.addEventListener("abort", () => work.reject(Object.assign(new Error("Cancelled."), { name: "AbortError" })));
        return work.promise;
      }),
    });
    const onClose = vi.fn();
    const view = fakeView(() => saving.promise);
    await show(<PdfSecurityDialog view={view} tool={tool} onClose={onClose} />);
    await type(inputs()[0], "pw");
    await type(inputs()[1], "pw");
    await pressEnter();
    expect(message()).toBe("Preparing PDF…");
    expect(toolDialogState().busy).toBe(true);
    await click(button("Cancel"));
    expect(signal?.aborted).toBe(true);
    expect(message()).toBe("Cancelled. Your original is unchanged.");
    expect(inputs().map((i) => i.value)).toEqual(["", "", "on"]);

    vi.mocked(tool.protect).mockImplementation(async () => new Uint8Array([9]));
    await type(inputs()[0], "pw");
    await type(inputs()[1], "pw");
    await pressEnter();
    expect(view.saveToolResult).toHaveBeenCalled();
    await escape();
    expect(onClose).not.toHaveBeenCalled();
    expect((button("Close") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => saving.resolve(null));
    await settle();
    expect(message()).toBe("Save cancelled.");
    expect(document.activeElement).toBe(button("Save protected copy"));
    await escape();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows the save path's refusal", async () => {
    const view = fakeView(async () => {
      throw new ToolRefusal("The document changed while the tool was open. Close it and try again.");
    });
    await show(<PdfSecurityDialog view={view} tool={securityTool()} onClose={() => {}} />);
    await type(inputs()[0], "pw");
    await type(inputs()[1], "pw");
    await pressEnter();
    expect(message()).toBe("The document changed while the tool was open. Close it and try again.");
    expect(toolDialogState().saved).toBeNull();
  });
});

const result = (changed: boolean): CompressResult => ({
  bytes: new Uint8Array(changed ? [1] : [37, 80, 68, 70, 45, 49]),
  originalSize: 6,
  compressedSize: changed ? 1 : 6,
  savedBytes: changed ? 5 : 0,
  savedPercent: changed ? 83.333 : 0,
  changed,
});

describe("CompressPdfDialog", () => {
  it("focus on Compress PDF, the result lines, focus on the save button, and the saves", async () => {
    const answers: (string | null)[] = [null, "Report - compressed.pdf"];
    const view = fakeView(async () => answers.shift()!);
    const tool: CompressionTool & { compress: ReturnType<typeof vi.fn> } = { compress: vi.fn(async () => result(true)) };
    await show(<CompressPdfDialog view={view} tool={tool} onClose={() => {}} />);
    expect(host.textContent).toContain("Original size6 B");
    expect(document.activeElement).toBe(button("Compress PDF"));
    await click(button("Compress PDF"));
    expect(host.textContent).toContain("Result size1 B");
    expect(host.textContent).toContain("Saved5 B (83.3%)");
    expect(host.textContent).toContain("Smaller PDF ready.");
    expect(document.activeElement).toBe(button("Save compressed copy"));
    await click(button("Save compressed copy"));
    expect(message()).toBe("Save cancelled. The result is still available.");
    await click(button("Save compressed copy"));
    expect(view.saveToolResult).toHaveBeenLastCalledWith(expect.anything(), "Report - compressed.pdf", new Uint8Array([1]), "Save compressed copy");
    expect(message()).toBe("PDF copy saved. Your original remains open.");
    expect(tool.compress).toHaveBeenCalledTimes(1);
  });

  it("a result without gain still saves the unchanged copy; refusals and Cancel leave the dialog usable", async () => {
    const work = deferred<CompressResult>();
    const tool = {
      compress: vi.fn((_b: Uint8Array, s?: AbortSignal) => {
        s?.addEventListener("abort", () => work.reject(Object.assign(new Error("Cancelled."), { name: "AbortError" })));
        return work.promise;
      }),
    };
    const view = fakeView();
    await show(<CompressPdfDialog view={view} tool={tool} onClose={() => {}} />);
    await click(button("Compress PDF"));
    expect(message()).toBe("Compressing PDF…");
    await click(button("Cancel"));
    expect(message()).toBe("Cancelled. Your original is unchanged.");
    tool.compress.mockImplementationOnce(async () => Promise.reject(Object.assign(new Error("x"), { code: "PDF_SIGNED" })));
    await click(button("Compress PDF"));
    expect(message()).toBe("Signed PDFs cannot be compressed without invalidating their signatures.");
    tool.compress.mockImplementationOnce(async () => result(false));
    await click(button("Compress PDF"));
    expect(host.textContent).toContain("No size reduction with lossless compression. The result keeps the original bytes.");
    await click(button("Save compressed copy"));
    expect(view.saveToolResult).toHaveBeenCalledWith(expect.anything(), "Report - compressed.pdf", frozen().bytes, "Save compressed copy");
  });
});

// ---- the accessibility dialog ----------------------------------------------------------

const CHECK_IDS = ["pdfuaId", "tagged", "title", "displayDocTitle", "language", "figureAlt", "tabOrder", "annotLabels", "fonts"];

function audit(over: Partial<PdfUaInspection> = {}, passed = 2): PdfUaInspection {
  return {
    pageCount: 1,
    suggestedTitle: "Report",
    suggestedLanguage: "de-DE",
    readyForUa: false,
    compliant: false,
    hasStructTree: false,
    structureCounts: { totalElements: 0, headings: 0, paragraphs: 0, figures: 0 },
    textCoverage: { canAutoTag: true, needsOcr: false },
    passedChecks: passed,
    totalChecks: 9,
    checks: CHECK_IDS.map((id, i) => ({ id, label: `Label ${id}`, passed: i < passed, fixable: true })),
    ...over,
  };
}

function uaTool(over: Partial<PdfUaTool> = {}) {
  const after = audit({ readyForUa: true, hasStructTree: true, structureCounts: { totalElements: 4, headings: 1, paragraphs: 2, figures: 1 } }, 8);
  return {
    inspect: vi.fn(async () => audit()),
    prepare: vi.fn(
      async (): Promise<PdfUaResult> => ({
        bytes: new Uint8Array(2048),
        before: audit(),
        after,
        fixesApplied: ['Set document title to "Report"'],
        actions: ['Set document title to "Report"'],
        notices: ["A notice."],
        stats: {},
      }),
    ),
    ...over,
  };
}

const field = (label: string) =>
  Array.from(host.querySelectorAll("label")).find((l) => l.textContent?.startsWith(label))?.querySelector<HTMLInputElement & HTMLSelectElement>("input, select") ?? null;

describe("PdfUaDialog", () => {
  it("audits with the file name, fills the suggested title and language, prepares with a blank title as the suggested one, and saves the copy", async () => {
    const view = fakeView();
    const tool = uaTool();
    await show(<PdfUaDialog view={view} tool={tool} onClose={() => {}} />);
    expect(tool.inspect).toHaveBeenCalledWith(frozen().bytes, { fileName: "Report.pdf" }, expect.any(AbortSignal));
    expect($(".pdfua-summary")?.textContent).toBe("2/9 checks passed");
    expect(host.querySelectorAll(".pdfua-checklist li")).toHaveLength(9);
    expect(host.textContent).toContain("Untagged");
    expect(field("Document title")!.value).toBe("Report");
    expect(field("Document language")!.value).toBe("de-DE");
    expect(Array.from(field("Document language")!.options).map((o) => o.value)).toEqual(PDFUA_LANGUAGES.map((l) => l.code));
    expect(field("Fallback figure alt text prefix")!.value).toBe("Figure");
    expect(field("Automatically tag")!.checked).toBe(true);
    await type(field("Document title")!, "   ");
    await type(field("Fallback figure alt text prefix")!, " ");
    await click(button("Prepare PDF/UA copy"));
    expect(tool.prepare).toHaveBeenCalledWith(
      frozen().bytes,
      { fileName: "Report.pdf", title: "Report", language: "de-DE", defaultFigureAlt: "Figure", autoTagUntagged: true },
      expect.any(AbortSignal),
    );
    // The audit now shows the prepared copy's.
    expect($(".pdfua-summary")?.textContent).toBe("Ready (8/9)");
    expect(host.textContent).toContain("Output size");
    expect(host.textContent).toContain("2 KB");
    expect(host.textContent).toContain('Set document title to "Report"');
    expect(host.textContent).toContain("A notice.");
    await click(button("Save PDF/UA copy"));
    expect(view.saveToolResult).toHaveBeenCalledWith(expect.objectContaining({ name: "Report.pdf" }), "Report - pdfua.pdf", new Uint8Array(2048), "Save PDF/UA copy");
    expect(toolDialogState()).toEqual({
      open: "pdfua",
      busy: false,
      message: "PDF/UA copy saved. Your original remains open.",
      saved: "Report - pdfua.pdf",
      passed: 8,
      total: 9,
    });
  });

  it("a changed option drops the prepared copy; a tagged document is not offered auto-tagging; failures keep the engine's sentence", async () => {
    const tool = uaTool({ inspect: vi.fn(async () => audit({ hasStructTree: true, textCoverage: { canAutoTag: false, needsOcr: false } })) });
    await show(<PdfUaDialog view={fakeView(async () => null)} tool={tool} onClose={() => {}} />);
    expect(field("Automatically tag")).toBeNull();
    expect(host.textContent).toContain("Tagged");
    await click(button("Prepare PDF/UA copy"));
    expect(button("Save PDF/UA copy")).not.toBeNull();
    await click(button("Save PDF/UA copy"));
    expect(message()).toBe("Save cancelled. The prepared PDF/UA copy is still ready.");
    await act(async () => {
      const select = field("Document language")!;
      select.value = "fr-FR";
      select.dispatchEvent(new Event("change", { bubbles: true }));
    });
    expect(button("Save PDF/UA copy")).toBeNull();
    expect($(".pdfua-summary")?.textContent).toBe("2/9 checks passed");
    vi.mocked(tool.prepare).mockRejectedValueOnce(Object.assign(new Error("This PDF is not tagged. Enable it."), { code: "PDF_UNTAGGED" }));
    await click(button("Prepare PDF/UA copy"));
    expect(message()).toBe("This PDF is not tagged. Enable it.");
    vi.mocked(tool.prepare).mockRejectedValueOnce("not an error");
    await click(button("Prepare PDF/UA copy"));
    expect(message()).toBe("Couldn't prepare the PDF/UA copy.");
  });

  it("Cancel aborts the preparation; a refused audit shows the sentence and no form", async () => {
    const pending = deferred<PdfUaResult>();
    let signal: AbortSignal | undefined;
    const tool = uaTool({
      prepare: vi.fn((_b: Uint8Array, _o: Record<string, unknown>, s?: AbortSignal) => {
        signal = s;
        s?.addEventListener("abort", () => pending.reject(Object.assign(new Error("aborted"), { name: "AbortError" })));
        return pending.promise;
      }),
    });
    await show(<PdfUaDialog view={fakeView()} tool={tool} onClose={() => {}} />);
    await click(button("Prepare PDF/UA copy"));
    expect(message()).toBe("Preparing PDF/UA copy…");
    await click(button("Cancel"));
    expect(signal?.aborted).toBe(true);
    expect(message()).toBe("Cancelled. Your original is unchanged.");
    act(() => root?.unmount());
    root = null;
    host.remove();
    const refused = uaTool({ inspect: vi.fn(async () => Promise.reject(Object.assign(new Error("Unlock this PDF first."), { code: "PDF_PASSWORD" }))) });
    await show(<PdfUaDialog view={fakeView()} tool={refused} onClose={() => {}} />);
    expect(message()).toBe("Unlock this PDF first.");
    expect(button("Prepare PDF/UA copy")).toBeNull();
    expect(toolDialogState()).toMatchObject({ open: "pdfua", busy: false, passed: 0, total: 9 });
  });
});

describe("PDF/UA rules", () => {
  it("words the summary and settles the options", () => {
    expect(pdfUaAuditSummary(null)).toEqual({ passed: 0, total: 9, text: "0/9 checks passed" });
    expect(pdfUaAuditSummary(audit({ readyForUa: true }, 8)).text).toBe("Ready (8/9)");
    expect(pdfUaPrepareOptions({ fileName: "a.pdf", title: " ", language: "xx", prefix: "", autoTag: false }, { suggestedTitle: "" })).toEqual({
      fileName: "a.pdf",
      title: "Document",
      language: "en-GB",
      defaultFigureAlt: "Figure",
      autoTagUntagged: false,
    });
    expect(pdfUaErrorSentence({}, "inspect")).toBe("Couldn't inspect this PDF for PDF/UA.");
    expect(copyName("Report.PDF", "pdfua")).toBe("Report - pdfua.pdf");
  });
});
