// The open edit-text dialog as the workspace and the test build see it: its state, and the
// document actions it takes over while it is open (undo, redo, and the save that applies the
// pending paragraph first).
export interface EditTextState {
  open: boolean;
  page: number;
  lines: { id: string; text: string; editable: boolean; reason?: string }[];
  selected: string | null;
  changes: number;
  busy: boolean;
  error: string;
  notice: string;
}

const closed: EditTextState = { open: false, page: 0, lines: [], selected: null, changes: 0, busy: false, error: "", notice: "" };
let state: EditTextState = closed;

export function editTextState(): EditTextState {
  return state;
}

export function setEditTextState(next: EditTextState | null): void {
  state = next ?? closed;
}

export interface EditTextActions {
  undo(): void;
  redo(): void;
  // Applies the pending paragraph; answers whether it succeeded.
  commit(): Promise<boolean>;
}

let actions: EditTextActions | null = null;

export function setEditTextActions(next: EditTextActions | null): void {
  actions = next;
}

export function editTextActions(): EditTextActions | null {
  return actions;
}
