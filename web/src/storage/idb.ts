// Small promise helpers over IndexedDB. A transaction body may await only requests of its own
// transaction: anything else lets the transaction commit early.

export function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => {
      reject(req.error ?? new Error("IndexedDB request failed"));
    };
  });
}

export class TransactionAbort extends Error {}

// Runs `body` in one transaction and answers its result once the transaction has committed.
// A thrown error aborts the transaction and rejects with that error.
export function transaction<T>(
  db: IDBDatabase,
  stores: string[],
  mode: IDBTransactionMode,
  body: (tx: IDBTransaction) => Promise<T> | T,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let tx: IDBTransaction;
    try {
      tx = db.transaction(stores, mode);
    } catch (error) {
      reject(error);
      return;
    }
    let outcome: { value: T } | null = null;
    let failure: unknown = null;
    tx.oncomplete = () => {
      if (failure) reject(failure);
      else resolve(outcome ? outcome.value : (undefined as T));
    };
    tx.onabort = () => reject(failure ?? tx.error ?? new DOMException("The transaction was aborted.", "AbortError"));
    tx.onerror = (event) => {
      // Keep the first error; the abort event reports it.
      failure ??= tx.error ?? (event.target as IDBRequest | null)?.error ?? null;
      event.preventDefault();
      try {
        tx.abort();
      } catch {
        // Already finishing.
      }
    };
    Promise.resolve()
      .then(() => body(tx))
      .then(
        (value) => {
          outcome = { value };
        },
        (error: unknown) => {
          failure ??= error;
          try {
            tx.abort();
          } catch {
            // Already finished: the error still rejects below.
            reject(error);
          }
        },
      );
  });
}

export function store(tx: IDBTransaction, name: string): IDBObjectStore {
  return tx.objectStore(name);
}
