// The four cloud storage providers of the cloud dialog and the connections section, in tab
// order; `google` is the default everywhere.
import type { CloudProvider } from "./links";

export interface ProviderInfo {
  id: CloudProvider;
  name: string;
  // The Turkish dative form used in Turkish sentences.
  destination: string;
  webUrl: string;
}

export const PROVIDERS: readonly ProviderInfo[] = [
  { id: "google", name: "Google Drive", destination: "Google Drive'a", webUrl: "https://drive.google.com/" },
  { id: "dropbox", name: "Dropbox", destination: "Dropbox'a", webUrl: "https://www.dropbox.com/home" },
  { id: "box", name: "Box", destination: "Box'a", webUrl: "https://app.box.com/" },
  { id: "onedrive", name: "OneDrive", destination: "OneDrive'a", webUrl: "https://onedrive.live.com/" },
];

export function providerInfo(id: unknown): ProviderInfo {
  return PROVIDERS.find((p) => p.id === id) ?? PROVIDERS[0];
}

export function isCloudProvider(id: unknown): id is CloudProvider {
  return PROVIDERS.some((p) => p.id === id);
}

// A failure's own message, or the given fallback when it carries none.
export function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === "string" && error !== "") return error;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string" && (error as { message: string }).message !== "")
    return (error as { message: string }).message;
  return fallback;
}
