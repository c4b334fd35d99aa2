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
