// Web storage keys: current names begin with "tarvik:"; values written by earlier versions under
// "quenlowpdf:" and "durerezad:" are still read and copied forward.

const CURRENT = "tarvik:";
const EARLIER = ["quenlowpdf:", "durerezad:"] as const;
const DURERZAD_FIRST = new Set(["theme", "document-tabs:v1"]);

export function earlierNames(key: string, extra?: string): string[] {
  const names: string[] = extra ? [extra] : [];
  if (key.startsWith(CURRENT)) {
    const rest = key.slice(CURRENT.length);
    for (const prefix of EARLIER) names.push(prefix + rest);
    if (key === "tarvik:smart-fact-vault:v1") names.push("quenlow:smart-fact-vault:v1");
  }
  return names;
}

function area(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

function makeStore(kind: "local" | "session") {
  return {
    read(key: string, earlier?: string): string | null {
      const storage = area(kind);
      if (!storage) return null;
      try {
        const current = storage.getItem(key);
        if (current !== null) return current;
        for (const name of earlierNames(key, earlier)) {
          const value = storage.getItem(name);
          if (value === null) continue;
          try {
            storage.setItem(key, value);
          } catch {
            // The value is still good for this read.
          }
          return value;
        }
      } catch {
        // Unreadable storage reads as absent.
      }
      return null;
    },
    write(key: string, value: string): void {
      const storage = area(kind);
      if (!storage) throw new Error("Storage is unavailable.");
      storage.setItem(key, value);
    },
    remove(key: string, earlier?: string): void {
      const storage = area(kind);
      if (!storage) return;
      for (const name of [key, ...earlierNames(key, earlier)]) {
        try {
          storage.removeItem(name);
        } catch {
          // Keep removing the others.
        }
      }
    },
  };
}

export const localStore = makeStore("local");
export const sessionStore = makeStore("session");

// Copies every earlier-prefixed key to its current name where that name is still absent; the
// earlier keys stay. Runs once at start, before anything reads a setting.
export function migrateStorage(): void {
  for (const kind of ["local", "session"] as const) {
    const storage = area(kind);
    if (!storage) continue;
    try {
      const keys: string[] = [];
      for (let i = 0; i < storage.length; i++) {
        const key = storage.key(i);
        if (key !== null) keys.push(key);
      }
      const present = new Set(keys);
      const rests = new Set<string>();
      for (const key of keys) {
        for (const prefix of EARLIER) if (key.startsWith(prefix)) rests.add(key.slice(prefix.length));
      }
      for (const rest of rests) {
        const current = CURRENT + rest;
        if (present.has(current)) continue;
        // The theme and the tabs record were always read from durerezad: first.
        const order = DURERZAD_FIRST.has(rest) ? [...EARLIER].reverse() : EARLIER;
        for (const prefix of order) {
          const value = storage.getItem(prefix + rest);
          if (value === null) continue;
          try {
            storage.setItem(current, value);
            present.add(current);
          } catch {
            // A full storage keeps the earlier value readable through its earlier name.
          }
          break;
        }
      }
      if (!present.has("tarvik:smart-fact-vault:v1")) {
        const legacy = storage.getItem("quenlow:smart-fact-vault:v1");
        if (legacy !== null) {
          try {
            storage.setItem("tarvik:smart-fact-vault:v1", legacy);
          } catch {
            // As above.
          }
        }
      }
    } catch {
      // Storage that cannot be listed is left as it is.
    }
  }
}
