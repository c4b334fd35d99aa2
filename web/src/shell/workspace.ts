// The shell's registry of open documents as the close check sees them. Document views register
// themselves here when they open and remove themselves when they close.
import type { CloseParticipant } from "./closeCheck";

const participants: CloseParticipant[] = [];
const pending = new Set<Promise<unknown>>();

export function registerCloseParticipant(participant: CloseParticipant): () => void {
  participants.push(participant);
  return () => {
    const at = participants.indexOf(participant);
    if (at >= 0) participants.splice(at, 1);
  };
}

// A document operation the close check waits for before it asks anything.
export function trackOperation<T>(operation: Promise<T>): Promise<T> {
  pending.add(operation);
  operation.then(
    () => pending.delete(operation),
    () => pending.delete(operation),
  );
  return operation;
}

export const workspaceHost = {
  participants: () => participants.slice(),
  settle: async () => {
    while (pending.size > 0) await Promise.allSettled(Array.from(pending));
  },
  rememberLayout: () => () => undefined,
  writeWorkspace: async () => undefined,
};
