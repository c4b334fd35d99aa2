// The batch dialog in the page: its queue, its steps, the run with "Stop batch" and the
// saving of the results. The page manager runtime is a stand-in here (the runner over the
// real page engine is tested in batch.test.ts; the dialog with the real workers in the
// browser test).
import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { BatchDialog } from "../src/batch/BatchDialog";
import type { BatchRuntime } from "../src/batch/batch";
import { ToolRefusal } from "../src/workspace/toolResults";
import { batchState } from "../src/organiser/organiserState";
import { applyPreference, resetLanguagesForTests, setDictionaryFetch } from "../src/i18n/i18n";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement;

const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });

async function show(element: React.ReactElement) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  await act(async () => root!.render(element));
  await settle();
}

afterEach(async () => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
  resetLanguagesForTests();
});

const button = (label: string) => Array.from(host.querySelectorAll("button")).find((b) => b.textContent === label) ?? null;
const text = (selector: string) => Array.from(host.querySelectorAll(selector)).map((e) => e.textContent ?? "");
const alert = () => host.querySelector('[role="alert"]')?.textContent ?? "";
const status = () => text('[role="status"]').join(" | ");

async function click(element: HTMLElement | null) {
  expect(element).not.toBeNull();
  await act(async () => element!.click());
  await settle();
}

async function choose(files: File[]) {
  const input = host.querySelector<HTMLInputElement>(".batch-files-input")!;
  Object.defineProperty(input, "files", { value: files, configurable: true });
  await act(async () => input.dispatchEvent(new Event("change", { bubbles: true })));
  await settle();
}

async function select(element: HTMLSelectElement, value: string) {
  await act(async () => {
    element.value = value;
    element.dispatchEvent(new Event("change", { bubbles: true }));
  });
  await settle();
}

async function type(input: HTMLInputElement, value: string) {
  await act(async () => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

// jsdom's File has no arrayBuffer; the dialog reads files the browser's way.
const pdf = (name: string, size = 100) => {
  const bytes = new Uint8Array(size).fill(37);
  return Object.assign(new File([bytes], name, { type: "application/pdf" }), { arrayBuffer: async () => bytes.slice().buffer });
};

// A runtime of three-page PDFs whose edits answer at once, or wait while `hold` says so.
function runtime(hold?: (call: number) => Promise<void> | null) {
  let calls = 0;
  const plans: unknown[] = [];
  const value: BatchRuntime = {
    inspect: async () => ({ pageCount: 3 }),
    edit: async (_bytes, plan) => {
      plans.push(plan);
      const wait = hold?.(++calls);
      if (wait) await wait;
      // Built from this realm's Uint8Array: jsdom's TextEncoder answers another.
      return Uint8Array.from(new TextEncoder().encode(`%PDF-${JSON.stringify(plan)}`));
    },
    ocr: async () => {
      throw new Error("Searchable PDF export is not available yet.");
    },
  };
  return { value, plans };
}

describe("the batch dialog", () => {
  it("starts with one rotate step and gives each type its defaults, up to eight steps", async () => {
    await show(<BatchDialog onClose={() => undefined} makeRuntime={() => runtime().value} />);
    const steps = () => Array.from(host.querySelectorAll<HTMLLIElement>("[data-batch-step]"));
    const row = (n: number) => {
      const li = steps()[n - 1];
      const selects = li.querySelectorAll("select");
      return { type: selects[0].value, pages: li.querySelector<HTMLInputElement>(".batch-pages")!.value, extra: selects[1]?.value ?? null };
    };
    expect(row(1)).toEqual({ type: "rotate", pages: "all", extra: "90" });
    await select(steps()[0].querySelector("select")!, "delete");
    expect(row(1)).toEqual({ type: "delete", pages: "1", extra: null });
    await select(steps()[0].querySelector("select")!, "ocr");
    expect(row(1)).toEqual({ type: "ocr", pages: "all", extra: "eng+tur" });
    for (let n = 2; n <= 8; n++) await click(button("Add action"));
    expect(steps()).toHaveLength(8);
    expect(row(8)).toEqual({ type: "rotate", pages: "all", extra: "90" });
    expect(button("Add action")!.disabled).toBe(true);
  });

  it("switching to OCR picks the interface's recognition language", async () => {
    setDictionaryFetch(async () => ({}));
    await applyPreference("de");
    await show(<BatchDialog onClose={() => undefined} makeRuntime={() => runtime().value} />);
    const type = host.querySelector<HTMLSelectElement>("[data-batch-step] select")!;
    await select(type, "ocr");
    expect(host.querySelectorAll<HTMLSelectElement>("[data-batch-step] select")[1].value).toBe("deu");
  });

  it("keeps the queue within 50 PDFs and 300 MB, and refuses the current PDF when it changed", async () => {
    let changed = false;
    const addCurrent = vi.fn(async () => {
      if (changed) throw new ToolRefusal("The document changed. Try again.");
      return { name: "open.pdf", bytes: new Uint8Array(50).fill(37) };
    });
    await show(<BatchDialog onClose={() => undefined} addCurrent={addCurrent} makeRuntime={() => runtime().value} />);
    await choose(Array.from({ length: 51 }, (_, i) => pdf(`f${i}.pdf`)));
    expect(alert()).toBe("Choose up to 50 PDFs, with a combined size no larger than 300 MB.");
    expect(batchState().files).toHaveLength(0);
    await choose([pdf("empty.pdf", 0)]);
    expect(alert()).toBe("Choose up to 50 PDFs, with a combined size no larger than 300 MB.");

    await choose(Array.from({ length: 49 }, (_, i) => pdf(`f${i}.pdf`)));
    await click(button("Add current PDF"));
    expect(batchState().files.map((f) => f.name).slice(-1)).toEqual(["open.pdf"]);
    await click(button("Add current PDF"));
    expect(alert()).toBe("The queue is full. Remove a file first.");
    expect(addCurrent).toHaveBeenCalledTimes(1);

    await click(host.querySelector<HTMLElement>('[data-batch-file="f0.pdf"] button'));
    changed = true;
    await click(button("Add current PDF"));
    expect(alert()).toBe("The document changed. Add it again.");
    expect(batchState().files).toHaveLength(49);
  });

  it("stops during the second of three files: done, cancelled, skipped; the ZIP holds the completed one", async () => {
    let release: () => void = () => undefined;
    const second = new Promise<void>((resolve) => (release = resolve));
    const fake = runtime((call) => (call === 2 ? second : null));
    const download = vi.fn();
    await show(<BatchDialog onClose={() => undefined} makeRuntime={() => fake.value} saveEnvironment={{ bridge: null, download }} />);
    await choose([pdf("a.pdf"), pdf("b.pdf"), pdf("c.pdf")]);
    await click(button("Start batch"));
    await vi.waitFor(() => expect(fake.plans).toHaveLength(2));
    expect(batchState().running).toBe(true);
    expect(status()).toContain("File 2 of 3 · step 1 of 1");
    await click(button("Stop batch"));
    release();
    await vi.waitFor(() => expect(batchState().running).toBe(false));
    await settle();
    expect(batchState().files.map((f) => [f.name, f.status, f.outputName])).toEqual([
      ["a.pdf", "done", "a - batch.pdf"],
      ["b.pdf", "cancelled", "b - batch.pdf"],
      ["c.pdf", "skipped", "c - batch.pdf"],
    ]);
    expect(status()).toContain("Stopped. Completed PDFs can still be saved.");
    expect(text(".tool-dialog-note").join(" ")).toContain("1 of 3 PDFs ready. Only completed files are included in the ZIP.");
    expect(batchState().zip).not.toBeNull();

    await click(button("Save completed PDFs (ZIP)"));
    expect(download).toHaveBeenCalledWith("Tarvik - processed.zip", expect.any(Array), "application/zip");
    expect(status()).toContain("Copy saved.");
    await click(button("Save PDF"));
    expect(download).toHaveBeenLastCalledWith("a - batch.pdf", expect.any(Array), "application/pdf");

    // A change of the steps drops the results.
    await type(host.querySelector<HTMLInputElement>(".batch-pages")!, "1");
    await settle();
    expect(batchState().files.map((f) => f.status)).toEqual(["waiting", "waiting", "waiting"]);
    expect(batchState().zip).toBeNull();
    expect(button("Save completed PDFs (ZIP)")!.disabled).toBe(true);
  });

  it("reads 'tümü' as all pages in Turkish and maps the errors to the Turkish sentences", async () => {
    setDictionaryFetch(async () => ({}));
    await applyPreference("tr");
    const fake = runtime();
    fake.value.inspect = async () => ({ pageCount: 3, unsupportedReason: "Digitally signed PDFs cannot be reorganised without invalidating their signatures." });
    await show(<BatchDialog onClose={() => undefined} makeRuntime={() => fake.value} />);
    await type(host.querySelector<HTMLInputElement>(".batch-pages")!, "tümü");
    await choose([pdf("imzalı.pdf")]);
    await click(button("Toplu işlemi başlat"));
    await vi.waitFor(() => expect(batchState().files[0]?.status).toBe("error"));
    await settle();
    expect(batchState().files[0].errorCode).toBe("PDF_UNSUPPORTED");
    expect(text(".batch-file-error")).toEqual(["Dijital imzalı PDF değiştirilemez."]);

    // The same range with a good PDF: every page turned.
    fake.value.inspect = async () => ({ pageCount: 3 });
    await click(button("Toplu işlemi başlat"));
    await vi.waitFor(() => expect(batchState().files[0]?.status).toBe("done"));
    expect(fake.plans.at(-1)).toEqual([1, 2, 3].map((page) => ({ sourceId: "original", page, rotate: 90 })));
  });

  it("shows a page range the runner refuses before any file runs", async () => {
    const fake = runtime();
    await show(<BatchDialog onClose={() => undefined} makeRuntime={() => fake.value} />);
    await choose([pdf("a.pdf")]);
    await select(host.querySelector<HTMLSelectElement>("[data-batch-step] select")!, "extract");
    await type(host.querySelector<HTMLInputElement>(".batch-pages")!, "all");
    await click(button("Start batch"));
    expect(alert()).toBe("Enter pages such as 1-3, 5.");
    expect(fake.plans).toHaveLength(0);
  });
});
