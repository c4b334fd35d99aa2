// The batch runner's runtime in the page: every page step uses a page-manager client of
// its own, closed when the step ends; OCR needs the page's recogniser and the
// searchable-PDF builder.
import { createPageManagerClient } from "../pdfTools/documentClients";
import { NotAvailableError } from "../pdfTools/tools";
import type { BatchInspection, BatchRuntime, OcrLanguage, PagePlanEntry } from "./batch";

type PageManagerClient = ReturnType<typeof createPageManagerClient>;

async function withClient<T>(make: () => PageManagerClient, signal: AbortSignal, body: (client: PageManagerClient) => Promise<T>): Promise<T> {
  const client = make();
  const onAbort = () => client.destroy("Cancelled.");
  if (signal.aborted) onAbort();
  signal.addEventListener("abort", onAbort, { once: true });
  try {
    return await body(client);
  } finally {
    signal.removeEventListener("abort", onAbort);
    client.destroy();
  }
}

export function createBatchRuntime(makeClient: () => PageManagerClient = () => createPageManagerClient()): BatchRuntime {
  return {
    inspect(bytes: Uint8Array, signal: AbortSignal): Promise<BatchInspection> {
      return withClient(makeClient, signal, (client) => client.inspect(bytes));
    },
    edit(bytes: Uint8Array, plan: PagePlanEntry[], signal: AbortSignal): Promise<Uint8Array> {
      return withClient(makeClient, signal, async (client) => {
        await client.inspect(bytes);
        if (signal.aborted) throw new Error("Cancelled.");
        return client.edit(plan);
      });
    },
    async ocr(_bytes: Uint8Array, _pages: number[], _language: OcrLanguage, signal: AbortSignal): Promise<Uint8Array> {
      if (signal.aborted) throw new Error("Cancelled.");
      throw new NotAvailableError("Searchable PDF export");
    },
  };
}
