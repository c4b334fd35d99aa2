// The redaction workspace in the page: marking by selection, drag and keys, the history,
// applying with its confirmation, the verified-only save, the result, the proof frame and
// opening the copy. The security worker, the preview and the save path are stand-ins here.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { RedactionWorkspace, type PreviewSource, type RedactionTool } from "../src/redaction/RedactionWorkspace";
import { redactionState } from "../src/redaction/redactionState";
import { securityErrorSentence } from "../src/toolDialogs/rules";
import { ToolRefusal, type FrozenCopy, type SavedToolCopy } from "../src/workspace/toolResults";
import { applyPreference, resetLanguagesForTests } from "../src/i18n/i18n";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const ORIGINAL = new Uint8Array([37, 80, 68, 70, 45, 49, 46, 55]);
const REDACTED = new Uint8Array([37, 80, 68, 70, 45, 50]);
const frozen = (): FrozenCopy => ({ bytes: ORIGINAL.slice(), fingerprint: "0:", doc: {} as FrozenCopy["doc"], name: "Report.pdf" });

// One page, 600 × 800: "Jane Smith lives here" at y 700, "at 12 Long Road" at y 680.
function inspection() {
  const lines = ["Jane Smith lives here", "at 12 Long Road"];
  const words: { text: string; rect: number[] }[] = [];
  const text = lines.map((line, i) => {
    const y0 = 700 - i * 20;
    let x = 50;
    for (const w of line.split(" ")) {
      words.push({ text: w, rect: [x, y0, x + w.length * 10, y0 + 12] });
      x += (w.length + 1) * 10;
    }
    return { text: line, rect: [50, y0, x - 10, y0 + 12] };
  });
  return { pageCount: 1, notices: [], pages: [{ page: 1, bounds: [0, 0, 600, 800], rotation: 0, text, words }] };
}

const PROOF_HTML = "<!doctype html><p id='proof-marker'>Redaction verified</p>";
const verified = (verdict = "verified") => ({ bytes: REDACTED.slice(), notices: ["Page 1 became an image so the marked content could be removed; its text can no longer be selected.", "An annotation that the mark crosses was removed whole.", "Unknown engine notice."], proof: { verdict, html: PROOF_HTML, summary: "ok" }, redactionMs: 12 });

function stubTool(over: Partial<RedactionTool> = {}) {
  return {
    inspect: vi.fn(async () => inspection() as unknown),
    redact: vi.fn(async (_bytes: Uint8Array, _regions: unknown[], _signal?: AbortSignal, onProgress?: (p: unknown) => void) => {
      onProgress?.("removing");
      onProgress?.("checking");
      return verified() as unknown;
    }),
    ...over,
  };
}

const stubPreview = (): PreviewSource => ({
  load: async () => 1,
  render: async () => ({ url: "blob:page", width: 600, height: 800 }),
  release: () => undefined,
  destroy: () => undefined,
});

interface Setup {
  tool?: ReturnType<typeof stubTool>;
  save?: (copy: FrozenCopy, name: string, bytes: Uint8Array) => Promise<SavedToolCopy | null>;
  regions?: { page: number; rect: [number, number, number, number] }[];
  fromSelection?: boolean;
}

let root: Root | null = null;
let host: HTMLElement;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 8; i++) await Promise.resolve();
  });

async function open(setup: Setup = {}) {
  const tool = setup.tool ?? stubTool();
  const view = { freezeForTool: vi.fn(async () => frozen()), saveToolCopy: vi.fn(setup.save ?? (async (_c: FrozenCopy, name: string) => ({ name, handle: "h1", version: "v1" }))) };
  const openCopy = vi.fn(async () => undefined);
  const saveProof = vi.fn(async () => "saved" as const);
  const onClose = vi.fn();
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () =>
    root!.render(
      <RedactionWorkspace
        view={view}
        tool={tool}
        startPage={1}
        initialRegions={setup.regions}
        fromSelection={setup.fromSelection}
        openCopy={openCopy}
        saveProof={saveProof}
        createPreview={stubPreview}
        onClose={onClose}
      />,
    ),
  );
  await settle();
  return { tool, view, openCopy, saveProof, onClose };
}

afterEach(async () => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  resetLanguagesForTests();
});

const $ = <T extends Element = HTMLElement>(selector: string) => host.querySelector<T>(selector);
const button = (label: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label) ?? null;
const message = () => $(".redaction-workspace > .tool-dialog-message")?.textContent ?? "";
const marks = () => redactionState().marks.map((m) => [m.text, m.rect]);

async function click(element: Element | null) {
  expect(element).not.toBeNull();
  await act(async () => (element as HTMLElement).click());
  await settle();
}
async function key(init: KeyboardEventInit) {
  await act(async () => {
    window.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}
// The stub preview is 600 points wide shown 800 pixels wide: a point is 4/3 pixels.
async function drag(from: [number, number], to: [number, number]) {
  const surface = $(".redaction-surface")!;
  const fire = (type: string, [x, y]: [number, number]) => surface.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0, clientX: x, clientY: y }));
  await act(async () => {
    fire("pointerdown", from);
    fire("pointermove", to);
    fire("pointerup", to);
  });
  await settle();
}
const px = (x: number, y: number): [number, number] => [(x * 4) / 3, ((800 - y) * 4) / 3];

describe("marking", () => {
  it("takes a selection over two lines as two word marks and focuses the marking surface", async () => {
    const { tool } = await open({ regions: [{ page: 1, rect: [95, 670, 190, 715] }], fromSelection: true });
    expect(tool.inspect).toHaveBeenCalledWith(ORIGINAL, "redact", expect.any(AbortSignal));
    expect(redactionState().state).toBe("marking");
    expect(marks()).toEqual([
      ["Smith lives", [100, 700, 210, 712]],
      ["Long Road", [110, 680, 200, 692]],
    ]);
    expect(document.activeElement).toBe($(".redaction-surface"));
  });

  it("takes none of more than 200 initial regions and says why", async () => {
    const regions = Array.from({ length: 201 }, (_, i) => ({ page: 1, rect: [i, 0, i + 1, 1] as [number, number, number, number] }));
    await open({ regions });
    expect(marks()).toEqual([]);
    expect(message()).toBe("Up to 200 marks per copy");
  });

  it("marks words by dragging over them, boxes elsewhere, and steps the history by keys", async () => {
    await open();
    // From "Smith" to "here": one line's mark.
    await drag(px(110, 706), px(235, 706));
    expect(marks()).toEqual([["Smith lives here", [100, 700, 260, 712]]]);
    // A box on empty paper, and one too small to count.
    await drag(px(100, 300), px(200, 200));
    await drag(px(400, 300), px(401, 250));
    expect(marks()[1]).toEqual(["", [100, 200, 200, 300]]);
    expect(marks()).toHaveLength(2);
    await key({ key: "z", ctrlKey: true });
    expect(marks()).toHaveLength(1);
    await key({ key: "y", ctrlKey: true });
    expect(marks()).toHaveLength(2);
    await key({ key: "z", ctrlKey: true });
    await key({ key: "Z", ctrlKey: true, shiftKey: true });
    expect(marks()).toHaveLength(2);
    // A click on a mark selects it; Delete removes it.
    await drag(px(150, 250), px(150, 250));
    await key({ key: "Delete" });
    expect(marks()).toEqual([["Smith lives here", [100, 700, 260, 712]]]);
    await click(button("Remove redaction 1") ?? host.querySelector('[aria-label="Remove redaction 1"]'));
    expect(marks()).toEqual([]);
  });

  it("finds text and patterns, marks matches and counts repetitions", async () => {
    await open();
    const search = $<HTMLInputElement>('input[type="search"]')!;
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(search, "long road");
      search.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await settle();
    expect(redactionState().matches).toBe(1);
    await click(button("Mark all (1)"));
    expect(marks()).toEqual([["Long Road", [110, 680, 200, 692]]]);
    expect(redactionState().matches).toBe(0);
    expect(host.textContent).toContain("No matches");
  });
});

describe("applying", () => {
  it("confirms, redacts the marks, saves the verified copy and shows the result", async () => {
    const { tool, view, saveProof, openCopy, onClose } = await open({ regions: [{ page: 1, rect: [95, 695, 190, 715] }], fromSelection: true });
    await click(button("Apply redactions"));
    expect(redactionState().state).toBe("confirming");
    expect(host.textContent).toContain("Apply 1 redaction?");
    expect(host.textContent).toContain("Any letter a mark touches is removed whole.");
    // Escape while confirming goes back to marking instead of closing.
    await key({ key: "Escape" });
    expect(redactionState().state).toBe("marking");
    expect(onClose).not.toHaveBeenCalled();
    await click(button("Apply redactions"));
    await click(button("Apply and save copy"));
    expect(tool.redact).toHaveBeenCalledWith(ORIGINAL, [{ page: 1, rect: [100, 700, 210, 712] }], expect.any(AbortSignal), expect.any(Function));
    expect(view.saveToolCopy).toHaveBeenCalledWith(expect.objectContaining({ name: "Report.pdf" }), "Report - redacted.pdf", REDACTED, expect.any(String));
    expect(redactionState()).toMatchObject({ state: "result", proof: { verdict: "verified" }, saved: "Report - redacted.pdf" });
    expect(host.textContent).toContain("Saved as “Report - redacted.pdf”");
    expect(host.textContent).toContain("Checked: none of the marked text remains in the copy.");
    expect(host.textContent).toContain("Page 1 became an image so the marked content could be removed");
    expect(host.textContent).toContain("Affected annotations were removed in full.");
    expect(host.textContent).not.toContain("Unknown engine notice.");

    // The proof in a frame of its own that may run nothing; its HTML is not part of the page.
    await click(button("View proof"));
    const frame = $<HTMLIFrameElement>("iframe")!;
    expect(frame.getAttribute("sandbox")).toBe("");
    expect(frame.getAttribute("srcdoc")).toBe(PROOF_HTML);
    expect(document.getElementById("proof-marker")).toBeNull();
    await click(button("Save proof report"));
    expect(saveProof).toHaveBeenCalledWith("Report - redacted - proof.html", PROOF_HTML);
    expect(host.textContent).toContain("Proof report saved.");
    await key({ key: "Escape" });
    expect($("iframe")).toBeNull();
    expect(onClose).not.toHaveBeenCalled();

    await click(button("Open redacted copy"));
    expect(openCopy).toHaveBeenCalledWith({ name: "Report - redacted.pdf", handle: "h1", version: "v1" }, REDACTED);
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    ["failed", "The redaction proof did not pass, so no copy was saved. Your original is unchanged."],
    ["could-not-verify", "The redaction proof did not pass, so no copy was saved. Your original is unchanged."],
  ])("saves nothing when the proof is %s, and offers the proof", async (verdict, sentence) => {
    const tool = stubTool({ redact: vi.fn(async () => verified(verdict) as unknown) });
    const { view } = await open({ tool, regions: [{ page: 1, rect: [0, 0, 10, 10] }] });
    await click(button("Apply redactions"));
    await click(button("Apply and save copy"));
    expect(view.saveToolCopy).not.toHaveBeenCalled();
    expect(message()).toBe(sentence);
    expect(redactionState()).toMatchObject({ state: "marking", proof: { verdict }, saved: null });
    expect(marks()).toHaveLength(1);
    await click(button("View proof"));
    expect($("iframe")).not.toBeNull();
  });

  it.each([
    ["a refusal", async () => Promise.reject(Object.assign(new Error("Open an unprotected original PDF to use this tool."), { code: "PDF_PASSWORD" })), "Open an unprotected original PDF to use this tool."],
    ["an abort", async () => Promise.reject(Object.assign(new Error("Cancelled."), { name: "AbortError" })), "Cancelled. Your original is unchanged."],
  ])("keeps the marks after %s", async (_what, redact, sentence) => {
    const tool = stubTool({ redact: vi.fn(redact) });
    const { view } = await open({ tool, regions: [{ page: 1, rect: [0, 0, 10, 10] }] });
    await click(button("Apply redactions"));
    await click(button("Apply and save copy"));
    expect(message()).toBe(sentence);
    expect(view.saveToolCopy).not.toHaveBeenCalled();
    expect(marks()).toHaveLength(1);
  });

  it.each([
    ["cancelled", async () => null, "Save cancelled."],
    ["refused", async () => Promise.reject(new ToolRefusal("Choose a different file name or folder to keep your original unchanged.")), "Choose a different file name or folder to keep your original unchanged."],
  ])("says so when the save is %s", async (_what, save, sentence) => {
    await open({ save, regions: [{ page: 1, rect: [0, 0, 10, 10] }] });
    await click(button("Apply redactions"));
    await click(button("Apply and save copy"));
    expect(message()).toBe(sentence);
    expect(redactionState()).toMatchObject({ state: "marking", saved: null });
  });

  it("cannot be dismissed while saving", async () => {
    let finish: (v: SavedToolCopy | null) => void = () => undefined;
    const { onClose } = await open({ save: () => new Promise((resolve) => (finish = resolve)), regions: [{ page: 1, rect: [0, 0, 10, 10] }] });
    await click(button("Apply redactions"));
    await click(button("Apply and save copy"));
    expect(redactionState().state).toBe("saving");
    await key({ key: "Escape" });
    expect(button("Close")?.disabled).toBe(true);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish(null));
    await settle();
    await key({ key: "Escape" });
    expect(onClose).toHaveBeenCalled();
  });
});

describe("refusals", () => {
  it("shows the inspection's refusal and offers no marking", async () => {
    const tool = stubTool({ inspect: vi.fn(async () => Promise.reject(Object.assign(new Error("This PDF is too complex for this tool."), { code: "PDF_UNSUPPORTED" }))) });
    await open({ tool });
    expect(redactionState().state).toBe("refused");
    expect(message()).toBe("This PDF is too complex for this tool.");
    expect(button("Apply redactions")?.disabled).toBe(true);
  });

  it("words the redaction codes in Turkish by code", async () => {
    await applyPreference("tr");
    const e = (code: string) => Object.assign(new Error("English sentence."), { code });
    expect(["REDACTION_UNSAFE", "PDF_UNSUPPORTED", "INVALID_REGION", "INVALID_REQUEST"].map((c) => securityErrorSentence(e(c)))).toEqual([
      "Bu PDF'in yapısı bu araçla güvenle değiştirilemez.",
      "Bu PDF'in yapısı bu araçla güvenle değiştirilemez.",
      "İşaretlenen alan geçersiz.",
      "Bu PDF hazırlanamadı.",
    ]);
  });
});
