// The recognition worker: one request at a time, an engine instance kept while the
// language and asset folder stay the same, every file loaded from the page's own origin.
import { createWorker, OEM, PSM, type Worker as EngineWorker } from "tesseract.js";
import { OCR_LANGUAGES } from "../storage/ocrCache";

export const RECOGNITION_FAILED = "Recognition failed. Try a smaller page range or a clearer scan.";
const MAX_IMAGE_BYTES = 33_554_432;
const MAX_TSV_CHARS = 5_000_000;

interface Scope {
  location: { origin: string; href: string };
  postMessage(message: unknown): void;
  onmessage: ((event: MessageEvent) => void) | null;
}

// The origin of an address, also for schemes the URL standard gives no origin (the
// program's own page scheme, whose origin the web view still tells apart).
function originOf(url: URL): string {
  if (url.protocol === "file:") return "file://";
  return url.origin !== "null" ? url.origin : `${url.protocol}//${url.host}`;
}

// Schemes the page is served from: a web server, the program's own scheme, a file.
const BASE_SCHEMES = ["http:", "https:", "app:", "tarvik:", "file:"];

/** The asset folder, when it is one this worker may load from. */
export function validOcrBase(base: unknown, ownAddress: string): string | null {
  if (typeof base !== "string" || base.length > 4_096) return null;
  let url: URL;
  let own: URL;
  try {
    url = new URL(base);
    own = new URL(ownAddress);
  } catch {
    return null;
  }
  if (!BASE_SCHEMES.includes(url.protocol)) return null;
  if (url.search !== "" || url.hash !== "" || base.includes("?") || base.includes("#")) return null;
  if (!url.pathname.endsWith("/ocr/")) return null;
  if (originOf(url) !== originOf(own)) return null;
  return url.href;
}

export function startOcrWorker(scope: Scope, create: typeof createWorker = createWorker): void {
  let engine: EngineWorker | null = null;
  let engineKey = "";
  let busy = false;
  let disposed = false;
  // The request the engine's progress belongs to (the engine outlives the request that made it).
  let current: unknown = null;

  const reply = (id: unknown, message: Record<string, unknown>) => scope.postMessage({ id, ...message });

  async function endEngine() {
    const old = engine;
    engine = null;
    engineKey = "";
    if (old) await old.terminate().catch(() => undefined);
  }

  async function engineFor(language: string, base: string): Promise<EngineWorker> {
    const key = `${language}\u0000${base}`;
    if (engine && engineKey === key) return engine;
    await endEngine();
    const made = await create(language, OEM.LSTM_ONLY, {
      workerPath: `${base}worker.min.js`,
      corePath: `${base}core`,
      langPath: `${base}languages`,
      cacheMethod: "none",
      workerBlobURL: false,
      gzip: true,
      logger: (m: { status?: string; progress?: number }) => {
        if (typeof m?.status === "string" && current !== null) reply(current, { type: "progress", progress: { status: m.status, progress: typeof m.progress === "number" ? m.progress : 0 } });
      },
    });
    await made.setParameters({ tessedit_pageseg_mode: PSM.AUTO, user_defined_dpi: "200", preserve_interword_spaces: "1" });
    engine = made;
    engineKey = key;
    return made;
  }

  scope.onmessage = (event: MessageEvent) => {
    const message = event.data as { id?: unknown; payload?: unknown; type?: unknown } | null;
    if (message && typeof message === "object" && message.type === "dispose") {
      disposed = true;
      void endEngine();
      return;
    }
    const id = message && typeof message === "object" ? message.id : undefined;
    const refuse = () => reply(id, { type: "error", error: RECOGNITION_FAILED });
    if (!message || typeof message !== "object" || !Number.isSafeInteger(id) || (id as number) < 1) return refuse();
    if (disposed || busy) return refuse();
    const payload = message.payload as { type?: unknown; language?: unknown; base?: unknown; image?: unknown } | null;
    if (!payload || typeof payload !== "object") return refuse();
    if (payload.type !== "init" && payload.type !== "recognize") return refuse();
    if (!(OCR_LANGUAGES as readonly unknown[]).includes(payload.language)) return refuse();
    const base = validOcrBase(payload.base, scope.location.href);
    if (!base) return refuse();
    const image = payload.image;
    if (payload.type === "recognize" && (!(image instanceof Uint8Array) || image.byteLength > MAX_IMAGE_BYTES || image.byteLength === 0)) return refuse();
    busy = true;
    current = id;
    void (async () => {
      try {
        const worker = await engineFor(payload.language as string, base);
        if (payload.type === "init") return reply(id, { type: "done", result: "" });
        let tsv: unknown;
        try {
          const { data } = await worker.recognize(image as unknown as Parameters<EngineWorker["recognize"]>[0], { rotateAuto: false }, { text: false, blocks: false, tsv: true });
          tsv = data.tsv;
        } finally {
          await worker.FS("unlink", ["/input"]).catch(() => undefined);
        }
        if (typeof tsv !== "string" || tsv.length > MAX_TSV_CHARS) throw new Error("unusable output");
        reply(id, { type: "done", result: tsv });
      } catch {
        await endEngine();
        refuse();
      } finally {
        busy = false;
        current = null;
      }
    })();
  };
}

const workerScope = (globalThis as { WorkerGlobalScope?: new () => unknown }).WorkerGlobalScope;
if (workerScope && self instanceof workerScope) startOcrWorker(self as unknown as Scope);
