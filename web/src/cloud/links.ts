// The cloud link of a library record: which cloud document and version its last cloud copy
// was, so the next save of the same document names them as its document and base version.
import { localStore } from "../shell/storage";

export type CloudProvider = "google" | "dropbox" | "box" | "onedrive";

export interface CloudLink {
  documentId: string;
  baseVersionId: string;
}

export function cloudLinkKey(recordId: string, provider: CloudProvider = "google"): string {
  return provider === "google" ? `tarvik:drive-link:${recordId}` : `tarvik:cloud-link:${provider}:${recordId}`;
}

export function readCloudLink(recordId: string, provider: CloudProvider = "google"): CloudLink | null {
  const earlier = provider === "google" ? undefined : `quenlow:cloud-link:${provider}:${recordId}`;
  const text = localStore.read(cloudLinkKey(recordId, provider), earlier);
  if (text === null) return null;
  try {
    const value = JSON.parse(text) as Partial<CloudLink> | null;
    if (value && typeof value.documentId === "string" && typeof value.baseVersionId === "string")
      return { documentId: value.documentId, baseVersionId: value.baseVersionId };
  } catch {
    // Unreadable links count as none.
  }
  return null;
}

export function storeCloudLink(recordId: string, record: { id: string; versionId: string }, provider: CloudProvider = "google"): void {
  try {
    localStore.write(cloudLinkKey(recordId, provider), JSON.stringify({ documentId: record.id, baseVersionId: record.versionId }));
  } catch {
    // A link that cannot be kept only means the next save starts a new cloud document.
  }
}
