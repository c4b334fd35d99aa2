// Content hashes and workspace keys of documents.

export async function sha256Hex(bytes: Uint8Array | string): Promise<string> {
  const data = typeof bytes === "string" ? new TextEncoder().encode(bytes) : bytes;
  const digest = await crypto.subtle.digest("SHA-256", data as BufferSource);
  let out = "";
  for (const b of new Uint8Array(digest)) out += b.toString(16).padStart(2, "0");
  return out;
}

// "pdf:" and the SHA-256 of the bytes.
export async function contentHashOf(bytes: Uint8Array | string): Promise<string> {
  return "pdf:" + (await sha256Hex(bytes));
}

export function hexOfContentHash(contentHash: string): string {
  return contentHash.startsWith("pdf:") ? contentHash.slice(4) : contentHash;
}

// The workspace key under which a document's notes and conversation live.
export function workspaceKeyOf(contentHash: string, size: number): string {
  return `sha256:${hexOfContentHash(contentHash)}:${size}`;
}

const MIB = 1024 * 1024;

// The key of earlier versions: the whole file up to 2 MiB, else its first and last MiB.
export async function sampledKeyOf(bytes: Uint8Array): Promise<string> {
  if (bytes.length <= 2 * MIB) return `sha256:${await sha256Hex(bytes)}:${bytes.length}`;
  const sample = new Uint8Array(2 * MIB);
  sample.set(bytes.subarray(0, MIB), 0);
  sample.set(bytes.subarray(bytes.length - MIB), MIB);
  return `sha256:${await sha256Hex(sample)}:${bytes.length}`;
}
