// The page side of a job tool worker: one request runs, a few wait, each has a time
// limit, and the worker is stopped after any failure, on abort, on reset, when the page
// is hidden for good, and after a while with nothing to do.
import { BUSY_SENTENCE, CANCELLED_SENTENCE } from "./tools";

export interface JobClientSettings {
  idleMs?: number;
  limitMs?: number;
  maxWaiting?: number;
  timeoutMessage?: string;
  failureMessage?: string;
  busyMessage?: string;
  acceptResult?: (result: unknown) => boolean;
}

export interface JobPayload {
  payload: unknown;
  transfer?: Transferable[];
}

export interface JobClient {
  run<T = unknown>(build: () => JobPayload, signal?: AbortSignal, onProgress?: (progress: unknown) => void): Promise<T>;
  reset(message?: string): void;
  resetIfIdle(): boolean;
  destroy(): void;
}

// A failure of a job: the sentence, and the engine's code when the worker gave one.
export class PdfJobError extends Error {
  readonly code?: string;
  constructor(message: string, code?: string) {
    super(message);
    this.name = "PdfJobError";
    if (code !== undefined) this.code = code;
  }
}

export function cancelledError(message = CANCELLED_SENTENCE): Error {
  const error = new Error(message);
  error.name = "AbortError";
  return error;
}

interface Pending {
  id: number;
  job: JobPayload;
  signal?: AbortSignal;
  onProgress?: (progress: unknown) => void;
  resolve(value: unknown): void;
  reject(error: Error): void;
  onAbort?: () => void;
  timer?: ReturnType<typeof setTimeout>;
}

const positive = (n: number) => typeof n === "number" && Number.isFinite(n) && n > 0;

export function createJobClient(startWorker: () => Worker, settings: JobClientSettings = {}): JobClient {
  const idleMs = settings.idleMs ?? 60_000;
  const limitMs = settings.limitMs ?? 180_000;
  const maxWaiting = settings.maxWaiting ?? 1;
  if (!positive(idleMs) || !positive(limitMs) || !Number.isInteger(maxWaiting) || maxWaiting < 0 || maxWaiting > 8)
    throw new Error("Invalid local worker limits.");
  const timeoutMessage = settings.timeoutMessage ?? "Preparing this PDF took too long. Try fewer pages.";
  const failureMessage = settings.failureMessage ?? "Couldn't start the local PDF tool.";
  const busyMessage = settings.busyMessage ?? BUSY_SENTENCE;
  const acceptResult = settings.acceptResult ?? (() => true);

  let worker: Worker | null = null;
  let running: Pending | null = null;
  const waiting: Pending[] = [];
  let nextId = 1;
  let idleTimer: ReturnType<typeof setTimeout> | undefined;
  let destroyed = false;

  function stopWorker() {
    clearTimeout(idleTimer);
    idleTimer = undefined;
    if (!worker) return;
    const w = worker;
    worker = null;
    w.onmessage = w.onerror = w.onmessageerror = null;
    w.terminate();
  }

  function scheduleIdle() {
    clearTimeout(idleTimer);
    idleTimer = undefined;
    if (worker && !running && waiting.length === 0) idleTimer = setTimeout(stopWorker, idleMs);
  }

  function release(request: Pending) {
    clearTimeout(request.timer);
    if (request.onAbort) request.signal?.removeEventListener("abort", request.onAbort);
  }

  function finishRunning(outcome: { value: unknown } | { error: Error }) {
    const request = running;
    if (!request) return;
    running = null;
    release(request);
    // Any failure also stops the worker; the next request gets a fresh one.
    if ("error" in outcome) {
      stopWorker();
      request.reject(outcome.error);
    } else {
      request.resolve(outcome.value);
    }
    startNext();
  }

  const failRunning = (message: string, code?: string) => finishRunning({ error: new PdfJobError(message, code) });

  function onMessage(from: Worker, event: MessageEvent) {
    if (from !== worker || !running) return;
    const reply = event.data as unknown;
    if (typeof reply !== "object" || reply === null) return failRunning(failureMessage);
    const { id, type } = reply as Record<string, unknown>;
    if (id !== running.id) return;
    const r = reply as Record<string, unknown>;
    switch (type) {
      case "progress":
        try {
          running.onProgress?.(r.progress);
        } catch {
          // a broken progress display must not fail the job
        }
        return;
      case "done":
        if (!acceptResult(r.result)) return failRunning(failureMessage);
        return finishRunning({ value: r.result });
      case "error":
        return failRunning(
          typeof r.error === "string" && r.error ? r.error : failureMessage,
          typeof r.code === "string" ? r.code : undefined,
        );
      default:
        return failRunning(failureMessage);
    }
  }

  function onWorkerError(from: Worker) {
    if (from !== worker) return;
    if (running) failRunning(failureMessage);
    else stopWorker();
  }

  function ensureWorker(): Worker {
    if (!worker) {
      const w = startWorker();
      w.onmessage = (event) => onMessage(w, event);
      w.onerror = () => onWorkerError(w);
      w.onmessageerror = () => onWorkerError(w);
      worker = w;
    }
    return worker;
  }

  function start(request: Pending) {
    running = request;
    clearTimeout(idleTimer);
    idleTimer = undefined;
    try {
      ensureWorker().postMessage({ id: request.id, payload: request.job.payload }, request.job.transfer ?? []);
    } catch {
      failRunning(failureMessage);
      return;
    }
    request.timer = setTimeout(() => {
      if (running === request) failRunning(timeoutMessage);
    }, limitMs);
  }

  function startNext() {
    const next = waiting.shift();
    if (next) start(next);
    else scheduleIdle();
  }

  function reset(message = CANCELLED_SENTENCE) {
    const error = () => (message === CANCELLED_SENTENCE ? cancelledError() : new PdfJobError(message));
    const all = [...(running ? [running] : []), ...waiting.splice(0)];
    running = null;
    stopWorker();
    for (const request of all) {
      release(request);
      request.reject(error());
    }
  }

  const onPageHide = (event: PageTransitionEvent) => {
    if (!event.persisted) reset();
  };
  if (typeof window !== "undefined") window.addEventListener("pagehide", onPageHide);

  return {
    run<T>(build: () => JobPayload, signal?: AbortSignal, onProgress?: (progress: unknown) => void): Promise<T> {
      if (destroyed) return Promise.reject(new PdfJobError(failureMessage));
      if (signal?.aborted) return Promise.reject(cancelledError());
      if (running && waiting.length >= maxWaiting) return Promise.reject(new PdfJobError(busyMessage));
      let job: JobPayload;
      try {
        job = build();
      } catch (error) {
        return Promise.reject(error);
      }
      return new Promise<T>((resolve, reject) => {
        const request: Pending = { id: nextId++, job, signal, onProgress, resolve: resolve as (v: unknown) => void, reject };
        if (signal) {
          request.onAbort = () => {
            if (running === request) {
              finishRunning({ error: cancelledError() });
            } else {
              const at = waiting.indexOf(request);
              if (at >= 0) {
                waiting.splice(at, 1);
                release(request);
                reject(cancelledError());
              }
            }
          };
          signal.addEventListener("abort", request.onAbort, { once: true });
        }
        if (running) waiting.push(request);
        else start(request);
      });
    },
    reset,
    resetIfIdle() {
      if (running || waiting.length) return false;
      stopWorker();
      return true;
    },
    destroy() {
      if (destroyed) return;
      reset();
      destroyed = true;
      if (typeof window !== "undefined") window.removeEventListener("pagehide", onPageHide);
    },
  };
}
