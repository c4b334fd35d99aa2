// The dialog's initial actions, as the fill-and-sign entries open it.
export type FormsAction = "tools" | "fields" | "batch" | "details" | "notes" | "find" | "save" | "forget" | "seal" | "templates";
export const FORMS_ACTIONS: readonly FormsAction[] = ["tools", "fields", "batch", "details", "notes", "find", "save", "forget", "seal", "templates"];

// What the open forms dialog shows, for the test build's driver.
export interface FormsDialogState {
  open: boolean;
  fields: string[];
  values: Record<string, string | boolean>;
  template: { fields: number; passed: boolean } | null;
  buckets: { fromDocuments: string[]; workedOut: string[]; flagged: string[] };
  message: string;
  error: string;
  busy: boolean;
  saved: string[];
}

const CLOSED: FormsDialogState = { open: false, fields: [], values: {}, template: null, buckets: { fromDocuments: [], workedOut: [], flagged: [] }, message: "", error: "", busy: false, saved: [] };
let current: FormsDialogState = CLOSED;

export function reportFormsDialog(state: FormsDialogState | null): void {
  current = state ?? CLOSED;
}

export function formsDialogState(): FormsDialogState {
  return JSON.parse(JSON.stringify(current)) as FormsDialogState;
}

// The open dialog's operations, for tests that run one as its button would.
let driver: Record<string, () => Promise<void>> | null = null;
export function registerFormsDriver(operations: Record<string, () => Promise<void>> | null): void {
  driver = operations;
}
export async function runFormsOperation(name: string): Promise<boolean> {
  const operation = driver?.[name];
  if (!operation) return false;
  await operation();
  return true;
}
