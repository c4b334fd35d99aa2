// The find box of each document view, for the shell's find actions and keys.
export interface FindBoxHandle {
  // Steps to the next or previous match; false when there was no query to step with.
  step(previous: boolean): boolean;
  focusAndSelect(): void;
  hasQuery(): boolean;
  // Escape outside the box: empties a query whose highlights were already cleared.
  escape(): boolean;
}

const boxes = new Map<string, FindBoxHandle>();

export function registerFindBox(viewId: string, handle: FindBoxHandle): () => void {
  boxes.set(viewId, handle);
  return () => {
    if (boxes.get(viewId) === handle) boxes.delete(viewId);
  };
}

export function findBoxOf(viewId: string | undefined): FindBoxHandle | undefined {
  return viewId ? boxes.get(viewId) : undefined;
}
