// What a tool works on and how its result is refused: the copy frozen when the tool opened,
// and a refusal that carries the sentence for the user.
import type { DocumentRecord } from "./types";

// The frozen copy a tool works on (freezeForTool).
export interface FrozenCopy {
  bytes: Uint8Array;
  fingerprint: string;
  doc: DocumentRecord;
  name: string;
}

// A tool result refused with a sentence for the user.
export class ToolRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ToolRefusal";
  }
}


// A tool's result saved as a file of its own: its name and, through the desktop, the handle
// and version of the file as written.
export interface SavedToolCopy {
  name: string;
  handle?: string;
  version?: string;
}
