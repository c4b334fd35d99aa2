// The action card under an answer: "Permanent Redact…" hands the batch's redaction previews
// to the redaction workspace, only while the card is not undone; a held batch applied later
// joins the card without dropping the first batch's previews or tables.
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ActionCard, mergeResults, type ActionRecord } from "../src/ai/panel/ActionCards";
import type { AssistantActionResult } from "../src/ai/executor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const REGIONS: NonNullable<AssistantActionResult["redactRegions"]> = [
  { page: 1, rect: [71, 722, 130, 741] },
  { page: 3, rect: [100, 722, 150, 741] },
];
const result = (over: Partial<AssistantActionResult> = {}): AssistantActionResult => ({
  applied: true,
  summary: "Redacted 2 items (preview)",
  SummaryTr: "2 öğe karartıldı (önizleme)",
  pages: [1, 3],
  redactRegions: REGIONS,
  undo: async () => true,
  ...over,
});

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

function show(record: ActionRecord, onRedact?: (r: typeof REGIONS) => void, onUndone = () => {}) {
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(<ActionCard record={record} documentName="report.pdf" onPage={() => {}} showToast={() => {}} onUndone={onUndone} onRedact={onRedact} />));
  return () => Array.from(host!.querySelectorAll("button")).map((b) => b.textContent);
}

describe("Permanent Redact… on the action card", () => {
  it("opens the batch's previews, before Undo", () => {
    const onRedact = vi.fn();
    const buttons = show({ result: result(), undone: false }, onRedact);
    expect(buttons()).toEqual(["p. 1", "p. 3", "Permanent Redact…", "Undo"]);
    act(() => host!.querySelectorAll("button")[2].click());
    expect(onRedact).toHaveBeenCalledWith(REGIONS);
  });

  it.each([
    ["no previews", { result: result({ redactRegions: undefined }), undone: false }, true],
    ["no redaction callback", { result: result(), undone: false }, false],
    ["an undone card", { result: result(), undone: true }, true],
  ])("is not offered with %s", (_, record, callback) => {
    const buttons = show(record, callback ? vi.fn() : undefined);
    expect(buttons()).not.toContain("Permanent Redact…");
  });

  it("goes with Undo once the card's batch is undone", async () => {
    let record: ActionRecord = { result: result(), undone: false };
    const onUndone = vi.fn(() => (record = { ...record, undone: true }));
    const buttons = show(record, vi.fn(), onUndone);
    await act(async () => host!.querySelectorAll("button")[3].click());
    expect(onUndone).toHaveBeenCalledTimes(1);
    act(() => root!.render(<ActionCard record={record} documentName="report.pdf" onPage={() => {}} showToast={() => {}} onUndone={onUndone} onRedact={vi.fn()} />));
    expect(buttons()).toEqual(["p. 1", "p. 3"]);
    expect(host!.querySelector("[role=status]")!.textContent).toContain("Undone");
  });
});

describe("a held batch joining the card", () => {
  it("keeps both batches' previews and tables, and undoes the newer first", async () => {
    const order: string[] = [];
    const table = { id: "1", page: 2, title: "Table 1", csv: "a", tsv: "a", grid: [["a"]], latex: "", markdown: "" };
    const first = result({ redactRegions: [REGIONS[0]], pages: [1], extractedTables: [table], undo: async () => (order.push("first"), true) });
    const held = result({ summary: "Highlighted 1 passage", SummaryTr: "1 bölüm vurgulandı", redactRegions: [REGIONS[1]], pages: [3], undo: async () => (order.push("held"), true) });
    const merged = mergeResults(first, held);
    expect(merged).toMatchObject({ summary: "Redacted 2 items (preview) · Highlighted 1 passage", pages: [1, 3], redactRegions: REGIONS, extractedTables: [table] });
    expect(await merged.undo!()).toBe(true);
    expect(order).toEqual(["held", "first"]);
    expect(mergeResults(result({ redactRegions: undefined }), result({ redactRegions: undefined })).redactRegions).toBeUndefined();
  });
});
