// What the open tool dialog shows, for the test build's driver: its name, whether it is
// working, its message and the name of the copy it saved; the accessibility dialog also
// the checks its audit shows as passed and their number.
export interface ToolDialogState {
  open: string | null;
  busy: boolean;
  message: string;
  saved: string | null;
  passed?: number;
  total?: number;
}

const CLOSED: ToolDialogState = { open: null, busy: false, message: "", saved: null };
let current: ToolDialogState = CLOSED;

export function reportToolDialog(state: ToolDialogState | null): void {
  current = state ?? CLOSED;
}

export function toolDialogState(): ToolDialogState {
  return { ...current };
}
