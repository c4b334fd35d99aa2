// Hooks for the browser tests, compiled only into the test build of the page (vite build --mode e2e):
// they stand in for document views until the document workspace exists.
import { registerCloseParticipant } from "../shell/workspace";
import type { CloseState } from "../shell/closeCheck";
import * as pdfClients from "../pdfTools/clients";
import * as documentClients from "../pdfTools/documentClients";
import { createJobClient } from "../pdfTools/jobClient";
import { startPdfToolWorker } from "../pdfTools/startWorker";

// The PDF tool clients and the worker starter, for tests that drive the real workers.
const pdf = { ...pdfClients, ...documentClients, createJobClient, startPdfToolWorker };

interface FakeDocument {
  state: CloseState;
  saveResult?: boolean;
}

const events: string[] = [];

declare global {
  interface Window {
    __tarvikE2E?: {
      addDocument(document: FakeDocument): () => void;
      events: string[];
      pdf: typeof pdf;
    };
  }
}

window.__tarvikE2E = {
  events,
  pdf,
  addDocument(document) {
    return registerCloseParticipant({
      closeState: () => document.state,
      focus: () => events.push("focus"),
      save: async () => {
        events.push("save");
        return document.saveResult ?? true;
      },
      discard: async () => {
        events.push("discard");
      },
      persist: async () => {
        events.push("persist");
      },
    });
  },
};
