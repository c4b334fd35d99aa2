// One document view's snapshot list. Views of one document keep their lists equal through the
// page events "quenlowpdf:snapshots" and "quenlowpdf:snapshots-request".
import { addSnapshot, deleteSnapshot, listSnapshots, orderSnapshots, SNAPSHOT_LIMIT, SnapshotLimitError, type SnapshotRecord } from "../storage/snapshots";
import { emitPageEvent, onPageEvent } from "../shell/pageEvents";

export const UNDO_MS = 5_000;

interface Announcement {
  documentId: string;
  items: SnapshotRecord[];
  sender: string;
}

export class SnapshotList {
  items: SnapshotRecord[] = [];
  deleted: SnapshotRecord[] = [];
  loading = false;
  loadError = false;
  temporary = false;
  private documentId: string | null = null;
  private readonly identity = crypto.randomUUID();
  private readonly listeners = new Set<() => void>();
  private stop: (() => void)[] = [];
  private generation = 0;

  constructor() {
    this.stop.push(
      onPageEvent<Announcement>("quenlowpdf:snapshots", (detail) => {
        if (!detail || detail.sender === this.identity || detail.documentId !== this.documentId || this.temporary) return;
        if (sameList(detail.items, this.items)) return;
        this.items = detail.items.slice();
        this.changed();
      }),
      onPageEvent<{ documentId: string; sender: string }>("quenlowpdf:snapshots-request", (detail) => {
        if (!detail || detail.sender === this.identity || detail.documentId !== this.documentId || this.temporary) return;
        this.announce();
      }),
    );
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    for (const listener of Array.from(this.listeners)) listener();
  }

  private announce(): void {
    if (!this.documentId || this.temporary) return;
    emitPageEvent("quenlowpdf:snapshots", { documentId: this.documentId, items: this.items.slice(), sender: this.identity });
  }

  get full(): boolean {
    return this.items.length >= SNAPSHOT_LIMIT;
  }

  // A new document: the stored list, or an empty list kept only in memory (protected documents).
  async setDocument(documentId: string | null, temporary: boolean): Promise<void> {
    const generation = ++this.generation;
    this.documentId = documentId;
    this.temporary = temporary;
    this.items = [];
    this.deleted = [];
    this.loadError = false;
    this.changed();
    if (!documentId || temporary) return;
    await this.reload(generation);
  }

  async reload(generation = ++this.generation): Promise<void> {
    if (!this.documentId || this.temporary) return;
    this.loading = true;
    this.changed();
    try {
      const items = await listSnapshots(this.documentId);
      if (generation !== this.generation) return;
      this.items = items;
      this.loadError = false;
      this.announce();
    } catch {
      if (generation !== this.generation) return;
      this.loadError = true;
    } finally {
      if (generation === this.generation) {
        this.loading = false;
        this.changed();
      }
    }
  }

  async add(snapshot: Omit<SnapshotRecord, "documentId">): Promise<void> {
    if (!this.documentId) throw new Error("no document");
    const record = { ...snapshot, documentId: this.documentId };
    if (this.temporary) {
      if (this.full) throw new SnapshotLimitError();
      this.items = orderSnapshots([record, ...this.items]);
      this.changed();
      return;
    }
    await addSnapshot(record);
    await this.reload();
  }

  async remove(id: string): Promise<void> {
    const found = this.items.find((s) => s.id === id);
    if (!found || !this.documentId) return;
    if (!this.temporary && !(await deleteSnapshot(this.documentId, id))) return;
    this.items = this.items.filter((s) => s.id !== id);
    this.deleted = [found, ...this.deleted];
    setTimeout(() => {
      this.deleted = this.deleted.filter((s) => s !== found);
      this.changed();
    }, UNDO_MS);
    this.changed();
    this.announce();
  }

  // Brings a deleted snapshot back with its id, within the limit.
  async undo(id: string): Promise<void> {
    const found = this.deleted.find((s) => s.id === id);
    if (!found) return;
    this.deleted = this.deleted.filter((s) => s !== found);
    const { documentId: _unused, ...rest } = found;
    void _unused;
    await this.add(rest);
  }

  requestOthers(): void {
    if (this.documentId && !this.temporary) {
      emitPageEvent("quenlowpdf:snapshots-request", { documentId: this.documentId, sender: this.identity });
    }
  }

  dispose(): void {
    for (const stop of this.stop) stop();
    this.stop = [];
    this.listeners.clear();
    this.items = [];
  }
}

function sameList(a: SnapshotRecord[], b: SnapshotRecord[]): boolean {
  return a.length === b.length && a.every((s, i) => s.id === b[i].id);
}
