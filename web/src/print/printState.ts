// What the open print dialog holds, for the test build's driver.
import type { PrintCopy } from "../pdfTools/printCopyClient";

export interface PrintDialogState {
  open: boolean;
  building: boolean;
  printing: boolean;
  copy: PrintCopy | null;
  caption: string;
  message: string;
}

const CLOSED: PrintDialogState = { open: false, building: false, printing: false, copy: null, caption: "", message: "" };
let current: PrintDialogState = CLOSED;

export function reportPrintDialog(state: PrintDialogState | null): void {
  current = state ?? CLOSED;
}

export function printDialogState(): PrintDialogState {
  return current;
}
