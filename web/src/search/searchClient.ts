// The page's side of the library search worker.
import type { IndexRecord, SearchRequest, SearchResults } from "./searchCore";
import SearchWorker from "./search.worker?worker";

export class SearchClient {
  private worker: Worker;
  private listeners = new Set<(results: SearchResults) => void>();
  private errorListeners = new Set<() => void>();
  private nextId = 1;

  constructor() {
    this.worker = new SearchWorker({ name: "librarySearch" });
    this.worker.onmessage = (event: MessageEvent<SearchResults | { type: "error" }>) => {
      if (event.data?.type === "results") for (const listener of Array.from(this.listeners)) listener(event.data);
      else for (const listener of Array.from(this.errorListeners)) listener();
    };
    this.worker.onerror = () => {
      for (const listener of Array.from(this.errorListeners)) listener();
    };
  }

  put(record: IndexRecord): void {
    this.worker.postMessage({ type: "put", record });
  }

  remove(id: string): void {
    this.worker.postMessage({ type: "remove", id });
  }

  search(request: Omit<SearchRequest, "requestId">): number {
    const requestId = this.nextId++;
    this.worker.postMessage({ type: "search", ...request, requestId });
    return requestId;
  }

  onResults(listener: (results: SearchResults) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  onError(listener: () => void): () => void {
    this.errorListeners.add(listener);
    return () => this.errorListeners.delete(listener);
  }

  terminate(): void {
    this.worker.terminate();
  }
}
