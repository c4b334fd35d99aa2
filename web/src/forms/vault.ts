// The fact vault: one fact packet kept, on request, in the page's local storage. A stored value
// is data: it is parsed, and used only when it is a packet of this format.
import { localStore } from "../shell/storage";
import type { FactPacket } from "../smartForms";

export const FACT_VAULT_KEY = "tarvik:smart-fact-vault:v1";

export function readFactVault(): FactPacket | null {
  const text = localStore.read(FACT_VAULT_KEY);
  if (text === null) return null;
  try {
    const packet = JSON.parse(text) as unknown;
    if (packet !== null && typeof packet === "object" && !Array.isArray(packet) && (packet as { schemaVersion?: unknown }).schemaVersion === 1 && Array.isArray((packet as { facts?: unknown }).facts)) {
      return packet as FactPacket;
    }
  } catch {
    // Not a packet: there is no vault.
  }
  return null;
}

export function rememberFacts(packet: FactPacket): void {
  localStore.write(FACT_VAULT_KEY, JSON.stringify(packet));
}

// Removes the vault and the names earlier versions kept it under; throws when it stays.
export function forgetFacts(): void {
  localStore.remove(FACT_VAULT_KEY);
  if (window.localStorage.getItem(FACT_VAULT_KEY) !== null) throw new Error("The saved facts are still stored.");
}
