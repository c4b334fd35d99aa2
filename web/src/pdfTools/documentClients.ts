// The clients of the document tools: the page manager (pdfPages) and the text editor
// (pdfText). Each owns one worker for the life of its dialog; a request that takes too
// long, a worker that fails and an unreadable reply all close the whole client.
import { startPdfToolWorker } from "./startWorker";

interface Sentences {
  timeout: string;
  startFailure: string;
  unreadable: string;
  closed: string;
  fallback: string;
}

interface Pending {
  resolve(value: Record<string, unknown>): void;
  reject(error: Error): void;
  timer: ReturnType<typeof setTimeout>;
}

function documentChannel(start: () => Worker, limitMs: number, sentences: Sentences) {
  let worker: Worker | null = null;
  let closed = false;
  let nextId = 1;
  const pending = new Map<number, Pending>();

  function close(reason?: string) {
    if (closed) return;
    closed = true;
    if (worker) {
      worker.onmessage = worker.onerror = worker.onmessageerror = null;
      worker.terminate();
      worker = null;
    }
    for (const p of pending.values()) {
      clearTimeout(p.timer);
      p.reject(new Error(reason ?? sentences.closed));
    }
    pending.clear();
  }

  function onMessage(event: MessageEvent) {
    const reply = event.data as unknown;
    if (typeof reply !== "object" || reply === null) return close(sentences.unreadable);
    const r = reply as Record<string, unknown>;
    const p = typeof r.id === "number" ? pending.get(r.id) : undefined;
    if (!p || typeof r.ok !== "boolean") return close(sentences.unreadable);
    pending.delete(r.id as number);
    clearTimeout(p.timer);
    if (r.ok) p.resolve(r);
    else p.reject(new Error(typeof r.error === "string" && r.error ? r.error : sentences.fallback));
  }

  function ensure(): Worker {
    if (!worker) {
      const w = start();
      w.onmessage = onMessage;
      w.onerror = () => close(sentences.startFailure);
      w.onmessageerror = () => close(sentences.unreadable);
      worker = w;
    }
    return worker;
  }

  function request(type: string, fields: Record<string, unknown>, transfer: Transferable[] = []) {
    if (closed) return Promise.reject(new Error(sentences.closed));
    return new Promise<Record<string, unknown>>((resolve, reject) => {
      const id = nextId++;
      let w: Worker;
      try {
        w = ensure();
      } catch {
        reject(new Error(sentences.startFailure));
        close(sentences.startFailure);
        return;
      }
      const timer = setTimeout(() => close(sentences.timeout), limitMs);
      pending.set(id, { resolve, reject, timer });
      try {
        w.postMessage({ id, type, ...fields }, transfer);
      } catch {
        close(sentences.startFailure);
      }
    });
  }

  return { request, close: (reason?: string) => close(reason), isClosed: () => closed };
}

const copyWithTransfer = (bytes: Uint8Array) => {
  const data = bytes.slice();
  return { data, transfer: [data.buffer] };
};

export interface PageSourceInspection {
  pageCount: number;
  pages: { width: number; height: number }[];
  [key: string]: unknown;
}

export type EditedPdf = Uint8Array & { notices?: string[]; notice?: string };

// One per opening of the page organiser.
export function createPageManagerClient(start: () => Worker = () => startPdfToolWorker("pdfPages")) {
  const channel = documentChannel(start, 90_000, {
    timeout: "Preparing these pages took too long. Close the page manager and try again.",
    startFailure: "The page manager couldn't start. Close it and try again.",
    unreadable: "The page manager returned an unreadable result. Close it and try again.",
    closed: "The page manager is closed.",
    fallback: "Couldn't organize these pages.",
  });
  return {
    async inspect(bytes: Uint8Array) {
      const { data, transfer } = copyWithTransfer(bytes);
      return (await channel.request("inspect", { data }, transfer)).result as PageSourceInspection;
    },
    async addSource(sourceId: string, bytes: Uint8Array) {
      const { data, transfer } = copyWithTransfer(bytes);
      return (await channel.request("add", { sourceId, data }, transfer)).result as PageSourceInspection;
    },
    async dropSources(sourceIds: string[]) {
      await channel.request("drop", { sourceIds });
    },
    async edit(plan: unknown[]): Promise<EditedPdf> {
      const reply = await channel.request("edit", { plan });
      const bytes = reply.result as EditedPdf;
      if (!(bytes instanceof Uint8Array)) throw new Error("The page manager returned an unreadable result. Close it and try again.");
      if ("notices" in reply) bytes.notices = reply.notices as string[];
      if ("notice" in reply) bytes.notice = reply.notice as string;
      return bytes;
    },
    // Once: the client closes, its worker ends and every pending request fails with `reason`.
    destroy: (reason?: string) => channel.close(reason),
    close: channel.close,
    get closed() {
      return channel.isClosed();
    },
  };
}

const MIN_EDIT_BYTES = 5;
const MAX_EDIT_BYTES = 104_857_600;
const NO_PAGE_CHOSEN = "Choose a PDF page before editing its text.";

export interface TextLineRef {
  id: string;
  text: string;
}

// One per text editor.
export function createTextEditorClient(start: () => Worker = () => startPdfToolWorker("pdfText")) {
  const channel = documentChannel(start, 45_000, {
    timeout: "Editing took too long. Close the editor and try again.",
    startFailure: "The PDF editor couldn't start. Close it and try again.",
    unreadable: "The PDF editor returned an unreadable result. Close it and try again.",
    closed: "The PDF editor is closed.",
    fallback: "Couldn't edit this PDF.",
  });
  let ready = false;
  let latestInspect = 0;
  return {
    async inspect(bytes: Uint8Array, page: number, password?: string | null) {
      if (bytes.length < MIN_EDIT_BYTES || bytes.length > MAX_EDIT_BYTES) throw new Error("Choose a PDF smaller than 100 MB.");
      const token = ++latestInspect;
      ready = false;
      const { data, transfer } = copyWithTransfer(bytes);
      const reply = await channel.request("inspect", { data, page, password: password ?? null }, transfer);
      // Only the latest inspection makes the editor ready.
      if (token === latestInspect) ready = true;
      return reply.result;
    },
    async inspectPage(page: number) {
      if (!ready) throw new Error(NO_PAGE_CHOSEN);
      return (await channel.request("inspectPage", { page })).result;
    },
    async replace(line: TextLineRef, newText: string, fitToOriginalWidth: boolean, page: number) {
      if (!ready) throw new Error(NO_PAGE_CHOSEN);
      return (
        await channel.request("replace", { page, lineId: line.id, expectedText: line.text, newText, fitToOriginalWidth })
      ).result;
    },
    close: channel.close,
    get closed() {
      return channel.isClosed();
    },
  };
}
