// Starts the PDF tool worker for a tool; the worker itself refuses a name it does not serve.
export function startPdfToolWorker(name: string): Worker {
  return new Worker(new URL("./pdfEngine.worker.ts", import.meta.url), { type: "module", name });
}
