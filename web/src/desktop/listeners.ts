// An ordered set of listeners; a listener that throws does not stop the others.
export class ListenerSet<F extends (...args: never[]) => unknown> {
  private readonly items = new Set<F>();

  add(listener: F): () => void {
    if (typeof listener === "function") this.items.add(listener);
    return () => {
      this.items.delete(listener);
    };
  }

  get size(): number {
    return this.items.size;
  }

  list(): F[] {
    return Array.from(this.items);
  }

  emit(...args: Parameters<F>): void {
    for (const listener of this.list()) {
      try {
        const result = listener(...args);
        if (result instanceof Promise) result.catch(() => undefined);
      } catch {
        // Keep going with the next listener.
      }
    }
  }
}
